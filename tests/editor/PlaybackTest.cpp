/*
 * Tests the editor model's transport: seek, scrub, skim, play and pause, looping, rebuild
 * scheduling and the display tick. Each check reads what the model asked of its PlaybackEngine
 * through the engine's recorded seeks, primed sound, loop span, load count and play state. The
 * Playback fixture builds a "--selftest" model whose start-up work has run, and load publishes a
 * project and advances the manual loop 50 ms so the debounced rebuild loads it. Because the
 * fixture's loop is advanced by hand, settle and rebuild delays are checked to the millisecond.
 * Pure helpers that format launch-report lines are tested at the end.
 */
#include "EditorFixtures.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "platform/UserDefaults.h"
#include "platform/av/PlaybackGate.h"
#include "playback/AudioScrubber.h"
#include "playback/MeterState.h"
#include "playback/PlaybackEngine.h"

#include "../platform/MediaFixtures.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>

namespace {

using Seek = PlaybackEngine::Seek;
using Span = std::optional<std::pair<double, double>>;

// A length of 0 or less adds no clip, giving the empty timeline that the nothing-to-play cases
// use.
Project timeline(double length, double fps = 30) {
    Project p;
    p.fps = fps;
    if (length > 0)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, length));
    return p;
}

// Marks the range without touching clips; play, loop and end handling read it from the project.
Project withRange(Project p, double in, double out) {
    p.inPoint = in;
    p.outPoint = out;
    return p;
}

// A foreground tab of a "--selftest" run (no autosave, no restore) whose start-up rebuild
// has run.
class Playback : public ::testing::Test {
  protected:
    void SetUp() override {
        f.host.args << QStringLiteral("--selftest");
        m = f.makeModel();
        // Runs the start-up rebuild so each test begins with an engine that has loaded the empty
        // project.
        f.loop.runPending();
    }
    // Publishes the project and lets the queued rebuild load it into the engine.
    void load(Project p) {
        m->setProject(std::move(p));
        m->scheduleRebuild();
        // 50 ms is past the 30 ms rebuild wait shown in
        // RequestsWaitThirtyMillisecondsFromTheLastRebuildStart.
        f.loop.advance(0.05);
    }
    // One video clip over real media: its frames need scrub proxies, which the tab has not
    // made, so scrubbing it falls back to seeking.
    Project filmed(double length) {
        // A 12 s clip made once on disk; the clip placed on the timeline may be shorter than it.
        const QString path =
            makeMedia("playback-filmed.mp4",
                      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=12", "-c:v",
                       "libx264", "-pix_fmt", "yuv420p"});
        const auto probed = MediaStore::probe(path);
        EXPECT_TRUE(probed) << qPrintable(path);
        Project p;
        MediaAsset asset;
        asset.path = path;
        asset.kind = MediaKind::video;
        if (probed) {
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            // The probed runtime is stored under the asset's id in the model's media; if probing
            // failed the asset keeps default size and duration.
            m->media().runtimes.insert(asset.id, probed->runtime);
        }
        p.assets.append(asset);
        Clip clip(p.videoTracks[0].id, ClipKind::video, 0, length);
        clip.assetID = asset.id;
        p.clips.append(clip);
        return p;
    }
    PlaybackEngine &engine() { return m->engine(); }
    std::optional<Seek> lastSeek() {
        // Empty before any seek, so comparisons with a Seek fail rather than read past the list.
        return engine().seeks().isEmpty() ? std::nullopt
                                          : std::optional(engine().seeks().constLast());
    }

    EditorFixture f;
    std::unique_ptr<EditorModel> m;
};

} // namespace

TEST_F(Playback, SeekSnapsToTheFrameGridAndFloorsAtZero) {
    load(timeline(10));
    const struct {
        double to, playhead;
    } cases[] = {{-3, 0}, {1.02, 31.0 / 30.0}, {2, 2}, {4.49, 4.5}};
    for (const auto &c : cases) {
        m->seek(c.to);
        EXPECT_DOUBLE_EQ(m->playhead(), c.playhead) << c.to;
        EXPECT_EQ(lastSeek(), (Seek{m->playhead(), true})) << c.to;
    }
}

TEST_F(Playback, SeekStopsPlaybackEndsSkimmingAndCancelsTheSettle) {
    load(timeline(10));
    m->skim(3);
    ASSERT_TRUE(m->skimTime());
    ASSERT_NE(m->settleWork(), 0u);
    m->seek(5);
    EXPECT_FALSE(m->skimTime());
    EXPECT_EQ(m->settleWork(), 0u);

    m->play();
    ASSERT_TRUE(m->isPlaying());
    const int cancels = engine().scrubCancels();
    m->seek(1);
    EXPECT_FALSE(m->isPlaying());
    EXPECT_FALSE(engine().isPlaying());
    // Stopping playback by a seek also cancels the engine's scrub exactly once.
    EXPECT_EQ(engine().scrubCancels(), cancels + 1);
    EXPECT_DOUBLE_EQ(m->playhead(), 1);
}

TEST_F(Playback, NonFiniteSeekIsIgnored) {
    load(timeline(10));
    m->seek(2);
    const auto seeks = engine().seeks().size();
    // NaN and infinity change neither the playhead nor the engine's seeks.
    m->seek(std::numeric_limits<double>::quiet_NaN());
    m->seek(std::numeric_limits<double>::infinity());
    m->scrub(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(m->playhead(), 2);
    EXPECT_EQ(engine().seeks().size(), seeks);
}

TEST_F(Playback, ScrubWhilePlayingStopsAndSettlesAfterTheLastStep) {
    load(filmed(10));
    m->play();
    m->scrub(2.01);
    EXPECT_FALSE(m->isPlaying());
    // 2.01 is 60.3 frames, so the scrub lands on 2.0 and seeks there at once with the flag false.
    EXPECT_DOUBLE_EQ(m->playhead(), 2);
    EXPECT_EQ(lastSeek(), (Seek{2, false}));

    f.loop.advance(0.05);
    m->scrub(2.5);
    const auto seeks = engine().seeks().size();
    f.loop.advance(0.08);
    // The settle comes about 90 ms after the last request: 80 ms after the second scrub nothing,
    // by 100 ms one seek to 2.5.
    EXPECT_EQ(engine().seeks().size(), seeks) << "the first step's settle was replaced";
    f.loop.advance(0.02);
    ASSERT_EQ(engine().seeks().size(), seeks + 1);
    EXPECT_EQ(lastSeek(), (Seek{2.5, false}));
}

TEST_F(Playback, ScrubServedByTheCachePrimesSoundInsteadOfSeeking) {
    load(timeline(10));
    engine().serveScrubFrames(true);
    const auto seeks = engine().seeks().size();
    m->scrub(1);
    EXPECT_EQ(engine().seeks().size(), seeks);
    // When the engine serves scrub frames itself, the scrub primes sound at the time instead of
    // seeking.
    EXPECT_EQ(engine().primed(), std::make_pair(1.0, 0.035));
}

TEST_F(Playback, PlayRestartsAtTheRangeStartByTheRestartRule) {
    const double lastFrame = 10 - 1.0 / 30;
    const struct {
        const char *name;
        double playhead;
        bool loop;
        bool range; // marked 2...4
        // Restart rule traced at 30 fps: the last frame is 10 - 1/30 ≈ 9.967, so at or past it
        // play starts over at the range start (0, or 2 when marked), while 9.9 is earlier and
        // plays on. With loop on, a playhead before the range or within a frame of its end (3.97
        // is 0.03 from 4, under 1/30) starts at 2. Without loop a marked range does not move the
        // start.
        double start;
    } cases[] = {
        {"last frame of the timeline", lastFrame, false, false, 0},
        {"past the end", 10, false, false, 0},
        {"just before the last frame", 9.9, false, false, 9.9},
        {"last frame, marked range", lastFrame, false, true, 2},
        {"looping, before the range", 1, true, true, 2},
        {"looping, within a frame of the range end", 3.97, true, true, 2},
        {"looping, inside the range", 3, true, true, 3},
        {"not looping, before the range", 1, false, true, 1},
    };
    for (const auto &c : cases) {
        load(c.range ? withRange(timeline(10), 2, 4) : timeline(10));
        m->setLoop(c.loop);
        m->setPlayhead(c.playhead);
        m->play();
        EXPECT_TRUE(m->isPlaying()) << c.name;
        EXPECT_DOUBLE_EQ(m->playhead(), c.start) << c.name;
        EXPECT_DOUBLE_EQ(engine().currentTime(), c.start) << c.name;
        // The engine holds a loop span only while looping; it is the marked range in every looping
        // case here.
        const Span span = c.loop ? Span({2.0, 4.0}) : std::nullopt;
        EXPECT_EQ(engine().loopSpan(), span) << c.name;
        m->pause();
    }
}

TEST_F(Playback, PlayStartsWhereTheMouseSkimsUnlessTheSettingIsFalse) {
    const struct {
        const char *name;
        QVariant stored;
        // Only a stored false turns the rule off; the string "no" is not read as a flag, so the
        // default true holds.
        double start;
    } cases[] = {
        {"unset", QVariant(), 7},
        {"true", QVariant(true), 7},
        {"not a flag", QVariant(QStringLiteral("no")), 7},
        {"false", QVariant(false), 1},
    };
    load(timeline(10));
    for (const auto &c : cases) {
        if (c.stored.isValid())
            UserDefaults::setValue(EditorModel::playFromSkimmerKey, c.stored);
        else
            UserDefaults::remove(EditorModel::playFromSkimmerKey);
        m->seek(1);
        m->skim(7);
        m->play();
        EXPECT_DOUBLE_EQ(m->playhead(), c.start) << c.name;
        // Play ends skimming in every case, whichever start it took.
        EXPECT_FALSE(m->skimTime()) << c.name;
        m->pause();
    }
}

TEST_F(Playback, PlayWithNothingToPlayChangesNothing) {
    load(timeline(0));
    m->play();
    EXPECT_FALSE(m->isPlaying());

    // A project the engine has not loaded yet, with no rebuild asked for.
    m->setProject(timeline(10));
    m->play();
    EXPECT_FALSE(m->isPlaying());
    EXPECT_FALSE(engine().isPlaying());
}

TEST_F(Playback, PlayRunsAPendingRebuildOnceBeforeStarting) {
    load(timeline(10));
    const int loads = engine().loadCount();
    m->setProject(timeline(20));
    m->scheduleRebuild();
    m->play();
    // Play loads the pending project itself, once, and the queued rebuild then finds nothing left
    // to do.
    EXPECT_EQ(engine().loadCount(), loads + 1);
    EXPECT_DOUBLE_EQ(engine().duration(), 20);
    f.loop.advance(0.1);
    EXPECT_EQ(engine().loadCount(), loads + 1);
}

TEST_F(Playback, PlayWaitsForTheNextTickWhenTicksAreStale) {
    load(timeline(10));
    f.host.mainWindowVisible = true;
    m->play();
    EXPECT_TRUE(m->isPlaying());
    // With the main window visible and no recent tick, play marks the model playing but leaves
    // starting the engine to the next displayTick.
    EXPECT_TRUE(m->startOnTick());
    EXPECT_FALSE(engine().isPlaying());
    m->displayTick();
    EXPECT_FALSE(m->startOnTick());
    EXPECT_TRUE(engine().isPlaying());
    m->pause();

    // Ticks are current: the engine starts at once.
    f.loop.advance(0.05);
    m->play();
    EXPECT_FALSE(m->startOnTick());
    EXPECT_TRUE(engine().isPlaying());
}

TEST_F(Playback, SeekWhileWaitingForATickStartsNothingOnThatTick) {
    load(timeline(10));
    f.host.mainWindowVisible = true;
    m->play();
    m->seek(1);
    EXPECT_FALSE(m->isPlaying());
    // A seek while waiting stops playback; the waiting flag stays until the tick, which then
    // clears it without starting the engine.
    EXPECT_TRUE(m->startOnTick());
    m->displayTick();
    EXPECT_FALSE(m->startOnTick());
    EXPECT_FALSE(engine().isPlaying());
}

TEST_F(Playback, PauseWhenNotPlayingChangesNothing) {
    load(timeline(10));
    m->setPlayhead(1.234);
    const auto seeks = engine().seeks().size();
    m->pause();
    EXPECT_DOUBLE_EQ(m->playhead(), 1.234);
    EXPECT_EQ(engine().seeks().size(), seeks);
}

TEST_F(Playback, PauseReseeksOnlyWhenTheShownFrameIsFarOrASeekRuns) {
    const struct {
        const char *name;
        double fps;
        double shownOffset;
        bool seeking;
        // The engine stops at 10.01, which snaps to 10 at both rates. At 30 fps a shown frame 0.04
        // s off is kept and 0.07 s off is reseeked; at 0.5 fps, 1.4 s off is kept and 1.6 s off is
        // reseeked. A pending engine seek always reseeks; a kept frame gets the sound primed at 10
        // instead.
        bool reseek;
    } cases[] = {
        {"shown frame close", 30, 0.04, false, false},
        {"shown frame two frames off", 30, 0.07, false, true},
        {"engine still seeking", 30, 0, true, true},
        {"0.5 fps, 1.4 s off", 0.5, 1.4, false, false},
        {"0.5 fps, 1.6 s off", 0.5, 1.6, false, true},
    };
    for (const auto &c : cases) {
        load(timeline(20, c.fps));
        m->seek(0);
        m->play();
        engine().advanceTo(10.01);
        engine().setShownTime(10 - c.shownOffset);
        engine().setSeeking(c.seeking);
        const auto seeks = engine().seeks().size();
        m->pause();
        // Cleared after the pause so the next case starts with an engine that is not seeking.
        engine().setSeeking(false);
        EXPECT_FALSE(m->isPlaying()) << c.name;
        EXPECT_DOUBLE_EQ(m->playhead(), 10) << c.name;
        EXPECT_FALSE(engine().loopSpan()) << c.name;
        EXPECT_EQ(engine().seeks().size(), seeks + (c.reseek ? 1 : 0)) << c.name;
        if (c.reseek)
            EXPECT_EQ(lastSeek(), (Seek{10, true})) << c.name;
        else
            EXPECT_EQ(engine().primed(), std::make_pair(10.0, 0.04)) << c.name;
    }
}

TEST_F(Playback, PauseReloadsTheSkimmingSoundWhenAudioScrubIsOn) {
    load(timeline(10));
    m->setAudioScrub(true);
    m->play();
    const int loads = m->scrubber().loadCount();
    m->pause();
    // Pausing with audio scrub on reloads the scrubber's sound exactly once.
    EXPECT_EQ(m->scrubber().loadCount(), loads + 1);
}

TEST_F(Playback, SkimClampsTheSnappedTimeToTheTimeline) {
    load(filmed(10));
    // -2 clamps to 0, 12 clamps to the 10 s end, and 1.02 snaps to 31/30. Each skim seeks with the
    // flag false.
    const struct { double to, skim; } cases[] = {{-2, 0}, {12, 10}, {1.02, 31.0 / 30.0}};
    for (const auto &c : cases) {
        // Skim is cleared first, so each case starts a fresh skim rather than moving within one.
        m->skim(std::nullopt);
        m->skim(c.to);
        ASSERT_TRUE(m->skimTime()) << c.to;
        EXPECT_DOUBLE_EQ(*m->skimTime(), c.skim) << c.to;
        EXPECT_EQ(lastSeek(), (Seek{*m->skimTime(), false})) << c.to;
    }
}

// Skimming does nothing on an empty timeline, with the setting off, or while playing.
TEST_F(Playback, SkimDoesNothingOnAnEmptyTimelineWhilePlayingOrWhenOff) {
    load(timeline(0));
    m->skim(2);
    EXPECT_FALSE(m->skimTime());

    load(timeline(10));
    m->setSkimming(false);
    m->skim(2);
    EXPECT_FALSE(m->skimTime());

    m->setSkimming(true);
    m->play();
    m->skim(2);
    EXPECT_FALSE(m->skimTime());
}

TEST_F(Playback, SkimWithinTheSameFrameDoesNothing) {
    load(timeline(10));
    m->skim(2);
    const auto seeks = engine().seeks().size();
    const TimerHandle settle = m->settleWork();
    // 2.001 is 60.03 frames, the same frame as 2.0, so neither a seek nor a new settle is made.
    m->skim(2.001);
    EXPECT_EQ(engine().seeks().size(), seeks);
    EXPECT_EQ(m->settleWork(), settle);
}

TEST_F(Playback, LeavingTheTimelineShowsThePlayheadFrameAgain) {
    load(timeline(10));
    m->seek(1);
    m->skim(3);
    m->skim(std::nullopt);
    EXPECT_FALSE(m->skimTime());
    // Leaving the timeline returns to the playhead's frame with the same seek a seek call sends.
    EXPECT_EQ(lastSeek(), (Seek{1, true}));
}

TEST_F(Playback, SkimmingSettlesOnTheSkimTime) {
    load(timeline(10));
    m->seek(1);
    m->skim(3);
    const auto seeks = engine().seeks().size();
    f.loop.advance(0.09);
    // 90 ms after the skim its settle has sent one seek to 3.0 with the flag false.
    ASSERT_EQ(engine().seeks().size(), seeks + 1);
    EXPECT_EQ(lastSeek(), (Seek{3, false}));
}

TEST_F(Playback, SkimmingSoundsOnlyWithAudioScrub) {
    load(timeline(10));
    m->skim(2);
    EXPECT_FALSE(m->scrubber().lastScrubTime());
    EXPECT_FALSE(m->lastScrubSound());

    m->setAudioScrub(true);
    m->skim(4);
    EXPECT_EQ(m->scrubber().lastScrubTime(), 4.0);
    // With audio scrub on, the skim records its sound with the time and the loop's media time.
    EXPECT_EQ(m->lastScrubSound(), (ScrubSound{4, f.loop.mediaTime()}));
}

TEST_F(Playback, ScrubSoundPlaysTheUnsnappedTimeOnlyWhenPausedWithAudioScrub) {
    load(timeline(10));
    m->scrubSound(1.2345);
    // With audio scrub off nothing sounds; with it on the time goes through unsnapped, and while
    // playing it is ignored.
    EXPECT_FALSE(m->scrubber().lastScrubTime());

    m->setAudioScrub(true);
    m->scrubSound(1.2345);
    EXPECT_EQ(m->scrubber().lastScrubTime(), 1.2345);
    EXPECT_EQ(m->lastScrubSound(), (ScrubSound{1.2345, f.loop.mediaTime()}));

    m->play();
    m->scrubSound(3);
    EXPECT_EQ(m->scrubber().lastScrubTime(), 1.2345);
}

TEST_F(Playback, TwoSettleRequestsGiveOneExactSeekAfterTheSecond) {
    load(timeline(10));
    m->seek(2);
    const auto seeks = engine().seeks().size();
    m->scheduleSettle();
    f.loop.advance(0.05);
    m->scheduleSettle();
    // The second request restarts the wait: 85 ms after it nothing has happened, by 95 ms one seek
    // to the playhead has.
    f.loop.advance(0.085);
    EXPECT_EQ(engine().seeks().size(), seeks);
    f.loop.advance(0.01);
    ASSERT_EQ(engine().seeks().size(), seeks + 1);
    EXPECT_EQ(lastSeek(), (Seek{2, false}));
}

TEST_F(Playback, SettleDoesNothingOncePlaybackRuns) {
    load(timeline(10));
    m->scheduleSettle();
    m->setIsPlaying(true);
    const auto seeks = engine().seeks().size();
    // A settle that comes due while playing sends no seek.
    f.loop.advance(0.2);
    EXPECT_EQ(engine().seeks().size(), seeks);
    m->setIsPlaying(false);
}

TEST_F(Playback, WorkThatComesDueAfterTheModelIsGoneDoesNothing) {
    load(timeline(10));
    m->scheduleSettle();
    m->setProject(timeline(5));
    m->scheduleRebuild();
    const TimerHandle settle = m->settleWork();
    ASSERT_TRUE(f.loop.isScheduled(settle));
    ASSERT_TRUE(m->rebuildPending());
    const QStringList files = filesUnder(f.dir.path());
    const long gate = PlaybackGate::activePlayers();
    // Destroying the model cancels its settle and rebuild and leaves no player, file or alert
    // behind.
    m.reset();
    EXPECT_FALSE(f.loop.isScheduled(settle)) << "the settle never comes due";
    f.loop.advance(1);
    EXPECT_EQ(f.loop.pendingCount(), 0u) << "nothing of the model is left to run";
    EXPECT_EQ(PlaybackGate::activePlayers(), gate);
    EXPECT_EQ(filesUnder(f.dir.path()), files);
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

TEST_F(Playback, ReachingTheEndLoopsOrStops) {
    const struct {
        const char *name;
        double length;
        bool loop;
        bool range; // marked 2...4
        bool playing;
        // At the end, a loop restarts at the range start (or 0) and keeps the engine playing;
        // without a loop playback stops at the end with no seek, and an empty timeline never
        // loops.
        double playhead;
    } cases[] = {
        {"loop with a marked range", 10, true, true, true, 2},
        {"loop without a range", 10, true, false, true, 0},
        {"no loop", 10, false, true, false, 10},
        {"loop on an empty timeline", 0, true, false, false, 0},
    };
    for (const auto &c : cases) {
        load(c.range ? withRange(timeline(c.length), 2, 4) : timeline(c.length));
        m->setLoop(c.loop);
        m->setPlayhead(3);
        m->setIsPlaying(true);
        const auto seeks = engine().seeks().size();
        ASSERT_TRUE(engine().onEnded);
        engine().onEnded();
        EXPECT_EQ(m->isPlaying(), c.playing) << c.name;
        EXPECT_DOUBLE_EQ(m->playhead(), c.playhead) << c.name;
        if (c.playing) {
            EXPECT_EQ(lastSeek(), (Seek{c.playhead, true})) << c.name;
            EXPECT_TRUE(engine().isPlaying()) << c.name;
        } else {
            EXPECT_EQ(engine().seeks().size(), seeks) << c.name;
        }
        m->pause();
    }
}

TEST_F(Playback, PlayRangeIsTheMarkedRangeOrTheWholeTimeline) {
    load(timeline(10));
    // With no marks the play range is the whole 10 s timeline.
    EXPECT_EQ(m->playRange(), std::make_pair(0.0, 10.0));
    load(withRange(timeline(10), 2, 4));
    EXPECT_EQ(m->playRange(), std::make_pair(2.0, 4.0));
}

TEST_F(Playback, StepBackAtZeroStaysAtZero) {
    load(timeline(10));
    // Stepping back from 0 clamps at 0; three frames forward at 30 fps is 0.1 s.
    m->step(-1);
    EXPECT_DOUBLE_EQ(m->playhead(), 0);
    m->step(3);
    EXPECT_DOUBLE_EQ(m->playhead(), 0.1);
}

TEST_F(Playback, JumpToEditSkipsStopsWithinHalfAFrame) {
    Project p = timeline(2);
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 2, 3));
    load(p);
    const struct {
        double from;
        bool forward;
        double to;
    } cases[] = {
        {2, true, 5}, {2 - 0.4 / 30, true, 5}, {2 - 0.6 / 30, true, 2}, {2, false, 0},
        {5, true, 5}, {0, false, 0},
    };
    for (const auto &c : cases) {
        m->setPlayhead(c.from);
        m->jumpToEdit(c.forward);
        EXPECT_DOUBLE_EQ(m->playhead(), c.to) << c.from << (c.forward ? " forward" : " back");
    }
}

TEST_F(Playback, PreviewSeekIsExactOnlyWhenThePlayheadStays) {
    load(filmed(10));
    m->seek(2);
    m->previewSeek(2);
    EXPECT_EQ(lastSeek(), (Seek{2, false}));
    m->previewSeek(3);
    // Previewing the playhead's own time seeks with false, while a new time moves the playhead and
    // seeks with true.
    EXPECT_EQ(lastSeek(), (Seek{3, true}));

    engine().serveScrubFrames(true);
    const auto seeks = engine().seeks().size();
    m->previewSeek(4);
    // When the engine serves the frame itself no seek is sent, but the playhead still moves to 4.
    EXPECT_EQ(engine().seeks().size(), seeks);
    EXPECT_DOUBLE_EQ(m->playhead(), 4);
}

TEST_F(Playback, PreviewSeekLoadsAPendingRebuildFirst) {
    load(timeline(10));
    m->setProject(timeline(20));
    m->scheduleRebuild();
    m->previewSeek(15);
    // The pending project is loaded before the preview, so a 15 s time past the old 10 s end is
    // reachable.
    EXPECT_DOUBLE_EQ(engine().duration(), 20);
    EXPECT_FALSE(m->rebuildPending());
}

TEST_F(Playback, PreviewSeekWhilePlayingOnlyEndsSkimming) {
    load(timeline(10));
    m->play();
    m->setSkimTime(4);
    m->previewSeek(6);
    EXPECT_FALSE(m->skimTime());
    EXPECT_TRUE(m->isPlaying());
    // While playing, preview only ends skimming; the playhead stays at 0.
    EXPECT_DOUBLE_EQ(m->playhead(), 0);
}

TEST_F(Playback, ExactSeekEndsOnAnExactSeek) {
    load(timeline(10));
    m->exactSeek(3);
    EXPECT_EQ(lastSeek(), (Seek{3, false}));
    engine().serveScrubFrames(true);
    m->exactSeek(4);
    // exactSeek sends a seek with false even when the engine serves scrub frames.
    EXPECT_EQ(lastSeek(), (Seek{4, false}));
}

TEST_F(Playback, TogglePlaySwitchesBetweenPlayAndPause) {
    load(timeline(10));
    m->togglePlay();
    EXPECT_TRUE(m->isPlaying());
    m->togglePlay();
    EXPECT_FALSE(m->isPlaying());
}

// ---- Rebuild scheduling

TEST_F(Playback, TenRequestsInAMillisecondStartOneRebuild) {
    load(timeline(10));
    const int loads = engine().loadCount();
    for (int i = 0; i < 10; ++i) {
        m->setProject(timeline(10 + i));
        m->scheduleRebuild();
        f.loop.advance(0.0001);
    }
    f.loop.advance(0.1);
    EXPECT_EQ(engine().loadCount(), loads + 1);
    // Ten requests 0.1 ms apart give one rebuild, and it loads the tenth project (10 + 9 = 19 s).
    EXPECT_DOUBLE_EQ(engine().duration(), 19) << "the rebuild sees the latest project";
}

TEST_F(Playback, RequestsWaitThirtyMillisecondsFromTheLastRebuildStart) {
    load(timeline(10));
    f.loop.advance(0.1);
    m->scheduleRebuild();
    f.loop.runPending();
    const int loads = engine().loadCount();
    ASSERT_DOUBLE_EQ(m->lastRebuild(), f.loop.mediaTime());

    f.loop.advance(0.01);
    m->scheduleRebuild();
    f.loop.advance(0.0195);
    // The request came 10 ms after a rebuild started: 29.5 ms after that start nothing has run, by
    // 30.5 ms the rebuild has.
    EXPECT_EQ(engine().loadCount(), loads);
    f.loop.advance(0.001);
    EXPECT_EQ(engine().loadCount(), loads + 1);

    f.loop.advance(0.05);
    m->scheduleRebuild();
    // 60 ms after the last start the wait is over, so the request runs on the next pass of the
    // loop.
    f.loop.runPending();
    EXPECT_EQ(engine().loadCount(), loads + 2);
}

TEST_F(Playback, SuspendedRebuildsResumeWithOneRebuild) {
    load(timeline(10));
    const int loads = engine().loadCount();
    m->setRebuildSuspended(true);
    m->scheduleRebuild();
    // While suspended a request is neither pending nor run.
    EXPECT_FALSE(m->rebuildPending());
    f.loop.advance(0.1);
    EXPECT_EQ(engine().loadCount(), loads);
    m->setRebuildSuspended(false);
    f.loop.advance(0.1);
    EXPECT_EQ(engine().loadCount(), loads + 1);

    // Also without a request during the suspension, and when it was not suspended.
    m->setRebuildSuspended(false);
    EXPECT_TRUE(m->rebuildPending());
    f.loop.advance(0.1);
    EXPECT_EQ(engine().loadCount(), loads + 2);
}

TEST_F(Playback, SuspensionDoesNotStopARebuildAlreadyQueued) {
    load(timeline(10));
    const int loads = engine().loadCount();
    m->scheduleRebuild();
    m->setRebuildSuspended(true);
    f.loop.advance(0.1);
    // Suspending after a request was queued does not cancel it.
    EXPECT_EQ(engine().loadCount(), loads + 1);
}

TEST_F(Playback, RebuildThatLeavesNoItemStopsPlayback) {
    load(timeline(10));
    m->play();
    load(timeline(0));
    // A rebuild to an empty timeline stops playback and releases the playback gate.
    EXPECT_FALSE(m->isPlaying());
    EXPECT_FALSE(m->gateActive());
}

TEST_F(Playback, PerformRebuildWithNothingPendingLeavesTheEngineAlone) {
    load(timeline(10));
    const int loads = engine().loadCount();
    // The direct call loads nothing when no rebuild is pending.
    m->performRebuild(true);
    EXPECT_EQ(engine().loadCount(), loads);
}

TEST_F(Playback, RebuildReloadsTheSkimmingSoundOnlyWhenPaused) {
    load(timeline(10));
    m->setAudioScrub(true);
    int sounds = m->scrubber().loadCount();
    load(timeline(11));
    EXPECT_EQ(m->scrubber().loadCount(), ++sounds);
    m->play();
    load(timeline(12));
    // While playing a rebuild leaves the scrubber's sound alone; paused it reloads it.
    EXPECT_EQ(m->scrubber().loadCount(), sounds);
}

// ---- Display tick

TEST_F(Playback, TickFollowsTheEngineButNeverPastItsDuration) {
    load(timeline(10));
    m->play();
    engine().advanceTo(3.5);
    m->displayTick();
    EXPECT_DOUBLE_EQ(m->playhead(), 3.5);
    engine().advanceTo(12);
    m->displayTick();
    // An engine time past the 10 s duration is clamped for the playhead, and playback goes on.
    EXPECT_DOUBLE_EQ(m->playhead(), 10);
    EXPECT_TRUE(m->isPlaying());
    EXPECT_FALSE(engine().loopSpan());
}

TEST_F(Playback, LoopWrapsOneFrameBeforeTheRangeEndWhenTheEngineDoesNot) {
    load(withRange(timeline(10), 2, 5));
    m->setLoop(true);
    m->play();
    EXPECT_DOUBLE_EQ(m->playhead(), 2);
    engine().advanceTo(4.96);
    m->displayTick();
    EXPECT_DOUBLE_EQ(m->playhead(), 4.96);
    EXPECT_EQ(engine().loopSpan(), Span({2.0, 5.0}));
    // The range end is 5 and a frame is 1/30 ≈ 0.033 s: 4.96 is 0.04 short and plays on, 4.97 is
    // 0.03 short, so the tick seeks to 2 with false and keeps playing.
    engine().advanceTo(4.97);
    m->displayTick();
    EXPECT_DOUBLE_EQ(m->playhead(), 2);
    EXPECT_EQ(lastSeek(), (Seek{2, false}));
    EXPECT_TRUE(engine().isPlaying());
    EXPECT_EQ(engine().loopSpan(), Span({2.0, 5.0}));
}

TEST_F(Playback, LoopWithoutARangeSpansTheTimeline) {
    load(timeline(10));
    m->setLoop(true);
    m->play();
    engine().advanceTo(9.97);
    m->displayTick();
    EXPECT_EQ(engine().loopSpan(), Span({0.0, 10.0}));
    // With no marks the span is 0 to 10, and 9.97 is within a frame of the end, so the tick wraps
    // to 0.
    EXPECT_DOUBLE_EQ(m->playhead(), 0);
}

TEST_F(Playback, LoopOnAnEmptyTimelineSetsNoSpanAndNeverWraps) {
    load(timeline(0));
    m->setLoop(true);
    m->setIsPlaying(true);
    const auto seeks = engine().seeks().size();
    m->displayTick();
    // An empty timeline gets no span and the tick seeks nothing.
    EXPECT_FALSE(engine().loopSpan());
    EXPECT_EQ(engine().seeks().size(), seeks);
    m->setIsPlaying(false);
}

TEST_F(Playback, EngineWrapReadsTheRangeStart) {
    load(withRange(timeline(10), 2, 5));
    m->setLoop(true);
    engine().setSpareReady(true);
    m->play();
    engine().advanceTo(4.99);
    engine().markWrapped();
    const auto seeks = engine().seeks().size();
    m->displayTick();
    EXPECT_DOUBLE_EQ(m->playhead(), 2);
    // When the engine reports its own wrap, the tick reads the range start without seeking.
    EXPECT_EQ(engine().seeks().size(), seeks) << "the engine wrapped by itself";
}

TEST_F(Playback, FirstTickAfterPlaybackStopsClearsTheLoopSpan) {
    load(timeline(10));
    m->setLoop(true);
    m->play();
    m->displayTick();
    m->seek(1);
    ASSERT_TRUE(engine().loopSpan());
    m->displayTick();
    // The loop span survives the seek that stops playback and is cleared on the first tick after
    // it.
    EXPECT_FALSE(engine().loopSpan());
}

TEST_F(Playback, TickUpdatesTheClockAndRunsHandlersInOrder) {
    load(timeline(10));
    QStringList order;
    m->tickHandlers().append([&] { order << "first"; });
    m->tickHandlers().append([&] { order << "second"; });
    m->setPlayhead(1.5);
    m->displayTick();
    // 1.5 s at 30 fps is frame 45; handlers run in the order they were appended.
    EXPECT_EQ(m->clock().frame(), 45);
    EXPECT_EQ(order, (QStringList{"first", "second"}));
    EXPECT_DOUBLE_EQ(m->lastTick(), f.loop.mediaTime());
}

TEST_F(Playback, MetersFollowARecentSkimmingSound) {
    load(timeline(10));
    m->seek(1);
    m->setAudioScrub(true);
    m->scrubSound(4);
    f.loop.advance(0.1);
    m->displayTick();
    EXPECT_TRUE(m->meters().lastPlaying());
    // 100 ms after the skimming sound the meters still follow it at 4; 200 ms after, they show the
    // paused playhead at 1.
    EXPECT_DOUBLE_EQ(m->meters().lastTime(), 4);
    f.loop.advance(0.1);
    m->displayTick();
    EXPECT_FALSE(m->meters().lastPlaying());
    EXPECT_DOUBLE_EQ(m->meters().lastTime(), 1);
}

// ---- Launch report helpers

// The report lines of the launch scenarios' checks.
namespace {

// Shortest text that reads back as the same double, always with a decimal point or an
// exponent ("2.0", "0.25", "1e+16").
QString roundTripText(double v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    const double mag = std::abs(v);
    // Plain form covers 0 and magnitudes from 1e-4 up to 2^53 (9007199254740992), below which
    // doubles hold every integer; outside that range scientific form is used.
    const bool plain = mag == 0 || (mag >= 1e-4 && mag < 9007199254740992.0);
    // to_chars with a format but no precision gives the shortest text that reads back to the same
    // double.
    const auto res = std::to_chars(
        buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    // Fixed form prints 2.0 as "2", so ".0" is added; scientific text keeps its exponent as is,
    // such as "1e+16".
    if (plain && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

// Per time, the largest gap (ms) among samples (time, gap seconds) less than 0.5 s away.
QStringList longestGapsNear(const QList<double> &times,
                            const QList<std::pair<double, double>> &samples) {
    QStringList out;
    for (const double t : times) {
        // Each time starts at 0, so a time with no sample nearby reports "0 ms".
        double longest = 0;
        for (const auto &[at, gap] : samples)
            if (std::abs(at - t) < 0.5)
                longest = std::max(longest, gap);
        // %.0f rounds the milliseconds to a whole number.
        out << QString::asprintf("%.0f ms", longest * 1000.0);
    }
    return out;
}

QStringList labelledValues(const QList<std::pair<QString, double>> &entries) {
    QStringList out;
    for (const auto &[label, value] : entries)
        out << label + u' ' + roundTripText(value);
    return out;
}

QStringList labelledSpans(const QList<std::tuple<double, double, QString>> &spans) {
    QStringList out;
    for (const auto &[from, to, label] : spans)
        out << QString::asprintf("%.2f-%.2f ", from, to) + label;
    return out;
}

QList<QUuid> clipLinks(const QList<Clip> &clips) {
    QList<QUuid> links;
    // Clips without a link are skipped; linked ones keep their order and repeats.
    for (const Clip &c : clips)
        if (c.linkID)
            links << *c.linkID;
    return links;
}

// Mean red, green, blue of a 4-byte blue-green-red-alpha picture, sampling every 8th
// pixel of every 8th row; empty when there is nothing to read.
QList<double> meanFrameColour(const uchar *bgra, int width, int height, qsizetype bytesPerRow) {
    // Rows shorter than width * 4 bytes are refused, as are a null picture and a non-positive
    // size, which also keeps count above zero below.
    if (!bgra || width <= 0 || height <= 0 || bytesPerRow < qsizetype(width) * 4)
        return {};
    double blue = 0, green = 0, red = 0;
    qint64 count = 0;
    // Rows are located by bytesPerRow, so padding at the end of each row is never read.
    for (int y = 0; y < height; y += 8) {
        const uchar *row = bgra + qsizetype(y) * bytesPerRow;
        for (int x = 0; x < width; x += 8) {
            const uchar *px = row + qsizetype(x) * 4;
            blue += px[0];
            green += px[1];
            red += px[2];
            ++count;
        }
    }
    // Bytes come in blue, green, red order but the result is red, green, blue; alpha is ignored.
    return {red / double(count), green / double(count), blue / double(count)};
}

} // namespace

TEST(LaunchReport, LongestGapNearEachTime) {
    const QList<std::pair<double, double>> samples{
        {0.8, 0.030}, {1.4, 0.045}, {1.5, 0.5}, {1.6, 0.2}, {9, 1}};
    EXPECT_EQ(longestGapsNear({1.0, 5.0}, samples), (QStringList{"45 ms", "0 ms"}));
}

TEST(LaunchReport, LabelledValuesUseTheShortestRoundTripForm) {
    EXPECT_EQ(labelledValues({{"a", 2.0}, {"b", 0.25}, {"c", 0.1}, {"d", -3.5}, {"e", 1e16}}),
              (QStringList{"a 2.0", "b 0.25", "c 0.1", "d -3.5", "e 1e+16"}));
}

TEST(LaunchReport, LabelledSpansAndClipLinks) {
    EXPECT_EQ(labelledSpans({{0.5, 12.0, QStringLiteral("intro")}}),
              (QStringList{"0.50-12.00 intro"}));
    const QUuid link = QUuid::createUuid();
    Clip a, b, c;
    a.linkID = link;
    c.linkID = link;
    EXPECT_EQ(clipLinks({a, b, c}), (QList<QUuid>{link, link}));
}

TEST(LaunchReport, MeanColourSamplesEveryEighthPixelOfEveryEighthRow) {
    const int width = 16, height = 16;
    // Each row carries 8 padding bytes beyond its 64 pixel bytes, so reading by width * 4 instead
    // of the stride would land on the wrong pixels.
    const qsizetype stride = width * 4 + 8; // padded rows
    QByteArray pixels(stride * height, char(255));
    auto put = [&](int x, int y, uchar b, uchar g, uchar r) {
        uchar *px = reinterpret_cast<uchar *>(pixels.data()) + y * stride + x * 4;
        px[0] = b;
        px[1] = g;
        px[2] = r;
    };
    put(0, 0, 0, 0, 40);
    put(8, 0, 0, 20, 40);
    put(0, 8, 100, 40, 0);
    put(8, 8, 100, 100, 0);
    const auto mean =
        meanFrameColour(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride);
    // The sampled pixels are (0,0), (8,0), (0,8) and (8,8): red (40+40+0+0)/4 = 20, green
    // (0+20+40+100)/4 = 40, blue (0+0+100+100)/4 = 50.
    EXPECT_EQ(mean, (QList<double>{20, 40, 50}));
    EXPECT_TRUE(meanFrameColour(nullptr, width, height, stride).isEmpty());
    EXPECT_TRUE(meanFrameColour(reinterpret_cast<const uchar *>(pixels.constData()), 0, 0, stride)
                    .isEmpty());
}
