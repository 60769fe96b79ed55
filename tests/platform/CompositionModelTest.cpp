/*
 * Tests the media timing and editing model. They cover exact rational time arithmetic with halves
 * rounded away from zero, segment editing on one video track (insert, scale, remove), track id
 * allocation, audio volume ramps, instruction lookup, and the rule that a composition request
 * answers once. The fixture opens one generated two-second clip and inserts ranges of its video
 * stream into a fresh mutable track. Helpers take seconds and turn them into times at a 60000
 * timescale. The random test replays the same edits on the composition and on the brute-force
 * PlainTrack, and compares the whole segment list after every step.
 */
#include "platform/av/AudioMix.h"
#include "platform/av/Composition.h"
#include "platform/av/VideoComposition.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// Every time written in seconds in these tests is held at this timescale, so 1/3 s is exactly
// 20000 and 0.25 s is 15000.
constexpr qint32 kScale = 60000;

// Dereferences the optional, so it must only get finite seconds that fit; T(0.5) is 30000/60000.
MediaTime T(double seconds) { return *MediaTime::fromSeconds(seconds, kScale); }
// The second argument is a duration, not an end: R(1, 2) covers 1 s up to 3 s.
MediaRange R(double start, double duration) { return {T(start), T(duration)}; }

// Prints the raw value and timescale so a failure shows the exact rational rather than rounded
// seconds.
std::string describe(const MediaTime &t) {
    return std::to_string(t.value) + "/" + std::to_string(t.timescale);
}

// A real two-second file with picture and sound, opened once.
const AvAsset &clipAsset() {
    // Built once for all tests from the listed ffmpeg arguments: a 64x48, 30 fps test pattern and
    // a 440 Hz tone, each two seconds long. If opening fails, an empty asset is kept and SetUp
    // reports the missing fixture.
    static const AvAsset asset = [] {
        const QString path =
            makeMedia("composition-clip.mp4",
                      {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=2", "-f", "lavfi",
                       "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
        const AvAsset::Opened opened = AvAsset::open(path);
        return opened.asset ? *opened.asset : AvAsset();
    }();
    return asset;
}

class CompositionModelTest : public ::testing::Test {
  protected:
    // Stops the test when either stream is absent, since every insert below uses the video stream
    // and one test uses the audio one.
    void SetUp() override {
        const AvAsset &asset = clipAsset();
        ASSERT_TRUE(asset.videoStream() && asset.audioStream()) << "ffmpeg fixture missing";
        video = *asset.videoStream();
        audio = *asset.audioStream();
        track = *composition.addMutableTrack(MediaType::video);
    }
    bool insert(const MediaRange &range, double at) {
        return composition.insertTimeRange(track, range, clipAsset(), video, T(at));
    }
    const QList<TrackSegment> &segments() const { return composition.track(track)->segments; }
    // (target start, target duration, source start, source duration) in seconds; a negative
    // source start marks an empty segment.
    void expectSegments(const std::vector<std::array<double, 4>> &want) const {
        // Asserting the count first keeps the loop from indexing past either list.
        ASSERT_EQ(segments().size(), qsizetype(want.size()));
        for (size_t i = 0; i < want.size(); ++i) {
            const TrackSegment &s = segments()[qsizetype(i)];
            SCOPED_TRACE("segment " + std::to_string(i));
            // Targets are compared exactly, in track order, so a segment that is off by one tick
            // fails.
            EXPECT_EQ(s.target, R(want[i][0], want[i][1]))
                << describe(s.target.start) << " + " << describe(s.target.duration);
            // An empty segment has no source range worth comparing.
            if (want[i][2] < 0) {
                EXPECT_TRUE(s.isEmpty());
            } else {
                EXPECT_FALSE(s.isEmpty());
                EXPECT_EQ(s.source, R(want[i][2], want[i][3]))
                    << describe(s.source.start) << " + " << describe(s.source.duration);
            }
        }
    }

    Composition composition;
    AvAsset::Stream video;
    AvAsset::Stream audio;
    qint32 track = 0;
};

// Cases show the rounding rule: 2.5 at timescale 1 gives 3, not 2, and 0.4 of a tick gives 0. NaN,
// infinities, values beyond qint64 (9.3e18 seconds, or 1e15 times 60000) and a zero timescale all
// give no time.
TEST(MediaTimeTest, FromSecondsRoundsHalvesAwayFromZeroAndRefusesWhatItCannotHold) {
    struct Case {
        double seconds;
        qint32 timescale;
        std::optional<qint64> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.5, 60000, 90000},
        {-0.25, 60000, -15000},
        {1.0 / 3, 60000, 20000},
        {0.5, 1, 1},
        {-0.5, 1, -1},
        {2.5, 1, 3},
        {-2.5, 1, -3},
        {1.0 / 60000 * 0.4, 60000, 0},
        {std::nan(""), 60000, std::nullopt},
        {inf, 60000, std::nullopt},
        {-inf, 60000, std::nullopt},
        {9.3e18, 1, std::nullopt},
        {-9.3e18, 1, std::nullopt},
        {1e15, 60000, std::nullopt},
        {1.0, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<MediaTime> got = MediaTime::fromSeconds(c.seconds, c.timescale);
        SCOPED_TRACE(std::to_string(c.seconds) + " s over " + std::to_string(c.timescale));
        // Asserting here keeps the loop from dereferencing a time that should be absent.
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (got) {
            EXPECT_EQ(got->value, *c.value);
            EXPECT_EQ(got->timescale, c.timescale);
        }
    }
}

// Worked cases: 1/60000 converted to 30000 is half a tick and becomes 1, or -1 when negative; 7 ×
// 1.5 = 10.5 becomes 11. A sum or difference comes out at the finer timescale: 1/30 + 1/60000 =
// 2000/60000 + 1/60000 = 2001/60000.
TEST(MediaTimeTest, ConversionAndMultiplicationRoundHalvesAwayFromZero) {
    struct Case {
        MediaTime got;
        MediaTime want;
    };
    const Case cases[] = {
        {MediaTime(20000, 60000).convertedTo(30), MediaTime(10, 30)},
        {MediaTime(1, 60000).convertedTo(30000), MediaTime(1, 30000)},
        {MediaTime(-1, 60000).convertedTo(30000), MediaTime(-1, 30000)},
        {MediaTime(1, 30).convertedTo(60000), MediaTime(2000, 60000)},
        {MediaTime(1, 1).multipliedBy(0.5), MediaTime(1, 1)},
        {MediaTime(-1, 1).multipliedBy(0.5), MediaTime(-1, 1)},
        {MediaTime(7, 1).multipliedBy(1.5), MediaTime(11, 1)},
        {MediaTime(90000, 60000).multipliedBy(0.5), MediaTime(45000, 60000)},
        {MediaTime(1, 30) + MediaTime(1, 60000), MediaTime(2001, 60000)},
        {MediaTime(1, 60000) - MediaTime(1, 30), MediaTime(-1999, 60000)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got.value, c.want.value) << describe(c.got) << " vs " << describe(c.want);
        EXPECT_EQ(c.got.timescale, c.want.timescale) << describe(c.got);
    }
}

TEST(MediaTimeTest, ComparesExactlyAcrossTimescales) {
    // Equality is by value, not by representation: 1/3 and 20000/60000 are the same time.
    EXPECT_EQ(MediaTime(1, 3), MediaTime(20000, 60000));
    EXPECT_GT(MediaTime(1001, 30000), MediaTime(1, 30));
    EXPECT_LT(MediaTime(-1, 30), MediaTime(0, 1));
    // Cross products beyond 64 bits: a naive comparison would overflow and flip.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    EXPECT_LT(MediaTime(most, 60000), MediaTime(most / 60000 + 1, 1));
    EXPECT_GT(MediaTime(most, 60000), MediaTime(most / 60000, 1));
    // The left side is about -1.3e18 seconds and the right side is about -1.15e18, so the left is
    // smaller even though its cross product cannot fit in 64 bits.
    EXPECT_LT(MediaTime(std::numeric_limits<qint64>::min(), 7), MediaTime(-most / 8, 1));
    EXPECT_EQ(minimum(MediaTime(1, 2), MediaTime(29999, 60000)), MediaTime(29999, 60000));
    EXPECT_EQ(maximum(MediaTime(1, 2), MediaTime(29999, 60000)), MediaTime(1, 2));
    // A range clamps to its own bounds, with the end included: R(1, 2) spans 1 to 3, so 5 becomes
    // 3 and 0 becomes 1.
    EXPECT_EQ(R(1, 2).clamp(T(5)), T(3));
    EXPECT_EQ(R(1, 2).clamp(T(0)), T(1));
}

// Inserting 1 s at 2 s into an empty track puts an empty 2 s segment in front of the clip.
// segment() gives null inside that gap and at the track end, which is exclusive.
TEST_F(CompositionModelTest, InsertPastTheEndFillsTheGapWithAnEmptySegment) {
    ASSERT_TRUE(insert(R(0, 1), 2));
    expectSegments({{0, 2, -1, 0}, {2, 1, 0, 1}});
    EXPECT_EQ(composition.duration(), T(3));
    EXPECT_EQ(composition.track(track)->segment(T(1)), nullptr) << "an empty segment shows none";
    EXPECT_EQ(composition.track(track)->segment(T(3)), nullptr) << "past the end";
    const TrackSegment *playing = composition.track(track)->segment(T(2));
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(playing->sourcePath, clipAsset().path());
    EXPECT_EQ(playing->sourceStreamIndex, video.index);
}

// The 2 s clip is split at 1 s. The head keeps source 0–1, the inserted 0.25 s takes source
// 0.5–0.75, and the tail keeps source 1–2 but moves to start at 1.25 s.
TEST_F(CompositionModelTest, InsertInTheMiddleSplitsTheSegmentAndMovesLaterOnes) {
    ASSERT_TRUE(insert(R(0, 2), 0));
    ASSERT_TRUE(insert(R(0.5, 0.25), 1));
    expectSegments({{0, 1, 0, 1}, {1, 0.25, 0.5, 0.25}, {1.25, 1, 1, 1}});
    EXPECT_EQ(composition.duration(), T(2.25));
}

// Each call is refused for a different reason: a sound stream on a video track, an unknown track
// id, a zero duration, and a negative target. The snapshot comparison proves that none of them
// left a partial change behind.
TEST_F(CompositionModelTest, InsertRefusesWithoutChangingAnything) {
    ASSERT_TRUE(insert(R(0, 1), 0));
    const QList<TrackSegment> before = segments();
    EXPECT_FALSE(composition.insertTimeRange(track, R(0, 1), clipAsset(), audio, T(0)))
        << "a sound stream on a video track";
    EXPECT_FALSE(composition.insertTimeRange(track + 7, R(0, 1), clipAsset(), video, T(0)));
    EXPECT_FALSE(insert(R(0.5, 0), 0)) << "an empty range";
    EXPECT_FALSE(insert(R(0, 1), -1)) << "before the timeline";
    EXPECT_EQ(segments(), before);
}

// The worked case for speed 2: the 2 s inserted range gets a 1 s target with the same source, so
// the 1 s tail moves from 2.5 s to 1.5 s.
TEST_F(CompositionModelTest, ScalingAJustInsertedRangeChangesOnlyItsTargetAndMovesWhatFollows) {
    struct Case {
        const char *name;
        double speed;
        std::vector<std::array<double, 4>> want;
    };
    // A cursor at 0.5 s; two seconds of source from 0.25 s inserted in front of a 1 s tail.
    const Case cases[] = {
        {"speed 2 halves the target", 2, {{0, 0.5, 0, 0.5}, {0.5, 1, 0.25, 2}, {1.5, 1, 0, 1}}},
        {"speed 0.5 doubles it", 0.5, {{0, 0.5, 0, 0.5}, {0.5, 4, 0.25, 2}, {4.5, 1, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty composition so the cases do not build on each other; the
        // track id is fetched again afterwards.
        Composition fresh;
        composition = fresh;
        track = *composition.addMutableTrack(MediaType::video);
        ASSERT_TRUE(insert(R(0, 0.5), 0));
        ASSERT_TRUE(insert(R(0, 1), 0.5));
        // Position 0.5 s is the boundary between the two earlier segments, so this lands between
        // them without a split.
        ASSERT_TRUE(insert(R(0.25, 2), 0.5));
        // The new duration is 2 / speed: 1 s for speed 2 and 4 s for speed 0.5.
        composition.scaleTimeRange(track, R(0.5, 2), T(2 / c.speed));
        expectSegments(c.want);
    }
}

// Stretching only changes the target; the source stays 0–2 s and the track now lasts 7.25 s.
TEST_F(CompositionModelTest, FillerScaledToTheTimelineLengthCoversItWhole) {
    ASSERT_TRUE(insert(R(0, 2), 0));
    composition.scaleTimeRange(track, R(0, 2), T(7.25));
    expectSegments({{0, 7.25, 0, 2}});
    EXPECT_EQ(composition.duration(), T(7.25));
}

// After the edits the track is [0,1) with source 0–1, then [1,1.5) with source 0.5–1.5 at speed 2,
// then [1.5,3.5) with source 0–0.5 at speed 0.25.
TEST_F(CompositionModelTest, SourceTimeFollowsScaledSegmentsLinearly) {
    ASSERT_TRUE(insert(R(0, 1), 0));
    ASSERT_TRUE(insert(R(0.5, 1), 1));
    composition.scaleTimeRange(track, R(1, 1), T(0.5)); // speed 2
    ASSERT_TRUE(insert(R(0, 0.5), 1.5));
    composition.scaleTimeRange(track, R(1.5, 0.5), T(2)); // speed 0.25
    struct Case {
        double t;
        double source;
    };
    // Traced: at 1.25 s, 0.5 + 0.25 × 2 = 1; at 1.4999 s, 0.5 + 0.4999 × 2 = 1.4998; at 3.4 s,
    // (3.4 − 1.5) × 0.25 = 0.475.
    const Case cases[] = {{0, 0},           {0.4, 0.4}, {1, 0.5},    {1.25, 1},
                          {1.4999, 1.4998}, {1.5, 0},   {2.5, 0.25}, {3.4, 0.475}};
    const CompositionTrack *scaled = composition.track(track);
    for (const Case &c : cases) {
        const TrackSegment *s = scaled->segment(T(c.t));
        ASSERT_NE(s, nullptr) << "no segment at " << c.t;
        EXPECT_EQ(s->sourceTime(T(c.t)), T(c.source))
            << "at " << c.t << " got " << describe(s->sourceTime(T(c.t)));
    }
    // 3.5 s is the track end, and the end is exclusive.
    EXPECT_EQ(scaled->segment(T(3.5)), nullptr);
}

// The range 0.5–2.5 s is halved, so each old end e inside it maps to 0.5 + (e − 0.5) × 0.5: 1
// becomes 0.75, 2 becomes 1.25 and 2.5 becomes 1.5. The untouched last piece then follows on from
// 1.5 s.
TEST_F(CompositionModelTest, ScalingAcrossSegmentsStretchesEachAndKeepsThemContiguous) {
    ASSERT_TRUE(insert(R(0, 2), 0));
    ASSERT_TRUE(insert(R(1, 1), 1));
    // [0,1) [1,2) [2,3): scale 0.5 s ... 2.5 s to 1 s.
    composition.scaleTimeRange(track, R(0.5, 2), T(1));
    expectSegments({{0, 0.5, 0, 0.5},
                    {0.5, 0.25, 0.5, 0.5},
                    {0.75, 0.5, 1, 1},
                    {1.25, 0.25, 1, 0.5},
                    {1.5, 0.5, 1.5, 0.5}});
}

// Removing [1,2) from a 3 s clip pulls source 2–3 back to 1 s. A range that runs past the end is
// cut at the end, and removing everything leaves no segments and a zero duration.
TEST_F(CompositionModelTest, RemoveTakesTheRangeOutAndClosesUp) {
    ASSERT_TRUE(insert(R(0, 3), 0));
    composition.removeTimeRange(track, R(1, 1));
    expectSegments({{0, 1, 0, 1}, {1, 1, 2, 1}});
    composition.removeTimeRange(track, R(1.5, 5));
    expectSegments({{0, 1, 0, 1}, {1, 0.5, 2, 0.5}});
    composition.removeTimeRange(track, R(0, 1.5));
    EXPECT_TRUE(segments().isEmpty());
    EXPECT_EQ(composition.duration(), T(0));
}

// The two inserts give gap, clip, gap, clip. Removing the first clip leaves two gaps side by side,
// which must become one 2 s gap.
TEST_F(CompositionModelTest, RemovingBetweenGapsLeavesOneEmptySegment) {
    ASSERT_TRUE(insert(R(0, 1), 1));
    ASSERT_TRUE(insert(R(0, 1), 3));
    composition.removeTimeRange(track, R(1, 1));
    expectSegments({{0, 2, -1, 0}, {2, 1, 0, 1}});
}

// Scaling 1–3 s inside the 4 s gap splits it into pieces that must be joined again, so one 3 s gap
// remains and the clip moves from 4 s to 3 s.
TEST_F(CompositionModelTest, ScalingInsideAGapLeavesOneEmptySegment) {
    ASSERT_TRUE(insert(R(0, 1), 4));
    composition.scaleTimeRange(track, R(1, 2), T(1));
    expectSegments({{0, 3, -1, 0}, {3, 1, 0, 1}});
}

namespace {

// The track operations as plainly as they can be written: every search walks the whole track
// and empty neighbours are joined over the whole track after each operation. The composition
// must give exactly what this gives.
struct PlainTrack {
    // Kept ordered and contiguous from zero, so each segment starts where the one before it ends.
    QList<TrackSegment> segments;

    // Returns x × num / den at x's timescale with halves rounded away from zero. The arithmetic
    // runs in 128 bits after num and den are put on a common timescale, and a negative den is
    // flipped so the remainder test works. Example at timescale 1: x = 1, num = 1, den = 2 gives p
    // = 1, q = 0, r = 1, and 2r ≥ 2, so the result is 1.
    static MediaTime scaled(const MediaTime &x, const MediaTime &num, const MediaTime &den) {
        const qint32 scale = std::max({num.timescale, den.timescale, qint32(1)});
        __int128 n = num.convertedTo(scale).value;
        __int128 d = den.convertedTo(scale).value;
        if (d < 0) {
            n = -n;
            d = -d;
        }
        const __int128 p = __int128(x.value) * n;
        __int128 q = p / d;
        __int128 r = p % d;
        if (r < 0)
            r = -r;
        if (2 * r >= d)
            q += p < 0 ? -1 : 1;
        return MediaTime(qint64(q), x.timescale);
    }
    // An empty track ends at the default time, the same as zero length.
    MediaTime end() const {
        return segments.isEmpty() ? MediaTime() : segments.last().target.end();
    }
    // Returns the index of the first segment starting at or after t. A segment that straddles t is
    // split, with the source cut through sourceTime so a scaled segment splits in proportion.
    // Example: [0,2) split at 0.5 becomes [0,0.5) and [0.5,2), and the result is 1. A t at or past
    // the end gives the segment count.
    qsizetype split(const MediaTime &t) {
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const TrackSegment whole = segments[i];
            if (whole.target.start >= t)
                return i;
            if (t >= whole.target.end())
                continue;
            TrackSegment head = whole, tail = whole;
            head.target = {whole.target.start, t - whole.target.start};
            tail.target = {t, whole.target.end() - t};
            if (!whole.isEmpty()) {
                const MediaTime cut = whole.sourceTime(t);
                head.source = {whole.source.start, cut - whole.source.start};
                tail.source = {cut, whole.source.end() - cut};
            }
            segments[i] = head;
            segments.insert(i + 1, tail);
            return i + 1;
        }
        return segments.size();
    }
    // Restarts each segment from the end of the one before it, beginning at index from; index 0 is
    // pinned to zero.
    void closeUp(qsizetype from) {
        for (qsizetype i = std::max<qsizetype>(from, 1); i < segments.size(); ++i)
            segments[i].target.start = segments[i - 1].target.end();
        if (from <= 0 && !segments.isEmpty())
            segments[0].target.start = MediaTime();
    }
    // Joins runs of neighbouring empty segments into one by extending the first to the end of the
    // second.
    void merge() {
        for (qsizetype i = 1; i < segments.size();) {
            if (segments[i].isEmpty() && segments[i - 1].isEmpty()) {
                segments[i - 1].target.duration =
                    segments[i].target.end() - segments[i - 1].target.start;
                segments.removeAt(i);
            } else {
                ++i;
            }
        }
    }
    // At or past the end, appends, with a gap segment first when strictly past. Otherwise it
    // splits at the position, inserts, and shifts everything after it.
    void insert(const TrackSegment &inserted, const MediaTime &at) {
        if (at >= end()) {
            if (at > end()) {
                TrackSegment gap;
                gap.target = {end(), at - end()};
                segments.append(gap);
            }
            segments.append(inserted);
        } else {
            const qsizetype index = split(at);
            segments.insert(index, inserted);
            closeUp(index + 1);
        }
        merge();
    }
    // New ends are worked out from each old end relative to range.start, so rounding does not
    // build up from piece to piece. A piece whose new end does not pass the previous end is
    // dropped, and the segments after the range are then closed up behind it.
    void scale(const MediaRange &range, const MediaTime &duration) {
        if (range.start >= end())
            return;
        const qsizetype first = split(range.start);
        qsizetype last = split(range.end());
        MediaTime previousEnd = segments[first].target.start;
        for (qsizetype i = first; i < last;) {
            const MediaTime e = range.start + scaled(segments[i].target.end() - range.start,
                                                     duration, range.duration);
            if (e <= previousEnd) {
                segments.removeAt(i);
                --last;
                continue;
            }
            segments[i].target = {previousEnd, e - previousEnd};
            previousEnd = e;
            ++i;
        }
        closeUp(last);
        merge();
    }
    // Clamps the range to [0, end] and does nothing when that leaves no time.
    void remove(const MediaRange &range) {
        const MediaTime start = maximum(range.start, MediaTime());
        const MediaTime stop = minimum(range.end(), end());
        if (stop <= start)
            return;
        const qsizetype first = split(start);
        const qsizetype last = split(stop);
        segments.remove(first, last - first);
        closeUp(first);
        merge();
    }
};

} // namespace

// Random insertions at and past the end, in the middle and in gaps, scalings and removals, as
// clip placement and trimming make them.
TEST_F(CompositionModelTest, RandomEditsGiveWhatThePlainOperationsGive) {
    // A fixed seed makes any failing round repeatable.
    std::mt19937 random(20261216);
    // Gives a number from 0 to most − 1.
    const auto tick = [&](int most) { return int(random() % unsigned(most)); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Composition fresh;
        composition = fresh;
        track = *composition.addMutableTrack(MediaType::video);
        PlainTrack plain;
        for (int step = 0; step < 60; ++step) {
            const MediaTime end = plain.end();
            // Moves from the plain end by (−3…1) × 7000 ticks, so positions fall inside the track,
            // exactly at its end, or up to about 0.12 s past it.
            const MediaTime at(end.convertedTo(kScale).value + (tick(5) - 3) * 7000, kScale);
            // Values 0 and 1 insert, 2 scales and 3 removes, so half of all steps are insertions.
            switch (tick(4)) {
            case 0:
            case 1: {
                // Source starts between 0 and 0.99 s and lasts 0.05 to 1.04 s, so it always stays
                // inside the two-second clip.
                const MediaRange source = R(tick(100) * 0.01, 0.05 + tick(100) * 0.01);
                // Negative positions are replaced by 0, 5000 or 10000 ticks.
                const MediaTime where = at < MediaTime() ? MediaTime(tick(3) * 5000, kScale) : at;
                TrackSegment segment;
                segment.sourcePath = clipAsset().path();
                segment.sourceStreamIndex = video.index;
                segment.source = source;
                segment.target = {where, source.duration};
                ASSERT_TRUE(composition.insertTimeRange(track, source, clipAsset(), video, where));
                plain.insert(segment, where);
                break;
            }
            case 2: {
                // Start is drawn below the end's raw value, and the duration is at most 40000
                // ticks. The new length goes up to 80000 ticks, so both shrinking and stretching
                // occur.
                const MediaRange range{MediaTime(tick(std::max<int>(1, int(end.value))), kScale),
                                       MediaTime(1 + tick(40000), kScale)};
                const MediaTime length(1 + tick(80000), kScale);
                composition.scaleTimeRange(track, range, length);
                plain.scale(range, length);
                break;
            }
            default: {
                const MediaRange range{MediaTime(tick(std::max<int>(1, int(end.value))), kScale),
                                       MediaTime(1 + tick(30000), kScale)};
                composition.removeTimeRange(track, range);
                plain.remove(range);
                break;
            }
            }
            // Compares the whole list, empty segments and exact times included.
            ASSERT_EQ(segments(), plain.segments) << "after step " << step;
        }
    }
}

// Automatic ids start at 1. A free preferred id is used, and a taken one, whether automatic or
// preferred, gives none. After ids 1, 2 and 5 the next automatic id is 3.
TEST(CompositionTracksTest, PreferredIdsAreKeptAndATakenOneGivesNone) {
    Composition composition;
    EXPECT_EQ(composition.addMutableTrack(MediaType::video), 1);
    EXPECT_EQ(composition.addMutableTrack(MediaType::audio), 2);
    EXPECT_EQ(composition.addMutableTrack(MediaType::audio, 5), 5);
    EXPECT_EQ(composition.addMutableTrack(MediaType::video, 5), std::nullopt);
    EXPECT_EQ(composition.addMutableTrack(MediaType::video, 2), std::nullopt);
    EXPECT_EQ(composition.addMutableTrack(MediaType::video), 3);
    EXPECT_EQ(composition.tracks().size(), 4);
    ASSERT_EQ(composition.tracks(MediaType::audio).size(), 2);
    // The per-type list keeps the order the tracks were added, so 5 is the second audio track.
    EXPECT_EQ(composition.tracks(MediaType::audio)[1]->trackID, 5);
    EXPECT_EQ(composition.track(4), nullptr);
}

// The ramps are 0→1 over [1,2) and 1→0.5 over [3,4). Before the first ramp the volume is 1. Within
// a ramp it is linear: 0.5 at 1.5 s and 0.75 at 3.5 s. Between ramps and after the last one it
// holds the previous ramp's end value.
TEST(AudioMixTest, VolumeFollowsRampsAndHoldsTheLastEndBetweenThem) {
    AudioMix mix;
    mix.inputParameters.append(AudioMixInputParameters(3));
    AudioMixInputParameters &lane = mix.inputParameters.last();
    lane.setVolumeRamp(0, 1, R(1, 1));
    lane.setVolumeRamp(1, 0.5f, R(3, 1));
    lane.setVolumeRamp(std::nanf(""), 1, R(5, 1));
    EXPECT_EQ(lane.ramps.size(), 2) << "a ramp to a volume that is not a number is refused";
    struct Case {
        double t;
        float volume;
    };
    const Case cases[] = {{0, 1},   {0.999, 1}, {1, 0},      {1.5, 0.5}, {2, 1},
                          {2.5, 1}, {3, 1},     {3.5, 0.75}, {4, 0.5},   {9, 0.5}};
    for (const Case &c : cases)
        EXPECT_NEAR(lane.volume(T(c.t)), c.volume, 1e-6) << "at " << c.t;
    // Parameters are found by the track id given to AudioMixInputParameters.
    EXPECT_EQ(mix.parameters(3), &lane);
    EXPECT_EQ(mix.parameters(4), nullptr);
}

// Supplies a fixed range and needs no source tracks, which is all that instruction lookup reads.
struct InstructionStub : VideoCompositionInstruction {
    explicit InstructionStub(MediaRange range) : range(range) {}
    MediaRange timeRange() const override { return range; }
    QList<qint32> requiredSourceTrackIDs() const override { return {}; }
    MediaRange range;
};

// Ranges are half-open, so 1 s belongs to the second instruction, and a time outside every range
// gives null.
TEST(VideoCompositionTest, InstructionIsTheOneWhoseRangeHoldsTheTime) {
    VideoComposition composition;
    const auto first = std::make_shared<InstructionStub>(R(0, 1));
    const auto second = std::make_shared<InstructionStub>(R(1, 1));
    composition.instructions = {first, second};
    EXPECT_EQ(composition.instruction(T(0)), first);
    EXPECT_EQ(composition.instruction(T(0.999)), first);
    EXPECT_EQ(composition.instruction(T(1)), second);
    EXPECT_EQ(composition.instruction(T(2)), nullptr);
    EXPECT_EQ(composition.instruction(T(-0.5)), nullptr);
}

// The buffer takes its size and pixel format from the context and starts with no attachments.
TEST(VideoCompositionTest, NewPixelBufferHasTheContextSizeAndFormat) {
    const RenderContext context{QSize(32, 18), QImage::Format_RGBA16FPx4};
    const PixelBuffer buffer = context.newPixelBuffer();
    EXPECT_EQ(buffer.image.size(), QSize(32, 18));
    EXPECT_EQ(buffer.image.format(), QImage::Format_RGBA16FPx4);
    EXPECT_TRUE(buffer.attachments.isEmpty());
}

// Collects completion calls under a mutex because answers can arrive from several threads. The
// lambda captures this, so the log must outlive the request.
struct AnswerLog {
    std::mutex lock;
    std::vector<VideoCompositionRequest::Answer> answers;
    VideoCompositionRequest::Completion completion() {
        return [this](VideoCompositionRequest::Answer a) {
            std::lock_guard guard(lock);
            answers.push_back(std::move(a));
        };
    }
};

// A request for 1 s with a 4×4 context and no source frames, which reports to the log.
RequestPtr makeRequest(AnswerLog &log) {
    return std::make_shared<VideoCompositionRequest>(T(1), nullptr, RenderContext{QSize(4, 4)},
                                                     QHash<qint32, QImage>{}, log.completion());
}

// Only the frame answer is counted; the later error and cancel are ignored. The log is checked
// after the request is released, so the test holds whether the answer is sent on finishing or on
// destruction. The frame keeps its size and colour attachment.
TEST(VideoCompositionRequestTest, OnlyTheFirstAnswerCounts) {
    AnswerLog log;
    RequestPtr request = makeRequest(log);
    PixelBuffer frame = request->renderContext().newPixelBuffer();
    frame.attachments.insert(ColorTag::primaries, ColorTag::itu709);
    request->finishWithComposedVideoFrame(frame);
    request->finishWithError(QStringLiteral("Compositor"), 2);
    request->finishCancelledRequest();
    EXPECT_TRUE(request->isFinished());
    request.reset();
    ASSERT_EQ(log.answers.size(), 1u);
    EXPECT_EQ(log.answers[0].kind, VideoCompositionRequest::Answer::Kind::frame);
    EXPECT_EQ(log.answers[0].frame.image.size(), QSize(4, 4));
    EXPECT_EQ(log.answers[0].frame.attachments.value(ColorTag::primaries), ColorTag::itu709);
}

TEST(VideoCompositionRequestTest, RacingAnswersFromManyThreadsGiveOne) {
    AnswerLog log;
    RequestPtr request = makeRequest(log);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([request, i] { request->finishWithError("Race", i); });
    for (std::thread &t : threads)
        t.join();
    request.reset();
    ASSERT_EQ(log.answers.size(), 1u);
    // Only the kind and domain are checked, because any one of the eight codes may win.
    EXPECT_EQ(log.answers[0].kind, VideoCompositionRequest::Answer::Kind::failed);
    EXPECT_EQ(log.answers[0].errorDomain, QStringLiteral("Race"));
}

// A request that was never answered sends nothing while it is alive and exactly one cancelled
// answer when it is destroyed.
TEST(VideoCompositionRequestTest, ADestroyedUnansweredRequestAnswersCancelled) {
    AnswerLog log;
    RequestPtr request = makeRequest(log);
    EXPECT_FALSE(request->isFinished());
    EXPECT_TRUE(log.answers.empty());
    request.reset();
    ASSERT_EQ(log.answers.size(), 1u);
    EXPECT_EQ(log.answers[0].kind, VideoCompositionRequest::Answer::Kind::cancelled);
}

} // namespace
