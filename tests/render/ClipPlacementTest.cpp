/*
 * Checks CompositionBuilder's placement of single clips onto a composition track, using real media
 * that ffmpeg makes and MediaStore probes. Each placement test builds a Lane, calls place, then
 * reads back the segments written to the track and where the cursor stopped. A successful
 * placement appends segments and moves the cursor to the clip's timeline end. A refused one must
 * leave both the track and the cursor exactly as they were. The rest covers frameDuration's choice
 * of timescale, the grouping and filtering of clips by track, and which clip fields feed
 * hashPlacement.
 */
#include "../platform/MediaFixtures.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using CompositionBuilder::place;

// Both values go through cmTime, so a range compares equal only to one built the same way from
// seconds.
MediaRange span(double start, double duration) { return {cmTime(start), cmTime(duration)}; }

// A probed tone of `seconds` and the video of a short clip, made by ffmpeg once per run.
MediaRuntimePtr tone(double seconds) {
    // The file name carries the length, so tone(4) and tone(12) are separate files.
    const QString path =
        makeMedia(QString("placement-tone-%1.wav").arg(seconds),
                  {"-f", "lavfi", "-i",
                   QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)});
    const auto probed = MediaStore::probe(path);
    // A failed probe gives nullptr, which every test rejects with ASSERT_TRUE before touching the
    // tracks.
    return probed ? probed->runtime : nullptr;
}

MediaRuntimePtr video() {
    const QString path = makeMedia("placement-video.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2",
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const auto probed = MediaStore::probe(path);
    return probed ? probed->runtime : nullptr;
}

// A composition holding one mutable track, and the cursor that place reads and advances. The
// cursor starts at a default MediaTime.
struct Lane {
    Composition composition;
    qint32 id = 0;
    MediaTime cursor;

    explicit Lane(MediaType type) { id = *composition.addMutableTrack(type); }
    // This is where a test reads back what place appended.
    const QList<TrackSegment> &segments() const { return composition.track(id)->segments; }
};

// The first Clip argument is the track id, so a fresh uuid gives each clip a track of its own.
// Speed defaults to 1.
Clip audioClip(double start, double duration, double sourceStart, double speed = 1) {
    Clip clip(QUuid::createUuid(), ClipKind::audio, start, duration);
    clip.sourceStart = sourceStart;
    clip.speed = speed;
    return clip;
}

// The source start of 10 lies past the 2 s available, so the frozen frame is the last 1/60 s of
// the media. That single frame is held across the clip's timeline span of 1 to 4.
TEST(ClipPlacement, FreezeFramePastTheEndStretchesTheLastSixtieth) {
    const MediaRuntimePtr runtime = video();
    ASSERT_TRUE(runtime && runtime->videoTrack);
    Lane lane(MediaType::video);
    Clip clip(QUuid::createUuid(), ClipKind::video, 1, 3);
    clip.freeze = true;
    clip.sourceStart = 10;
    const MediaRange available = span(0, 2);

    ASSERT_TRUE(place(clip, runtime->asset, *runtime->videoTrack, available, lane.composition,
                      lane.id, lane.cursor));
    ASSERT_EQ(lane.segments().size(), 2); // the gap before the clip, then the frame
    const TrackSegment &frame = lane.segments()[1];
    // 2 − 1/60 s lasting 1/60 s, so the frame ends exactly at the media's 2 s end.
    EXPECT_EQ(frame.source, (MediaRange{cmTime(2) - MediaTime(1, 60), MediaTime(1, 60)}));
    EXPECT_EQ(frame.target, span(1, 3));
    // The cursor lands at 1 + 3 = 4, the clip's end.
    EXPECT_EQ(lane.cursor, cmTime(4));
}

// 0.01 s of media is shorter than the 1/60 s frame, so there is nothing to freeze.
TEST(ClipPlacement, FreezeFrameOnMediaShorterThanAFrameIsNotPlaced) {
    const MediaRuntimePtr runtime = video();
    ASSERT_TRUE(runtime && runtime->videoTrack);
    Lane lane(MediaType::video);
    Clip clip(QUuid::createUuid(), ClipKind::video, 0, 1);
    clip.freeze = true;
    EXPECT_FALSE(place(clip, runtime->asset, *runtime->videoTrack, span(0, 0.01), lane.composition,
                       lane.id, lane.cursor));
    EXPECT_TRUE(lane.segments().isEmpty());
    EXPECT_EQ(lane.cursor, MediaTime());
}

// Traces: at speed 2, 5 s of timeline would need 10 s of source, but only 3 s exist. Source 0–3
// therefore plays over 3/2 = 1.5 s, from 1 to 2.5. At speed 1 from source 1, only 2 s remain
// before 3. A source start of −1 is raised to 0.5, the start of what is available. At speed 0.5, 2
// s of timeline uses 1 s of source.
TEST(ClipPlacement, PlainClipsStopWhereTheirSourceRunsOut) {
    const MediaRuntimePtr runtime = tone(4);
    ASSERT_TRUE(runtime && runtime->audioTrack);
    struct Case {
        const char *name;
        Clip clip;
        MediaRange available;
        MediaRange source;
        MediaRange target;
    };
    const Case cases[] = {
        {"speed 2 runs out after 3 s of source", audioClip(1, 5, 0, 2), span(0, 3), span(0, 3),
         span(1, 1.5)},
        {"speed 1 runs out early, unscaled", audioClip(0, 5, 1), span(0, 3), span(1, 2),
         span(0, 2)},
        {"a source start before the media is raised to it", audioClip(0, 2, -1), span(0.5, 3),
         span(0.5, 2), span(0, 2)},
        {"speed 0.5 stretches its source", audioClip(0, 2, 0, 0.5), span(0, 3), span(0, 1),
         span(0, 2)},
    };
    for (const Case &c : cases) {
        Lane lane(MediaType::audio);
        ASSERT_TRUE(place(c.clip, runtime->asset, *runtime->audioTrack, c.available,
                          lane.composition, lane.id, lane.cursor))
            << c.name;
        // The first case starts at 1, so a gap segment comes before the clip; last() skips it.
        const TrackSegment &placed = lane.segments().last();
        EXPECT_EQ(placed.source, c.source) << c.name;
        EXPECT_EQ(placed.target, c.target) << c.name;
        EXPECT_EQ(lane.cursor, c.target.end()) << c.name;
    }
}

// With the cursor at 2, each clip below is refused. The reasons are a start behind the cursor,
// zero or negative duration, a NaN start, an infinite source start, and a source start of 5 past
// the 4 s tone.
TEST(ClipPlacement, ClipsBehindTheCursorOrWithoutLengthAreRefused) {
    const MediaRuntimePtr runtime = tone(4);
    ASSERT_TRUE(runtime && runtime->audioTrack);
    const Clip refused[] = {
        audioClip(1, 1, 0),        audioClip(3, 0, 0), audioClip(3, -1, 0), audioClip(NAN, 1, 0),
        audioClip(3, 1, INFINITY), audioClip(3, 1, 5)}; // the last starts past the media
    for (const Clip &clip : refused) {
        Lane lane(MediaType::audio);
        lane.cursor = cmTime(2);
        EXPECT_FALSE(place(clip, runtime->asset, *runtime->audioTrack, span(0, 4), lane.composition,
                           lane.id, lane.cursor))
            << clip.start << " + " << clip.duration << " from " << clip.sourceStart;
        // A refused clip must not move the cursor or leave any segment.
        EXPECT_EQ(lane.cursor, cmTime(2));
        EXPECT_TRUE(lane.segments().isEmpty());
    }
}

// The ramp-in is cut into pieces whose count grows with its source length. A 0.02 s ramp-in gives
// the lower bound of 4 pieces; an 8 s ramp-in gives the upper bound of 90.
TEST(ClipPlacement, RampSectionsAreCutIntoFourToNinetyPieces) {
    const MediaRuntimePtr runtime = tone(12);
    ASSERT_TRUE(runtime && runtime->audioTrack);
    struct Case {
        double inTo; // source seconds of the ramp-in, from 0 at half speed
        int pieces;
    };
    for (const Case c : {Case{0.02, 4}, Case{8, 90}}) {
        Clip clip = audioClip(2, 1, 0);
        clip.ramp = SpeedRamp{0, c.inTo, 10, 10, 0.5, 1};
        // The duration is set from the ramp itself, so the clip covers source 0–10 exactly.
        clip.duration = clip.timelineDuration(0, 10);
        Lane lane(MediaType::audio);

        ASSERT_TRUE(place(clip, runtime->asset, *runtime->audioTrack, span(0, 12), lane.composition,
                          lane.id, lane.cursor));
        int inside = 0;
        MediaTime previousEnd = cmTime(2);
        // mid(1) skips the gap segment that fills 0–2 before the clip.
        for (const TrackSegment &segment : lane.segments().mid(1)) {
            if (segment.source.end() <= cmTime(c.inTo))
                ++inside;
            EXPECT_EQ(segment.target.start, previousEnd) << "pieces follow each other";
            previousEnd = segment.target.end();
        }
        EXPECT_EQ(inside, c.pieces) << "ramp-in to " << c.inTo;
        EXPECT_EQ(lane.segments().last().source.end(), cmTime(10));
        EXPECT_EQ(lane.cursor, previousEnd);
        EXPECT_EQ(lane.cursor, cmTime(2 + clip.timelineDuration(0, 10)));
    }
}

// A plain clip is placed first, so the test can compare against a track that already holds
// segments.
TEST(ClipPlacement, FailingRampPlacementLeavesTheTrackUnchanged) {
    const MediaRuntimePtr sound = tone(4);
    const MediaRuntimePtr picture = video();
    ASSERT_TRUE(sound && sound->audioTrack && picture && picture->videoTrack);
    Lane lane(MediaType::audio);
    ASSERT_TRUE(place(audioClip(0, 1, 0), sound->asset, *sound->audioTrack, span(0, 4),
                      lane.composition, lane.id, lane.cursor));
    const QList<TrackSegment> before = lane.segments();
    const MediaTime cursorBefore = lane.cursor;

    Clip clip = audioClip(2, 1, 0);
    clip.ramp = SpeedRamp{0, 0.5, 1, 1.5, 0.5, 0.5};
    clip.duration = clip.timelineDuration(0, 1.5);
    // A video stream cannot go on a sound track.
    EXPECT_FALSE(place(clip, picture->asset, *picture->videoTrack, span(0, 2), lane.composition,
                       lane.id, lane.cursor));
    EXPECT_EQ(lane.segments(), before);
    EXPECT_EQ(lane.cursor, cursorBefore);
}

// Whole and near-whole rates give 1/fps. 30.0009 is close enough to 30 to give 1/30. The 1000/1001
// rates give 1001 over 30000, 24000 and 60000. Zero, negative, NaN, infinite, tiny and huge rates
// all fall back to 1/30.
TEST(ClipPlacement, FrameDurationOfRates) {
    struct Case {
        double fps;
        qint64 value;
        qint32 timescale;
    };
    const Case cases[] = {
        {25, 1, 25},           {30, 1, 30},          {30.0009, 1, 30}, {29.97, 1001, 30000},
        {23.976, 1001, 24000}, {59.94, 1001, 60000}, {0, 1, 30},       {-24, 1, 30},
        {NAN, 1, 30},          {INFINITY, 1, 30},    {0.0004, 1, 30},  {1e12, 1, 30},
    };
    for (const Case &c : cases) {
        const MediaTime frame = CompositionBuilder::frameDuration(c.fps);
        EXPECT_EQ(frame.value, c.value) << "fps " << c.fps;
        EXPECT_EQ(frame.timescale, c.timescale) << "fps " << c.fps;
    }
}

// Clips are grouped by track id and sorted by start. first and second share start 5, so they must
// keep their input order. early moves ahead of both.
TEST(ClipPlacement, GroupingKeepsProjectOrderOfEqualStarts) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    Clip first(a, ClipKind::audio, 5, 1);
    Clip second(a, ClipKind::video, 5, 1);
    Clip early(a, ClipKind::audio, 1, 1);
    Clip other(b, ClipKind::audio, 0, 1);
    const auto byTrack = CompositionBuilder::clipsByTrack({first, other, second, early});

    ASSERT_EQ(byTrack.size(), 2);
    const QList<Clip> &onA = byTrack[a];
    ASSERT_EQ(onA.size(), 3);
    EXPECT_EQ(onA[0].id, early.id);
    EXPECT_EQ(onA[1].id, first.id);
    EXPECT_EQ(onA[2].id, second.id);
    // audioClips keeps only the audio kind, in the grouped order.
    const QList<Clip> audio = CompositionBuilder::audioClips(onA);
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(audio[0].id, early.id);
    EXPECT_EQ(audio[1].id, first.id);
}

// A fresh MediaRuntime over the same asset changes the hash, so the hash follows the runtime
// object rather than its asset. A missing runtime changes it too, while a start of −0.0 hashes
// like 0.
TEST(ClipPlacement, PlacementHashFollowsRuntimeIdentityNotNegativeZero) {
    const MediaRuntimePtr runtime = tone(4);
    ASSERT_TRUE(runtime);
    Clip clip = audioClip(0, 1, 0);
    clip.assetID = QUuid::createUuid();
    const auto hashOf = [](const Clip &c, const QHash<QUuid, MediaRuntimePtr> &runtimes) {
        BuildHasher hasher;
        CompositionBuilder::hashPlacement(c, runtimes, hasher);
        return hasher.finalize();
    };
    const QHash<QUuid, MediaRuntimePtr> opened{{*clip.assetID, runtime}};
    const QHash<QUuid, MediaRuntimePtr> reopened{
        {*clip.assetID, std::make_shared<MediaRuntime>(runtime->asset)}};
    const qint64 base = hashOf(clip, opened);

    EXPECT_NE(hashOf(clip, reopened), base);
    EXPECT_NE(hashOf(clip, {}), base);
    Clip negativeZero = clip;
    negativeZero.start = -0.0;
    EXPECT_EQ(hashOf(negativeZero, opened), base);
    Clip notReversed = clip;
    notReversed.reversed = false;
    // Setting reversed to false, and giving an empty SpeedRamp, each change the hash from the base
    // clip.
    EXPECT_NE(hashOf(notReversed, opened), base);
    Clip ramped = clip;
    ramped.ramp = SpeedRamp{};
    EXPECT_NE(hashOf(ramped, opened), base);
}

} // namespace
