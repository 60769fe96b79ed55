// One imported media file of the library, and the placeholder ids of tracks yet to be made.
#pragma once

#include "JsonCoding.h"

#include <QUrl>
#include <QUuid>

#include <optional>

enum class MediaKind { video, audio, image };

QString rawValue(MediaKind kind);
std::optional<MediaKind> mediaKindFromRaw(const QString &raw);

struct MediaAsset {
    QUuid id = QUuid::createUuid();
    QString path;                        // absolute
    std::optional<QString> relativePath; // against the document's folder, as last saved
    std::optional<QString> playablePath; // a converted copy the decoders can read
    QString name;
    MediaKind kind = MediaKind::video;
    double duration = 0;
    qint64 width = 0;
    qint64 height = 0;
    double fps = 0;
    bool hasAudio = false;
    std::optional<QByteArray> bookmark;

    // The file to open for playback, thumbnails and reading.
    QUrl playbackURL() const;

    static MediaAsset fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const MediaAsset &, const MediaAsset &) = default;
};

// Track ids standing for a new track of a kind in placements and drop targets.
namespace TrackToken {
const QUuid &video();
const QUuid &audio();
} // namespace TrackToken
