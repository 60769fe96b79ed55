/*
 * Reads and writes the handoff archive as JSON and looks up its parts by asset or shot. fromJson
 * requires the keys transcripts, sounds and takes, then reads the two id-keyed maps through
 * readArchiveMap, which accepts either an object keyed by id text or an array alternating id and
 * value. Takes and the optional font list are read in their array order. toJson always writes both
 * maps as alternating arrays, so a document read in the object form is written back in the array
 * form. The lookups sound, transcript and takesOf only read the members already in memory.
 */
#include "K5PortableArchive.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads a map keyed by id from either coding; `decode` turns one value into the map's type.
template <class T, class Decode>
QMap<QUuid, T> readArchiveMap(const QJsonValue &value, QLatin1StringView what, Decode decode) {
    QMap<QUuid, T> map;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A key that does not parse as an identifier is reported through json::fail, naming
            // the field.
            const auto id = json::parseUuid(it.key());
            if (!id)
                json::fail(u"“%1” holds a key that is not an identifier."_s.arg(what));
            map.insert(*id, decode(it.value()));
        }
        return map;
    }
    // Anything that is not an object must be an array; json::toArray reports other types under
    // `what`.
    const QJsonArray array = json::toArray(value, what);
    // An odd count would leave an id without its value, so it is refused before any pair is read.
    // An empty array gives an empty map.
    if (array.size() % 2 != 0)
        json::fail(u"“%1” does not alternate identifiers and values."_s.arg(what));
    // Element i is the id and i + 1 is its value, so [a, x, b, y] gives {a: x, b: y}. A repeated
    // id keeps the value of its last pair, because QMap::insert replaces.
    for (qsizetype i = 0; i < array.size(); i += 2)
        map.insert(json::toUuid(array[i], what), decode(array[i + 1]));
    return map;
}

// Writes the id, then the encoded value, for each entry in QMap key order, which is the ordering
// of the ids rather than the order they were read in.
template <class T, class Encode>
QJsonArray writeArchiveMap(const QMap<QUuid, T> &map, Encode encode) {
    QJsonArray array;
    for (auto it = map.begin(); it != map.end(); ++it) {
        array.append(json::uuidString(it.key()));
        array.append(encode(it.value()));
    }
    return array;
}

} // namespace

// All three paths are optional reads, so an object holding none of them gives a Sound with every
// path unset.
K5PortableArchive::Sound K5PortableArchive::Sound::fromJson(const json::Reader &in) {
    return {in.optString("reversed"_L1), in.optString("voice"_L1), in.optString("rest"_L1)};
}

QJsonObject K5PortableArchive::Sound::toJson() const {
    json::Writer out;
    out.optString("reversed"_L1, reversed);
    out.optString("voice"_L1, voice);
    out.optString("rest"_L1, rest);
    return out.result();
}

K5PortableArchive::Reference K5PortableArchive::Reference::fromJson(const json::Reader &in) {
    return {in.string("role"_L1), in.string("path"_L1), in.string("checksum"_L1)};
}

QJsonObject K5PortableArchive::Reference::toJson() const {
    json::Writer out;
    out.string("role"_L1, role);
    out.string("path"_L1, path);
    out.string("checksum"_L1, checksum);
    return out.result();
}

K5PortableArchive::Take K5PortableArchive::Take::fromJson(const json::Reader &in) {
    Take take;
    take.id = in.uuid("id"_L1);
    take.shotID = in.uuid("shotID"_L1);
    take.path = in.string("path"_L1);
    take.checksum = in.string("checksum"_L1);
    take.label = in.string("label"_L1);
    take.created = in.number("created"_L1);
    // references stays unset when the key is absent, which differs from an empty list read from
    // []. toJson writes the key only when it is set, so that difference survives a round trip.
    if (const auto list = in.optArray("references"_L1)) {
        QList<Reference> references;
        for (const QJsonValue &item : *list)
            references.append(Reference::fromJson(json::Reader(item, "references"_L1)));
        take.references = references;
    }
    return take;
}

QJsonObject K5PortableArchive::Take::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.uuid("shotID"_L1, shotID);
    out.string("path"_L1, path);
    out.string("checksum"_L1, checksum);
    out.string("label"_L1, label);
    out.number("created"_L1, created);
    if (references) {
        QJsonArray list;
        for (const Reference &reference : *references)
            list.append(reference.toJson());
        out.value("references"_L1, list);
    }
    return out.result();
}

K5PortableArchive K5PortableArchive::fromJson(const json::Reader &in) {
    K5PortableArchive archive;
    // All three keys are checked before any of them is read, so one missing key gives this single
    // sentence naming all three.
    if (!in.object().contains("transcripts"_L1) || !in.object().contains("sounds"_L1) ||
        !in.object().contains("takes"_L1))
        json::fail(u"The handoff archive lacks “transcripts”, “sounds” or “takes”."_s);
    // Transcripts stay as raw objects; each value only has to be readable as an object.
    archive.transcripts = readArchiveMap<QJsonObject>(
        in.value("transcripts"_L1), "transcripts"_L1,
        [](const QJsonValue &v) { return json::Reader(v, "transcripts"_L1).object(); });
    archive.sounds =
        readArchiveMap<Sound>(in.value("sounds"_L1), "sounds"_L1, [](const QJsonValue &v) {
            return Sound::fromJson(json::Reader(v, "sounds"_L1));
        });
    for (const QJsonValue &item : in.array("takes"_L1))
        archive.takes.append(Take::fromJson(json::Reader(item, "takes"_L1)));
    // fontFiles stays unset without the key, and every listed entry must be a string.
    if (const auto fonts = in.optArray("fontFiles"_L1)) {
        QStringList files;
        for (const QJsonValue &item : *fonts)
            files.append(json::toString(item, "fontFiles"_L1));
        archive.fontFiles = files;
    }
    return archive;
}

QJsonObject K5PortableArchive::toJson() const {
    json::Writer out;
    // Transcripts are carried unparsed, so they are scanned here for numbers that are not finite.
    // One such number fails the whole write before any output is built.
    for (const QJsonObject &transcript : transcripts)
        if (json::hasNonFinite(transcript))
            json::fail(u"A transcript of the handoff archive holds a number that is not finite."_s);
    out.value("transcripts"_L1,
              writeArchiveMap(transcripts, [](const QJsonObject &t) { return QJsonValue(t); }));
    out.value("sounds"_L1,
              writeArchiveMap(sounds, [](const Sound &s) { return QJsonValue(s.toJson()); }));
    QJsonArray list;
    for (const Take &take : takes)
        list.append(take.toJson());
    out.value("takes"_L1, list);
    if (fontFiles)
        out.value("fontFiles"_L1, QJsonArray::fromStringList(*fontFiles));
    return out.result();
}

const K5PortableArchive::Sound *K5PortableArchive::sound(const QUuid &assetID) const {
    const auto it = sounds.constFind(assetID);
    // The pointer refers into the map and holds only while sounds is left unchanged. nullptr means
    // the asset has no entry.
    return it == sounds.constEnd() ? nullptr : &*it;
}

std::optional<QJsonObject> K5PortableArchive::transcript(const QUuid &assetID) const {
    const auto it = transcripts.constFind(assetID);
    if (it == transcripts.constEnd())
        return std::nullopt;
    return *it;
}

// Linear scan over every take; a shot with no takes gives an empty list.
QList<K5PortableArchive::Take> K5PortableArchive::takesOf(const QUuid &shotID) const {
    QList<Take> found;
    for (const Take &take : takes)
        if (take.shotID == shotID)
            found.append(take);
    return found;
}
