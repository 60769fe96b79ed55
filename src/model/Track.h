// One lane of the timeline; the only record that reads missing keys with defaults.
#pragma once

#include "JsonCoding.h"

#include <QUuid>

#include <optional>

enum class TrackKind { video, audio };

QString rawValue(TrackKind kind);
std::optional<TrackKind> trackKindFromRaw(const QString &raw);

struct Track {
    QUuid id;
    TrackKind kind = TrackKind::video;
    bool hidden = false;
    bool muted = false;
    double gainDB = 0;
    bool solo = false;
    bool locked = false;
    std::optional<QUuid> duckUnder;
    double duckDB = -12;

    // A new track with a fresh id and the default values.
    explicit Track(TrackKind kind = TrackKind::video);

    static Track fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const Track &, const Track &) = default;
};
