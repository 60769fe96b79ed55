#include "MediaTestSupport.h"
#include "media/AudioLevels.h"
#include "media/MediaStore.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Intervals = AudioLevels::Intervals;

struct Burst {
    double from, to; // source seconds
    float level;
};

// 12 s of waveform at 200 buckets a second, silent but for the bursts.
Waveform waveformOf(const QList<Burst> &bursts) {
    QList<float> peaks(2400, 0);
    for (const Burst &b : bursts)
        for (int i = int(std::lround(b.from * 200)); i < int(std::lround(b.to * 200)); ++i)
            peaks[i] = b.level;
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
        media.setWaveform(asset.id, waveformOf(bursts));
        Clip clip(track, ClipKind::audio, start, duration);
        clip.assetID = asset.id;
        if (change)
            change(clip);
        project.clips.append(clip);
        return project.clips.edit(project.clips.size() - 1);
    }

    static void expectIntervals(const Intervals &got, const Intervals &want, const char *name) {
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

TEST_F(AudioLevelsActivity, StepsAboveTheThresholdAfterGainAndFade) {
    struct Case {
        const char *name;
        double start, duration, sourceStart;
        QList<Burst> bursts;
        std::function<void(Clip &)> change;
        Intervals want;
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
        project.clips.clear();
        addClip(track.id, c.start, c.duration, c.bursts, [&](Clip &clip) {
            clip.sourceStart = c.sourceStart;
            if (c.change)
                c.change(clip);
        });
        expectIntervals(AudioLevels::activity(track, project, media), c.want, c.name);
    }
}

TEST_F(AudioLevelsActivity, OnlyTheTracksSoundClipsWithWaveformsCount) {
    const QUuid other = QUuid::createUuid();
    addClip(track.id, 8, 2, {{0, 1, 0.5f}});
    addClip(track.id, 0, 2, {{0, 1, 0.5f}});
    addClip(other, 3, 2, {{0, 2, 0.5f}});
    addClip(track.id, 4, 2, {{0, 2, 0.5f}}, [](Clip &c) { c.kind = ClipKind::video; });
    Clip &unread = addClip(track.id, 5, 2, {{0, 2, 0.5f}});
    media.waveforms.remove(*unread.assetID);

    expectIntervals(AudioLevels::activity(track.id, project, media), {{0, 1}, {8, 9}},
                    "sorted by start");
}

TEST(AudioLevelsDuck, FactorLeadsInAndReleases) {
    const Intervals key{{5, 6}, {6.1, 6.2}};
    struct Case {
        double t, factor;
    };
    const Case cases[] = {
        {4.8, 1},      {4.85, 1},     {4.925, 0.625}, {5, 0.25}, {5.5, 0.25},
        {6.05, 0.325}, {6.45, 0.625}, {6.7, 1},       {7, 1},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(AudioLevels::duckFactor(c.t, key, 0.25), c.factor, 1e-9) << "at " << c.t;
    EXPECT_EQ(AudioLevels::duckFactor(5.5, {}, 0.25), 1);
}

} // namespace
