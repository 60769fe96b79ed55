/*
 * Tests AudioLevels against waveforms built in memory. Each test appends audio assets and clips to
 * an empty project and gives every asset a synthetic waveform in the MediaStore. It then checks
 * three things: the spans where the track is active, the loudness and peak of one clip, and the
 * duck gain curve around spans. A clip's start, source start, gain, fade, speed and reversal are
 * set through an optional callback before the clip is stored, so each case differs from a plain
 * clip only in what it sets.
 */
#include "MediaTestSupport.h"
#include "media/AudioLevels.h"
#include "media/MediaStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Spans = AudioLevels::Spans;

// A constant level held over a half-open range of source seconds in a synthetic waveform.
struct Burst {
    double from, to; // source seconds
    float level;
};

// 12 s of waveform at 200 buckets a second, silent but for the bursts.
Waveform waveformOf(const QList<Burst> &bursts) {
    // 2400 buckets is 12 s at 200 a second. A burst from 1 to 2 s fills indices 200 to 399, so
    // every burst must end by 12 s to stay in range.
    QList<float> peaks(2400, 0);
    for (const Burst &b : bursts)
        for (int i = int(std::lround(b.from * 200)); i < int(std::lround(b.to * 200)); ++i)
            peaks[i] = b.level;
    // The same peak list is passed for all four lists after the rate, so whichever list the level
    // code reads, it sees the bursts.
    return Waveform{200, peaks, peaks, peaks, peaks};
}

class AudioLevelsActivity : public MediaTest {
  protected:
    // A clip of a new asset with the given waveform on the track.
    Clip &addClip(const QUuid &track, double start, double duration, const QList<Burst> &bursts,
                  const std::function<void(Clip &)> &change = {}) {
        MediaAsset asset;
        asset.kind = MediaKind::audio;
        project.assets.append(asset);
        // The waveform is keyed by the new asset's id, so every clip reads its own bursts and no
        // others.
        media.setWaveform(asset.id, waveformOf(bursts));
        Clip clip(track, ClipKind::audio, start, duration);
        clip.assetID = asset.id;
        // The callback runs before the append, so it can override anything the constructor set,
        // including kind and start.
        if (change)
            change(clip);
        project.clips.append(clip);
        // Returns the element held in project.clips rather than the local copy, so callers can
        // reach the stored clip and its asset id.
        return project.clips.edit(project.clips.size() - 1);
    }

    // A size mismatch stops the check before any indexing. Each bound is then compared within
    // 1e-9, and the case name and index are attached to the message.
    static void expectSpans(const Spans &got, const Spans &want, const char *name) {
        ASSERT_EQ(got.size(), want.size()) << name;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << name << " start " << i;
            EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << name << " end " << i;
        }
    }

    MediaStore media{loop};
    Project project{Project::Empty{}};
    Track track{TrackKind::audio};
};

// Worked cases. A trimmed clip at 10 s with source start 1 maps source 1 to 3 s onto 10 to 12, so
// the burst at 1 to 2 becomes 10 to 11. At speed 2, source 2 to 4 becomes timeline 1 to 2.
// Reversed over 12 s, the burst at 1 to 2 is read from the end and becomes 10 to 11. Gaps of 0.3 s
// are bridged, while 0.4 s gaps are kept.
TEST_F(AudioLevelsActivity, StepsAboveTheThresholdAfterGainAndFade) {
    struct Case {
        const char *name;
        double start, duration, sourceStart;
        QList<Burst> bursts;
        std::function<void(Clip &)> change;
        Spans want;
    };
    const Case cases[] = {
        {"a burst in place", 0, 12, 0, {{1, 2, 0.5f}}, {}, {{1, 2}}},
        {"moved on the timeline and trimmed", 10, 2, 1, {{1, 2, 0.5f}}, {}, {{10, 11}}},
        {"quiet under the threshold", 0, 4, 0, {{1, 2, 0.03f}}, {}, {}},
        {"lifted over it by the clip's gain",
         0,
         4,
         0,
         {{1, 2, 0.03f}},
         [](Clip &c) { c.gainDB = 1; },
         {{1, 2}}},
        {"pulled under it by the clip's gain",
         0,
         4,
         0,
         {{1, 2, 0.05f}},
         [](Clip &c) { c.gainDB = -6; },
         {}},
        {"faded in", 0, 4, 0, {{0, 4, 0.05f}}, [](Clip &c) { c.fadeIn = 2.2; }, {{1.35, 4}}},
        {"gaps under 0.35 s joined", 0, 4, 0, {{1, 2, 0.5f}, {2.3, 3, 0.5f}}, {}, {{1, 3}}},
        {"gaps of 0.35 s or more kept",
         0,
         4,
         0,
         {{1, 2, 0.5f}, {2.4, 3, 0.5f}},
         {},
         {{1, 2}, {2.4, 3}}},
        {"twice as fast", 0, 3, 0, {{2, 4, 0.5f}}, [](Clip &c) { c.speed = 2; }, {{1, 2}}},
        {"reversed reads the reversed waveform",
         0,
         12,
         0,
         {{1, 2, 0.5f}},
         [](Clip &c) { c.reversed = true; },
         {{10, 11}}},
    };
    for (const Case &c : cases) {
        // Cleared for each row so spans from an earlier case cannot appear in a later one.
        project.clips.clear();
        addClip(track.id, c.start, c.duration, c.bursts, [&](Clip &clip) {
            // The source start is set before the case's own change, so a change could still
            // override it.
            clip.sourceStart = c.sourceStart;
            if (c.change)
                c.change(clip);
        });
        expectSpans(AudioLevels::activeSpans(track, project, media), c.want, c.name);
    }
}

// A clip on another track, a video clip and a clip whose waveform is gone all add nothing. The two
// remaining clips were added as 8 to 9 and then 0 to 1, and they come back sorted by start.
TEST_F(AudioLevelsActivity, OnlyTheTracksSoundClipsWithWaveformsCount) {
    const QUuid other = QUuid::createUuid();
    addClip(track.id, 8, 2, {{0, 1, 0.5f}});
    addClip(track.id, 0, 2, {{0, 1, 0.5f}});
    addClip(other, 3, 2, {{0, 2, 0.5f}});
    addClip(track.id, 4, 2, {{0, 2, 0.5f}}, [](Clip &c) { c.kind = ClipKind::video; });
    Clip &unread = addClip(track.id, 5, 2, {{0, 2, 0.5f}});
    // Removing the waveform after the clip is stored leaves a sound clip whose asset has no
    // waveform to read.
    media.waveforms.remove(*unread.assetID);

    expectSpans(AudioLevels::activeSpans(track.id, project, media), {{0, 1}, {8, 9}},
                "sorted by start");
}

// Gap 0.3: clips at 0 to 1 and 1.3 to 2.3 merge into 0 to 2.3. Gap 0.4: clips at 0 to 1 and 1.4 to
// 2.4 stay apart.
TEST_F(AudioLevelsActivity, ClipsApartByLessThanTheJoinGapMerge) {
    struct Case {
        double gap;
        Spans want;
    };
    const Case cases[] = {{0.3, {{0, 2.3}}}, {0.4, {{0, 1}, {1.4, 2.4}}}};
    for (const Case &c : cases) {
        project.clips.clear();
        addClip(track.id, 0, 1, {{0, 1, 0.5f}});
        addClip(track.id, 1 + c.gap, 1, {{0, 1, 0.5f}});
        expectSpans(AudioLevels::activeSpans(track, project, media), c.want,
                    QByteArray::number(c.gap).constData());
    }
}

TEST_F(AudioLevelsActivity, AProbeReadsOnlyTheSlotsOfItsOwnStep) {
    // A burst from 1 to 1.005 s lights the single bucket at index 200. It must yield only the one
    // 0.05 s step starting at 1 s.
    addClip(track.id, 0, 4, {{1, 1.005, 0.5f}});
    expectSpans(AudioLevels::activeSpans(track, project, media), {{1, 1.05}},
                "one slot on a probe lights that probe alone");
}

TEST_F(AudioLevelsActivity, TimesThatAreNotNumbersAreSkipped) {
    // NaN start, infinite duration and NaN source start each drop their clip, leaving only the
    // clip at 6 to 7.
    addClip(track.id, 0, 2, {{0, 12, 0.5f}},
            [](Clip &c) { c.start = std::numeric_limits<double>::quiet_NaN(); });
    addClip(track.id, 0, 2, {{0, 12, 0.5f}},
            [](Clip &c) { c.duration = std::numeric_limits<double>::infinity(); });
    addClip(track.id, 3, 2, {{0, 12, 0.5f}},
            [](Clip &c) { c.sourceStart = std::numeric_limits<double>::quiet_NaN(); });
    addClip(track.id, 6, 1, {{0, 12, 0.5f}});
    expectSpans(AudioLevels::activeSpans(track, project, media), {{6, 7}}, "only the sound clip");
}

TEST_F(AudioLevelsActivity, ClipLevelsNeedAUsableSpan) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        QList<Burst> bursts;
        double sourceStart, duration;
        std::optional<double> loudness, peak;
    };
    // Levels are in decibels, so 0.5 gives 20·log10(0.5), about −6.02. The 0.003 burst yields a
    // peak but no loudness. A source start of 20 s lies past the 12 s waveform, and together with
    // the NaN and infinite rows it yields neither value.
    const Case cases[] = {
        {"a burst", {{1, 2, 0.5f}}, 0, 4, 20 * std::log10(0.5), 20 * std::log10(0.5)},
        {"only quiet slots", {{1, 2, 0.003f}}, 0, 4, std::nullopt, 20 * std::log10(0.003)},
        {"all zero", {}, 0, 4, std::nullopt, std::nullopt},
        {"past the waveform", {{1, 2, 0.5f}}, 20, 4, std::nullopt, std::nullopt},
        {"source start not a number", {{1, 2, 0.5f}}, nan, 4, std::nullopt, std::nullopt},
        {"endless", {{1, 2, 0.5f}}, 0, inf, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        project.clips.clear();
        const Clip &clip = addClip(track.id, 0, c.duration, c.bursts,
                                   [&](Clip &k) { k.sourceStart = c.sourceStart; });
        const auto loudness = AudioLevels::loudness(clip, media);
        const auto peak = AudioLevels::peak(clip, media);
        // Presence is asserted first, so the value_or(0) comparisons below only ever compare
        // values that both exist.
        ASSERT_EQ(loudness.has_value(), c.loudness.has_value()) << c.name;
        ASSERT_EQ(peak.has_value(), c.peak.has_value()) << c.name;
        EXPECT_NEAR(loudness.value_or(0), c.loudness.value_or(0), 1e-5) << c.name;
        EXPECT_NEAR(peak.value_or(0), c.peak.value_or(0), 1e-5) << c.name;
    }
}

TEST(AudioLevelsDuck, GainLeadsInAndReleases) {
    const Spans span{{10, 20}};
    const Spans two{{5, 6}, {6.1, 6.2}};
    struct Case {
        const Spans *spans;
        double t, gain;
    };
    const Case cases[] = {
        {&span, 9.8, 1},   {&span, 9.85, 1},    {&span, 9.925, 0.625}, {&span, 10, 0.25},
        {&span, 15, 0.25}, {&span, 20, 0.25},   {&span, 20.25, 0.625}, {&span, 20.5, 1},
        {&span, 21, 1},    {&two, 6.05, 0.325}, {&two, 6.45, 0.625},   {&two, 6.7, 1},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(AudioLevels::duckGain(*c.spans, c.t, 0.25), c.gain, 1e-9) << "at " << c.t;
    EXPECT_EQ(AudioLevels::duckGain({}, 15, 0.25), 1);
}

} // namespace
