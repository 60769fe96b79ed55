/*
 * Converts a track kind to and from its stored text, and reads and writes one Track as a JSON
 * object. fromJson builds the track from its kind first, because the constructor needs it. It then
 * replaces the fresh id with the stored one and takes each other key with the same default the
 * struct uses. toJson writes the same keys, so a track survives a round trip unchanged.
 */
#include "Track.h"

using namespace Qt::Literals::StringLiterals;

QString rawValue(TrackKind kind) { return kind == TrackKind::video ? u"video"_s : u"audio"_s; }

std::optional<TrackKind> trackKindFromRaw(const QString &raw) {
    if (raw == "video"_L1)
        return TrackKind::video;
    if (raw == "audio"_L1)
        return TrackKind::audio;
    // Any other text, including "Video" in another case, is no kind.
    return std::nullopt;
}

Track::Track(TrackKind kind) : id(QUuid::createUuid()), kind(kind) {}

Track Track::fromJson(const json::Reader &in) {
    Track t(in.enumeration("kind"_L1, trackKindFromRaw));
    // The constructor made a new random id; the stored one replaces it.
    t.id = in.uuid("id"_L1);
    t.hidden = in.boolOr("hidden"_L1, false);
    t.muted = in.boolOr("muted"_L1, false);
    t.gainDB = in.numberOr("gainDB"_L1, 0);
    t.solo = in.boolOr("solo"_L1, false);
    t.locked = in.boolOr("locked"_L1, false);
    t.duckUnder = in.optUuid("duckUnder"_L1);
    t.duckDB = in.numberOr("duckDB"_L1, -12);
    return t;
}

QJsonObject Track::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.string("kind"_L1, rawValue(kind));
    out.boolean("hidden"_L1, hidden);
    out.boolean("muted"_L1, muted);
    out.number("gainDB"_L1, gainDB);
    out.boolean("solo"_L1, solo);
    out.boolean("locked"_L1, locked);
    out.optUuid("duckUnder"_L1, duckUnder);
    out.number("duckDB"_L1, duckDB);
    return out.result();
}
