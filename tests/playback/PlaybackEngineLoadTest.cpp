/*
 * Checks which parts of the playback engine a load rebuilds and which it keeps, depending on what
 * changed between one project and the next. The probe reads the engine's private counters for
 * picture and sound builds, its seek serial, its item and its per-track lane configs. Each test
 * settles a first load by pumping the manual main loop until no seek runs, then loads again and
 * compares. The fixture adds projects that differ only in a solid's colour, and audio clips whose
 * media it registers in the project.
 */
#include "playback/PlaybackEngine.h"
#include "playback/RebuildKeys.h"

#include "PlaybackEngineProbe.h"

#include <gtest/gtest.h>

using namespace enginecore;

namespace {

// Adds project builders to the shared engine fixture; the picture project and the solid's id are
// kept per test, so repeated builds match in everything but what the caller changes.
class PlaybackEngineLoad : public EngineTest {
  protected:
    // The test picture with a solid over its second half on the second video track.
    Project withSolid(RGBA colour) {
        // The picture project is built once and copied, so every call shares its asset and clip
        // ids; a fresh build each time would change the structure, not just the colour.
        if (!m_picture)
            m_picture = pictureProject(6);
        Project project = *m_picture;
        Clip solid(project.videoTracks[1].id, ClipKind::solid, 3, 3);
        // A fixed id keeps the solid the same clip across calls, so the colour stays the only
        // difference between two projects.
        solid.id = m_solidID;
        solid.color = colour;
        project.clips.append(solid);
        return project;
    }

    // Registers the tone as an asset of the project but leaves appending the returned clip to the
    // caller.
    Clip audioClip(Project &project, int track, const QString &path, double start, double seconds) {
        Clip clip(project.audioTracks[track].id, ClipKind::audio, start, seconds);
        clip.assetID = addMedia(project, path, MediaKind::audio);
        return clip;
    }

  private:
    std::optional<Project> m_picture;
    QUuid m_solidID = QUuid::createUuid();
};

} // namespace

TEST_F(PlaybackEngineLoad, SameProjectTwiceBuildsNothing) {
    Project project = pictureProject(4);
    project.clips.append(audioClip(project, 0, toneMedia(48000, 4), 0, 4));
    ASSERT_TRUE(loadAndSettle(project));
    const std::shared_ptr<PlayerItem> item = Probe::item(*engine);
    ASSERT_TRUE(item);
    EXPECT_TRUE(engine->hasAudio());
    EXPECT_EQ(Probe::pictureBuilds(*engine), 1);
    EXPECT_EQ(Probe::soundBuilds(*engine), 1);

    // Even with refresh asked for, an identical project starts no build and no seek.
    engine->load(project, media, true, 1.0);
    EXPECT_EQ(Probe::pictureBuilds(*engine), 1);
    EXPECT_EQ(Probe::soundBuilds(*engine), 1);
    EXPECT_EQ(Probe::item(*engine), item);
    EXPECT_FALSE(engine->isSeeking()) << "an unchanged load leaves the picture alone";
}

// Each case swaps the solid from red to blue; refresh decides only whether the engine also seeks
// to the given time.
TEST_F(PlaybackEngineLoad, ColourOnlyChangeKeepsTheItemAndSwapsItsLook) {
    const struct {
        bool refresh;
        bool reseeks;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refresh ? "refresh" : "no refresh");
        ASSERT_TRUE(loadAndSettle(withSolid({1, 0, 0, 1})));
        const std::shared_ptr<PlayerItem> item = Probe::item(*engine);
        const auto signature = engine->signature();
        const auto look = item->videoComposition().instructions;
        const int builds = Probe::pictureBuilds(*engine);
        const quint64 seeks = Probe::seekSerial(*engine);

        engine->load(withSolid({0, 0, 1, 1}), media, c.refresh, 2.0);
        // One more picture build but the same item and signature: a colour change reaches only the
        // video composition's instructions.
        EXPECT_EQ(Probe::pictureBuilds(*engine), builds + 1);
        EXPECT_EQ(Probe::item(*engine), item);
        EXPECT_EQ(engine->signature(), signature);
        EXPECT_NE(item->videoComposition().instructions, look) << "the new look is given";
        // With refresh the seek serial rises by one and the target becomes 2.0; without it the
        // serial is unchanged.
        EXPECT_EQ(Probe::seekSerial(*engine), seeks + (c.reseeks ? 1 : 0));
        if (c.reseeks) {
            EXPECT_DOUBLE_EQ(engine->targetTime(), 2.0);
        }
        // The seek must settle before the reset load so the next row starts from a quiet engine.
        ASSERT_TRUE(pump([&] { return !engine->isSeeking(); }));
        // A project with another structure starts the next row from a fresh item.
        engine->load(Project(), media, false, 0);
    }
}

TEST_F(PlaybackEngineLoad, ProjectWithNoClipsEmptiesPictureAndSound) {
    Project project = pictureProject(4);
    project.clips.append(audioClip(project, 0, toneMedia(48000, 4), 0, 4));
    ASSERT_TRUE(loadAndSettle(project));
    ASSERT_TRUE(engine->hasAudio());

    // An empty project tears down the item, both rebuild keys, the signature, the instruction, the
    // duration and the sound.
    engine->load(Project(), media, false, 0);
    EXPECT_TRUE(engine->hasNoItem());
    EXPECT_FALSE(Probe::audioKey(*engine));
    EXPECT_FALSE(Probe::videoKey(*engine));
    EXPECT_FALSE(engine->signature());
    EXPECT_FALSE(engine->instruction());
    EXPECT_EQ(engine->duration(), 0);
    EXPECT_FALSE(engine->hasAudio());
    EXPECT_FALSE(engine->isSeeking());

    // Loading it again rebuilds both.
    ASSERT_TRUE(loadAndSettle(project));
    EXPECT_FALSE(engine->hasNoItem());
    // Exactly two sound builds over the three loads, so the empty load in between built no sound.
    EXPECT_EQ(Probe::soundBuilds(*engine), 2);
}

TEST_F(PlaybackEngineLoad, LanesTakeTheRateOfMostClipTimeAndTheirSpectralNeed) {
    Project project;
    // Adds audio tracks until there are six, so that tracks 0 to 5 exist.
    while (project.audioTracks.size() < 6)
        project.audioTracks.append(Track(TrackKind::audio));
    // Track 0: 10 s at 44100 Hz against 4 s at 22050 Hz.
    project.clips.append(audioClip(project, 0, toneMedia(44100, 10), 0, 10));
    project.clips.append(audioClip(project, 0, toneMedia(22050, 4), 10, 4));
    // Track 1: only media below 8000 Hz.
    project.clips.append(audioClip(project, 1, toneMedia(4000, 4), 0, 4));
    // Track 2 stays empty.
    // Tracks 3 to 5: speeds a hair off 1, clearly off 1, and a ramp at speed 1.
    Clip hair = audioClip(project, 3, toneMedia(48000, 4), 0, 2);
    // 5e-7 off speed 1 must not ask for spectral work, while 2e-6 on the next track must; the
    // table below expects exactly that split.
    hair.speed = 1 + 5e-7;
    Clip fast = audioClip(project, 4, toneMedia(48000, 4), 0, 2);
    fast.speed = 1 + 2e-6;
    Clip ramped = audioClip(project, 5, toneMedia(48000, 4), 0, 2);
    // The speed stays 1, yet the ramp alone makes this lane spectral.
    ramped.ramp = SpeedRamp{0, 0.3, 0.7, 1, 0.5, 0.5};
    for (const Clip &clip : {hair, fast, ramped})
        project.clips.append(clip);
    // A transition on a video clip, on another track, counts for every lane.
    Project withTransition = project;
    {
        // Two back-to-back 3 s video clips; the copy gets its own id and starts at 3 with a 0.5 s
        // dissolve in.
        const QUuid asset = addMedia(withTransition, pictureMedia(), MediaKind::video);
        Clip a(withTransition.videoTracks[0].id, ClipKind::video, 0, 3);
        a.assetID = asset;
        Clip b = a;
        b.id = QUuid::createUuid();
        b.start = 3;
        b.transitionIn = Transition{TransitionKind::dissolve, 0.5};
        withTransition.clips.append(a);
        withTransition.clips.append(b);
    }

    // Rates and needs are the same with and without the transition; only the lane signatures are
    // expected to differ.
    const struct {
        int track;
        double rate;
        bool spectral;
        bool hasTracks;
    } lanes[] = {
        {0, 44100, false, true}, {1, 48000, false, true}, {2, 48000, false, false},
        {3, 48000, false, true}, {4, 48000, true, true},  {5, 48000, true, true},
    };
    for (const bool transitions : {false, true}) {
        const Project &p = transitions ? withTransition : project;
        SCOPED_TRACE(transitions ? "with a transition" : "without transitions");
        // Loading an empty project first makes the next load build every lane afresh.
        engine->load(Project(), media, false, 0);
        engine->load(p, media, false, 0);
        const auto &configs = Probe::lanes(*engine);
        // One lane for each audio track, even the empty one, which has no tracks.
        ASSERT_EQ(configs.size(), 6);
        for (const auto &want : lanes) {
            SCOPED_TRACE("track " + std::to_string(want.track));
            const Track &track = p.audioTracks[want.track];
            ASSERT_TRUE(configs.contains(track.id));
            const AudioStream::LaneConfig lane = configs.value(track.id);
            EXPECT_EQ(lane.rate, want.rate);
            EXPECT_EQ(lane.needsSpectral, want.spectral);
            EXPECT_EQ(!lane.tracks.isEmpty(), want.hasTracks);
            EXPECT_FLOAT_EQ(lane.clipBoost, 1);
            QList<Clip> clips;
            for (const Clip &clip : p.clips)
                if (clip.kind == ClipKind::audio && clip.trackID == track.id)
                    clips.append(clip);
            // The signature must match the rebuild key made from the track's own audio clips and
            // the transition flag.
            EXPECT_EQ(lane.signature,
                      RebuildKeys::makeLaneKey(track, clips, p, media, transitions));
        }
    }
}

TEST_F(PlaybackEngineLoad, SoundRebuildWhilePausedPrimesShortlyAfter) {
    Project project = pictureProject(4);
    project.clips.append(audioClip(project, 0, toneMedia(48000, 4), 0, 4));
    engine->load(project, media, false, 1.5);
    // A paused load at 1.5 primes sound at 1.5 with 0.05 as the second value.
    EXPECT_EQ(engine->primed(), std::make_pair(1.5, 0.05));
    ASSERT_TRUE(pump([&] { return !engine->isSeeking(); }));
    ASSERT_TRUE(pump([&] { return engine->audio().isPrimed(1.5); }));

    // A silent project primes nothing.
    ASSERT_TRUE(loadAndSettle(Project()));
    // Had the silent load primed, this (0, 0) would be overwritten.
    engine->primeAudio(0, 0); // a marker: the next load must not replace it
    engine->load(pictureProject(4), media, false, 2.5);
    EXPECT_FALSE(engine->hasAudio());
    EXPECT_EQ(engine->primed(), std::make_pair(0.0, 0.0));
}

TEST_F(PlaybackEngineLoad, AudioOnlyProjectPlaysToItsEndOnce) {
    Project project;
    project.clips.append(audioClip(project, 0, toneMedia(48000, 1), 0, 1));
    int ended = 0;
    engine->onEnded = [&] { ++ended; };
    ASSERT_TRUE(loadAndSettle(project));
    ASSERT_TRUE(engine->hasAudio());
    ASSERT_FALSE(engine->hasNoItem());
    ASSERT_TRUE(pump([&] { return engine->audio().isPrimed(0); }));

    engine->play(0.0);
    EXPECT_TRUE(engine->isPlaying());
    // Drains queued sound work and the main loop before the clock moves, so playback starts from a
    // settled state.
    engine->audio().waitForQueue();
    loop.runPending();
    // Up to 3 s of clock for a 1 s clip.
    ASSERT_TRUE(runClock([&] { return ended > 0; }, 3));
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(engine->isPlaying());
    engine->audio().waitForQueue();
    EXPECT_FALSE(engine->audio().mediaTime(Probe::now(*engine)));
    // Another half second must not fire the end again.
    runClock([] { return false; }, 0.5);
    EXPECT_EQ(ended, 1);
}

TEST_F(PlaybackEngineLoad, EndOfTheSpareItemIsIgnored) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    int ended = 0;
    engine->onEnded = [&] { ++ended; };
    // Setting a loop span arms the spare player; the test waits for that.
    engine->setLoopSpan(std::make_pair(1.0, 2.0));
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    // The spare plays past its forward end while the main player stands.
    Probe::spare(*engine)->setRate(1);
    ASSERT_TRUE(runClock([&] { return Probe::spare(*engine)->rate() == 0; }, 3));
    loop.runPending();
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(engine->swapCount(), 0);
}
