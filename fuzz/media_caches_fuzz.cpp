// The caches the program finds on disk and reads back: transcripts, scene tags, clip and
// music analyses, scrub strips. A cache file is not trusted: it is refused, or read into a
// record that writes back and reads again equal; an analysis is used only when usable.
#include "FuzzTarget.h"

#include "media/AnalysisRecords.h"
#include "media/SceneTags.h"
#include "media/ScrubStrips.h"
#include "media/Transcript.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The object a cache file holds, as the readers' callers parse it; none for anything else.
std::optional<QJsonObject> object(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

LUMO_FUZZ_TARGET(transcript_cache) {
    const auto transcript = Transcript::fromJson(Fuzz::bytes(data, size));
    if (!transcript)
        return 0;
    const auto again = Transcript::fromJson(transcript->toJson());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *transcript);
    return 0;
}

LUMO_FUZZ_TARGET(scene_tags_cache) {
    const auto json = object(Fuzz::bytes(data, size));
    if (!json)
        return 0;
    const auto tags = SceneTags::fromJson(*json);
    if (!tags)
        return 0;
    const auto again = SceneTags::fromJson(tags->toJson());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *tags);
    return 0;
}

LUMO_FUZZ_TARGET(analysis_cache) {
    const auto json = object(Fuzz::bytes(data, size));
    if (!json)
        return 0;
    if (const auto clip = ClipAnalysis::fromJson(*json); clip && clip->isUsable()) {
        const auto again = ClipAnalysis::fromJson(clip->toJson());
        FUZZ_CHECK(again.has_value() && again->isUsable());
        FUZZ_CHECK(*again == *clip);
    }
    if (const auto music = MusicAnalysis::fromJson(*json); music && music->isUsable()) {
        const auto again = MusicAnalysis::fromJson(music->toJson());
        FUZZ_CHECK(again.has_value() && again->isUsable());
        FUZZ_CHECK(*again == *music);
    }
    return 0;
}

LUMO_FUZZ_TARGET(scrub_strip_cache) {
    const ScrubStrips::Frames frames = ScrubStrips::decodeStrip(Fuzz::bytes(data, size));
    if (!frames)
        return 0;
    FUZZ_CHECK(!frames->isEmpty());
    const auto again = ScrubStrips::decodeStrip(ScrubStrips::encodeStrip(*frames));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *frames);
    return 0;
}
