/*
 * Reads a Project from a JSON object and writes it back with the same keys. Required lists go
 * through readList and writeList, which call each element type's fromJson and toJson. Optional
 * members are read only when present and written only when set, so an absent member stays absent
 * across a round trip. Reading checks the frame size and rate and calls json::fail on bad data.
 * Caption fixes are accepted in two layouts but always written as the alternating array.
 */
#include "Project.h"

using namespace Qt::Literals::StringLiterals;

namespace {

template <class T> SharedList<T> readList(const QJsonArray &array, QLatin1StringView what) {
    SharedList<T> list;
    list.reserve(array.size());
    for (const QJsonValue &v : array)
        list.append(T::fromJson(json::Reader(v, what)));
    return list;
}

template <class T> QJsonArray writeList(const SharedList<T> &list) {
    QJsonArray array;
    for (const T &v : list)
        array.append(v.toJson());
    return array;
}

QList<CaptionFix> readFixes(const QJsonValue &v) {
    QList<CaptionFix> fixes;
    // The value must be an array; each element becomes one CaptionFix.
    for (const QJsonValue &f : json::toArray(v, "captionFixes"_L1))
        fixes.append(CaptionFix::fromJson(json::Reader(f, "captionFixes"_L1)));
    return fixes;
}

// Either an object keyed by asset id, or an array alternating an id and its list.
CaptionFixes readCaptionFixes(const QJsonValue &value) {
    CaptionFixes map;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Every object key must parse as a UUID; a key that does not fails the whole read.
            const auto id = json::parseUuid(it.key());
            if (!id)
                json::fail(u"“captionFixes” has a key that is not a UUID."_s);
            map.insert(*id, readFixes(it.value()));
        }
        return map;
    }
    const QJsonArray array = json::toArray(value, "captionFixes"_L1);
    // An odd count would leave an id without its list.
    if (array.size() % 2 != 0)
        json::fail(u"“captionFixes” must pair every id with its list."_s);
    for (qsizetype i = 0; i < array.size(); i += 2)
        map.insert(json::toUuid(array[i], "captionFixes"_L1), readFixes(array[i + 1]));
    return map;
}

// Always writes the alternating array form, in the map's id order.
QJsonArray writeCaptionFixes(const CaptionFixes &map) {
    QJsonArray array;
    for (auto it = map.begin(); it != map.end(); ++it) {
        array.append(json::uuidString(it.key()));
        QJsonArray fixes;
        for (const CaptionFix &f : it.value())
            fixes.append(f.toJson());
        array.append(fixes);
    }
    return array;
}

} // namespace

Project Project::fromJson(const json::Reader &in) {
    // Starts with no tracks, so the tracks that are read are not mixed with default ones.
    Project p{Empty{}};
    p.k5ProjectID = in.optUuid("k5ProjectID"_L1);
    if (auto a = in.optArray("k5Shots"_L1))
        p.k5Shots = readList<K5Shot>(*a, "k5Shots"_L1);
    if (auto o = in.optObject("k5DirectorPlan"_L1))
        p.k5DirectorPlan = K5DirectorPlan::fromJson(*o);
    if (auto o = in.optObject("k5Archive"_L1))
        p.k5Archive = K5PortableArchive::fromJson(*o);
    p.width = in.integer("width"_L1);
    p.height = in.integer("height"_L1);
    // Each side must lie within 1 to maxFrameSide; for example, a width of 0 or 20000 fails here.
    for (const qint64 side : {p.width, p.height})
        if (side < 1 || side > maxFrameSide)
            json::fail(u"The frame size must be 1 to %1 pixels each way."_s.arg(maxFrameSide));
    p.fps = in.number("fps"_L1);
    // Every time and tolerance divides by the frame rate.
    if (!(p.fps > 0))
        json::fail(u"“fps” must be a positive number."_s);
    p.hdr = in.optBool("hdr"_L1);
    p.settingsLocked = in.boolean("settingsLocked"_L1);
    p.videoTracks = readList<Track>(in.array("videoTracks"_L1), "videoTracks"_L1);
    p.audioTracks = readList<Track>(in.array("audioTracks"_L1), "audioTracks"_L1);
    p.clips = readList<Clip>(in.array("clips"_L1), "clips"_L1);
    p.assets = readList<MediaAsset>(in.array("assets"_L1), "assets"_L1);
    p.exportName = in.optString("exportName"_L1);
    p.exportDir = in.optString("exportDir"_L1);
    if (auto a = in.optArray("markers"_L1))
        p.markers = readList<Marker>(*a, "markers"_L1);
    p.inPoint = in.optNumber("inPoint"_L1);
    p.outPoint = in.optNumber("outPoint"_L1);
    if (auto a = in.optArray("magicHistory"_L1))
        p.magicHistory = readList<MagicHistory::Entry>(*a, "magicHistory"_L1);
    if (auto o = in.optObject("captions"_L1))
        p.captions = CaptionTrack::fromJson(*o);
    // Uses a presence check rather than optArray, because the value may be an object or an array.
    if (in.has("captionFixes"_L1))
        p.captionFixes = readCaptionFixes(in.value("captionFixes"_L1));
    if (auto a = in.optArray("folders"_L1))
        p.folders = readList<MediaFolder>(*a, "folders"_L1);
    if (auto a = in.optArray("hiddenMedia"_L1)) {
        QStringList hidden;
        for (const QJsonValue &v : *a)
            hidden.append(json::toString(v, "hiddenMedia"_L1));
        p.hiddenMedia = hidden;
    }
    return p;
}

QJsonObject Project::toJson() const {
    json::Writer out;
    // Optional members are left out of the output when unset.
    out.optUuid("k5ProjectID"_L1, k5ProjectID);
    if (k5Shots)
        out.value("k5Shots"_L1, writeList(*k5Shots));
    if (k5DirectorPlan)
        out.value("k5DirectorPlan"_L1, k5DirectorPlan->toJson());
    if (k5Archive)
        out.value("k5Archive"_L1, k5Archive->toJson());
    out.integer("width"_L1, width);
    out.integer("height"_L1, height);
    out.number("fps"_L1, fps);
    out.optBool("hdr"_L1, hdr);
    out.boolean("settingsLocked"_L1, settingsLocked);
    out.value("videoTracks"_L1, writeList(videoTracks));
    out.value("audioTracks"_L1, writeList(audioTracks));
    out.value("clips"_L1, writeList(clips));
    out.value("assets"_L1, writeList(assets));
    out.optString("exportName"_L1, exportName);
    out.optString("exportDir"_L1, exportDir);
    if (markers)
        out.value("markers"_L1, writeList(*markers));
    out.optNumber("inPoint"_L1, inPoint);
    out.optNumber("outPoint"_L1, outPoint);
    if (magicHistory)
        out.value("magicHistory"_L1, writeList(*magicHistory));
    if (captions)
        out.value("captions"_L1, captions->toJson());
    if (captionFixes)
        out.value("captionFixes"_L1, writeCaptionFixes(*captionFixes));
    if (folders)
        out.value("folders"_L1, writeList(*folders));
    if (hiddenMedia)
        out.value("hiddenMedia"_L1, QJsonArray::fromStringList(*hiddenMedia));
    return out.result();
}
