// Small records the library and the Magic prompt keep in the project.
#pragma once

#include "JsonCoding.h"
#include "K5DirectorPlan.h"
#include "K5PortableArchive.h"
#include "K5Shot.h"
#include "SharedList.h"

#include <QDateTime>
#include <QUuid>

#include <optional>

// One folder of the media library.
struct MediaFolder {
    QUuid id = QUuid::createUuid();
    QString path; // absolute
    std::optional<QString> relativePath;
    std::optional<QByteArray> bookmark;

    // The last component of `path`: the folder's label in the library.
    QString name() const;

    static MediaFolder fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const MediaFolder &, const MediaFolder &) = default;
};

namespace MagicHistory {
// One remembered Magic prompt.
struct Entry {
    QString text;
    QString tab;
    double date = 0; // seconds since 2001-01-01 00:00:00 UTC

    QDateTime dateTime() const;
    static double fromDateTime(const QDateTime &when);

    static Entry fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const Entry &, const Entry &) = default;
};

// The most entries a history keeps.
constexpr qsizetype limit = 20;

// `history` with the trimmed `text` first, sent from `tab` at `now`; an older entry with the
// same text (compared after NFC normalisation, letter case counting) goes, and only the newest
// `limit` entries stay. None when the text is blank.
std::optional<SharedList<Entry>> add(const QString &text, const QString &tab,
                                     const SharedList<Entry> &history, const QDateTime &now);
} // namespace MagicHistory

// Something dragged from the library: an asset, a solid colour or a text.
struct DragPayload {
    enum class Kind { asset, solid, text };
    Kind kind = Kind::solid;
    QUuid assetID; // for `asset`

    static DragPayload asset(const QUuid &id) { return {Kind::asset, id}; }
    static DragPayload solid() { return {Kind::solid, {}}; }
    static DragPayload text() { return {Kind::text, {}}; }
    friend bool operator==(const DragPayload &, const DragPayload &) = default;
};
