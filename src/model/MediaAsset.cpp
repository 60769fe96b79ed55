/*
 * Maps media kinds to their stored words and back, picks the file an asset plays from, and codes
 * an asset to and from a JSON object field by field. fromJson and toJson use the same keys, and
 * optional fields go through the opt reader and writer calls on both sides, so an absent field
 * stays absent across a round trip. It also provides two fixed ids that stand for a track still to
 * be made.
 */
#include "MediaAsset.h"

using namespace Qt::Literals::StringLiterals;

QString rawValue(MediaKind kind) {
    switch (kind) {
    case MediaKind::video:
        return u"video"_s;
    case MediaKind::audio:
        return u"audio"_s;
    case MediaKind::image:
        return u"image"_s;
    }
    // Only a value outside the enum gets here; the empty string matches no kind when read back.
    return {};
}

std::optional<MediaKind> mediaKindFromRaw(const QString &raw) {
    // This list must hold every kind for mediaKindFromRaw to invert rawValue.
    for (MediaKind k : {MediaKind::video, MediaKind::audio, MediaKind::image})
        if (raw == rawValue(k))
            return k;
    return std::nullopt;
}

QUrl MediaAsset::playbackURL() const {
    // A recorded converted copy wins; otherwise the original absolute path is opened.
    return QUrl::fromLocalFile(playablePath ? *playablePath : path);
}

MediaAsset MediaAsset::fromJson(const json::Reader &in) {
    MediaAsset a;
    a.id = in.uuid("id"_L1);
    a.path = in.string("path"_L1);
    a.relativePath = in.optString("relativePath"_L1);
    a.playablePath = in.optString("playablePath"_L1);
    a.name = in.string("name"_L1);
    a.kind = in.enumeration("kind"_L1, mediaKindFromRaw);
    a.duration = in.number("duration"_L1);
    a.width = in.integer("width"_L1);
    a.height = in.integer("height"_L1);
    a.fps = in.number("fps"_L1);
    a.hasAudio = in.boolean("hasAudio"_L1);
    a.bookmark = in.optData("bookmark"_L1);
    return a;
}

QJsonObject MediaAsset::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.string("path"_L1, path);
    out.optString("relativePath"_L1, relativePath);
    out.optString("playablePath"_L1, playablePath);
    out.string("name"_L1, name);
    out.string("kind"_L1, rawValue(kind));
    out.number("duration"_L1, duration);
    out.integer("width"_L1, width);
    out.integer("height"_L1, height);
    out.number("fps"_L1, fps);
    out.boolean("hasAudio"_L1, hasAudio);
    out.optData("bookmark"_L1, bookmark);
    return out.result();
}

namespace TrackToken {
const QUuid &video() {
    // A function-local static is built once on the first call, so every call returns a reference
    // to the same id.
    static const QUuid id(u"00000000-0000-0000-0000-0000000000A1"_s);
    return id;
}
const QUuid &audio() {
    static const QUuid id(u"00000000-0000-0000-0000-0000000000A2"_s);
    return id;
}
} // namespace TrackToken
