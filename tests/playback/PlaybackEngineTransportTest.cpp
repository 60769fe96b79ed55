/*
 * Checks the engine's transport: how requested times are clamped or refused, how seeks are merged
 * and retried, how starts are scheduled on the host clock, and how picture and sound are kept
 * together. Seeks made during a running seek are held back, and only the last one is issued when
 * the running seek ends. Play, seek and pause set an afterSeek step that runs when the seek
 * settles. The fixture adds a project with a tone on the first audio track and a helper that plays
 * it past half a second.
 */
#include "playback/PlaybackEngine.h"

#include "PlaybackEngineProbe.h"

#include <gtest/gtest.h>

#include <limits>

using namespace enginecore;

namespace {

using AfterSeek = PlaybackEngine::AfterSeek;

class PlaybackEngineTransport : public EngineTest {
  protected:
    // Adds a tone clip that covers the whole length on the first audio track.
    Project soundProject(double seconds = 6) {
        Project project = pictureProject(seconds);
        Clip clip(project.audioTracks[0].id, ClipKind::audio, 0, seconds);
        clip.assetID = addMedia(project, toneMedia(48000, 8), MediaKind::audio);
        project.clips.append(clip);
        return project;
    }
    // Pumps the event loop until the engine has no seek in flight.
    bool settled() {
        return pump([&] { return !engine->isSeeking(); });
    }
    // Loads the sound project and plays it from the start until half a second has played.
    void playSoundPastHalfASecond() {
        ASSERT_TRUE(loadAndSettle(soundProject()));
        // Waits until sound is primed at 0, so playing does not wait for the audio device.
        ASSERT_TRUE(pump([&] { return engine->audio().isPrimed(0); }));
        engine->play(0.0);
        // Drains the audio queue and runs the loop's pending work before the clock is run.
        engine->audio().waitForQueue();
        loop.runPending();
        ASSERT_TRUE(runClock([&] { return engine->currentTime() > 0.5; }, 2));
    }
};

} // namespace

TEST_F(PlaybackEngineTransport, TimesAreClampedHalfAFrameBeforeTheEndAndNeverBelowZero) {
    const struct {
        double fps;
        double asked;
        double want;
    } cases[] = {
        {25, 12, 9.98},
        {25, -1, 0},
        {25, 4, 4},
        // A project without a rate counts as one frame per second, not as the end at 0.
        {0, 5, 5},
        {0, 12, 9.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("fps " + std::to_string(c.fps) + ", asked " + std::to_string(c.asked));
        // A time different from the asked one, so that each request below is a real move.
        const double elsewhere = c.asked == 1 ? 2 : 1;
        ASSERT_TRUE(loadAndSettle(pictureProject(10, c.fps)));
        engine->seek(c.asked, false);
        EXPECT_NEAR(engine->targetTime(), c.want, 1e-9) << "seek";
        ASSERT_TRUE(settled());
        EXPECT_NEAR(Probe::player(*engine)->currentTime(), c.want, 1e-9);

        engine->seek(elsewhere, false);
        ASSERT_TRUE(settled());
        // park, seek and play all clamp the same way.
        engine->park(c.asked);
        EXPECT_NEAR(engine->targetTime(), c.want, 1e-9) << "park";

        engine->seek(elsewhere, false);
        ASSERT_TRUE(settled());
        engine->play(c.asked);
        EXPECT_NEAR(engine->targetTime(), c.want, 1e-9) << "play";
        engine->pause();
        engine->load(Project(), media, false, 0);
    }
}

TEST_F(PlaybackEngineTransport, NonFiniteTimesAreIgnored) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    engine->seek(2, false);
    ASSERT_TRUE(settled());
    // Seek history and serial are snapshotted so that any issued seek would show up.
    const auto seeks = engine->seeks().size();
    const quint64 issued = Probe::seekSerial(*engine);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    engine->seek(nan, false);
    engine->seek(inf, true);
    engine->park(-inf);
    engine->refreshFrame(nan);
    engine->primeAudio(nan, 0.04);
    engine->setLoopSpan(std::make_pair(nan, 4.0));
    engine->setLoopSpan(std::make_pair(1.0, inf));
    engine->play(nan);
    EXPECT_EQ(engine->seeks().size(), seeks);
    EXPECT_EQ(Probe::seekSerial(*engine), issued);
    EXPECT_DOUBLE_EQ(engine->targetTime(), 2);
    // Both loop spans have a non-finite end point and are refused, so no loop is set.
    EXPECT_FALSE(engine->loopSpan());
    EXPECT_FALSE(engine->isPlaying());
}

TEST_F(PlaybackEngineTransport, RequestsDuringARunningSeekGiveOneMoreSeekToTheLast) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    const quint64 issued = Probe::seekSerial(*engine);
    engine->seek(1, false);
    engine->seek(2, false);
    engine->seek(3, false);
    engine->seek(4, false);
    // Only the first request is issued at once; 2 and 3 are dropped, and 4 waits.
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 1);
    EXPECT_TRUE(engine->isSeeking());
    // While seeking, the engine reports the latest requested time.
    EXPECT_DOUBLE_EQ(engine->currentTime(), 4) << "a seeking engine reports its target";
    ASSERT_TRUE(settled());
    // The held request for 4 is issued when the first seek settles, making two seeks in all.
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 2);
    EXPECT_DOUBLE_EQ(Probe::player(*engine)->currentTime(), 4);
    EXPECT_DOUBLE_EQ(engine->currentTime(), 4);
}

TEST_F(PlaybackEngineTransport, FastSeekFollowedByAnExactRequestIsIssuedAgainExactly) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    const quint64 issued = Probe::seekSerial(*engine);
    engine->seek(3, true);
    // Passing true makes a non-exact (fast) seek.
    EXPECT_FALSE(Probe::seekingExact(*engine));
    engine->seek(3, false);
    // The exact request for the same time is not issued during the fast seek; it is issued after
    // it, as an exact seek.
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 2);
    EXPECT_TRUE(Probe::seekingExact(*engine));
    EXPECT_DOUBLE_EQ(Probe::player(*engine)->currentTime(), 3);
}

TEST_F(PlaybackEngineTransport, UnfinishedSeekIsRetriedTwiceThenSettlesAndPrimes) {
    ASSERT_TRUE(loadAndSettle(soundProject()));
    engine->seek(2.5, false);
    const quint64 issued = Probe::seekSerial(*engine);
    // Completions the player would give if every seek were interrupted.
    Probe::completeSeek(*engine, 2.5, true, false);
    EXPECT_TRUE(engine->isSeeking());
    // Each unfinished completion reissues the seek, up to two retries.
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 1);
    Probe::completeSeek(*engine, 2.5, true, false);
    EXPECT_TRUE(engine->isSeeking());
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 2);
    Probe::completeSeek(*engine, 2.5, true, false);
    // A third unfinished completion ends the seek without another retry, and sound is primed at
    // its target.
    EXPECT_FALSE(engine->isSeeking());
    EXPECT_EQ(Probe::seekSerial(*engine), issued + 2);
    EXPECT_EQ(engine->primed(), std::make_pair(2.5, 0.04));
    ASSERT_TRUE(pump([&] { return engine->audio().isPrimed(2.5); }));
}

TEST_F(PlaybackEngineTransport, PlayDuringASeekStartsFromItsTargetWhenItSettles) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    engine->seek(3, false);
    engine->play(std::nullopt);
    EXPECT_TRUE(engine->isPlaying());
    // Play during a seek is recorded as a step to run after the seek, and the picture stays
    // stopped until then.
    EXPECT_EQ(engine->afterSeek(), AfterSeek::startPlayback);
    EXPECT_EQ(Probe::player(*engine)->rate(), 0);
    ASSERT_TRUE(pump([&] { return Probe::player(*engine)->rate() != 0; }));
    EXPECT_EQ(engine->afterSeek(), AfterSeek::none);
    // After the seek, 0.2 s of clock brings the time from 3 to about 3.2.
    ASSERT_TRUE(runClock([&] { return engine->currentTime() > 3.2; }, 1));
    EXPECT_NEAR(engine->currentTime(), 3.2, 0.02);
}

TEST_F(PlaybackEngineTransport, LateSoundStartAfterAPauseIsIgnored) {
    ASSERT_TRUE(loadAndSettle(soundProject()));
    const struct {
        const char *name;
        bool pauseAtOnce;
        double rate;
    } cases[] = {{"sound reports its start", false, 1}, {"paused before it did", true, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is primed at 4 s: the picture waits for the sound.
        engine->play(4.0);
        // The picture stays at 4 and waits while sound starts there.
        EXPECT_TRUE(Probe::awaitingAudioStart(*engine));
        EXPECT_TRUE(engine->isPlaying());
        EXPECT_DOUBLE_EQ(engine->currentTime(), 4);
        if (c.pauseAtOnce)
            engine->pause();
        engine->audio().waitForQueue();
        loop.runPending();
        // After an immediate pause, the sound's late start report must not start the picture.
        EXPECT_EQ(Probe::player(*engine)->rate(), c.rate);
        EXPECT_FALSE(Probe::awaitingAudioStart(*engine));
        EXPECT_DOUBLE_EQ(engine->targetTime(), 4);
        engine->pause();
        // Pausing and seeking back to 1 resets the state for the next case.
        engine->seek(1, false);
        ASSERT_TRUE(settled());
    }
}

TEST_F(PlaybackEngineTransport, ScheduledStartAnswersTheStartTimeUntilTheHostTimeComes) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    engine->play(2.0);
    ASSERT_TRUE(Probe::scheduledStart(*engine));
    const PlaybackEngine::ScheduledStart start = *Probe::scheduledStart(*engine);
    EXPECT_TRUE(start.needsSync);
    // The start is set for a later host time; until then currentTime answers the requested start.
    EXPECT_GT(start.host, Probe::now(*engine));
    EXPECT_DOUBLE_EQ(engine->currentTime(), 2);
    clock->advance(start.host - Probe::now(*engine) + 0.1);
    // Advancing 0.1 s past the start host time gives 2.1 from the player's own clock.
    EXPECT_NEAR(engine->currentTime(), 2.1, 1e-6);
    EXPECT_FALSE(Probe::scheduledStart(*engine)) << "the player's clock shows the start";
}

TEST_F(PlaybackEngineTransport, SeekWhilePlayingStopsTheSoundAndRestartsItAtThePicture) {
    ASSERT_NO_FATAL_FAILURE(playSoundPastHalfASecond());
    engine->audio().waitForQueue();
    ASSERT_TRUE(engine->audio().mediaTime(Probe::now(*engine)));

    engine->seek(3, false);
    // A seek while playing stops the sound and restarts it after the seek, while the picture keeps
    // running.
    EXPECT_EQ(engine->afterSeek(), AfterSeek::startSound);
    EXPECT_NE(Probe::player(*engine)->rate(), 0) << "the picture keeps running";
    engine->audio().waitForQueue();
    EXPECT_FALSE(engine->audio().mediaTime(Probe::now(*engine)));
    ASSERT_TRUE(settled());
    engine->audio().waitForQueue();
    const double later = Probe::now(*engine) + 0.2;
    const std::optional<double> sound = engine->audio().mediaTime(later);
    const std::optional<double> picture = Probe::player(*engine)->itemTime(later);
    ASSERT_TRUE(sound);
    ASSERT_TRUE(picture);
    // 0.2 s after the settle, sound and picture agree within 10 ms, at about 3.2.
    EXPECT_NEAR(*sound, *picture, 0.01);
    EXPECT_NEAR(*picture, 3.2, 0.05);
}

TEST_F(PlaybackEngineTransport, StartWithinTheFrameToleranceLeavesThePictureWhereItIs) {
    const struct {
        double fps;
        double from;
        bool needsSync;
    } cases[] = {
        {30, 1.02, false},
        {30, 1.1, true},
        // Without a rate the tolerance is 1.2 s.
        {0, 2.1, false},
        {0, 2.3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("fps " + std::to_string(c.fps) + ", from " + std::to_string(c.from));
        ASSERT_TRUE(loadAndSettle(pictureProject(6, c.fps), 1.0));
        engine->play(c.from);
        ASSERT_TRUE(Probe::scheduledStart(*engine));
        EXPECT_EQ(Probe::scheduledStart(*engine)->needsSync, c.needsSync);
        // Without a sync, the player is not moved from the 1.0 it was loaded at.
        EXPECT_DOUBLE_EQ(Probe::player(*engine)->currentTime(), c.needsSync ? c.from : 1.0);
        engine->pause();
        engine->load(Project(), media, false, 0);
    }
}

TEST_F(PlaybackEngineTransport, PictureDriftingFromTheSoundIsMovedOntoIt) {
    ASSERT_NO_FATAL_FAILURE(playSoundPastHalfASecond());
    const std::shared_ptr<CompositionPlayer> player = Probe::player(*engine);
    // Puts the picture `behind` seconds behind the sound.
    const auto drift = [&](double behind) {
        const double t = Probe::now(*engine);
        // Restarts the picture at now with its item time set `behind` seconds short of the sound.
        player->setRate(1, *engine->audio().mediaTime(t) - behind, t);
    };
    // How far the picture is behind the sound, 0.03 s from now.
    const auto lag = [&] {
        // The lag is measured 0.03 s ahead of now; a player that cannot give an item time reads as
        // a huge lag.
        const double t = Probe::now(*engine) + 0.03;
        return *engine->audio().mediaTime(t) - player->itemTime(t).value_or(-100);
    };

    const struct {
        double behind;
        double after;
    } cases[] = {{0.05, 0}, {0.03, 0.03}, {-0.05, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("behind " + std::to_string(c.behind));
        // Each check needs more than 0.5 s since the previous one.
        clock->advance(0.51);
        drift(c.behind);
        ASSERT_NEAR(lag(), c.behind, 1e-6);
        engine->keepAudioInSync();
        EXPECT_NEAR(lag(), c.after, 1e-6);
    }
    // Checks are at least 0.5 s apart.
    clock->advance(0.51);
    engine->keepAudioInSync();
    drift(0.05);
    // Only 0.3 s since the last check, so the 0.05 s lag remains.
    clock->advance(0.3);
    engine->keepAudioInSync();
    EXPECT_NEAR(lag(), 0.05, 1e-6);
}

TEST_F(PlaybackEngineTransport, PictureWithoutSoundStartsAtOnceWhereItStands) {
    const struct {
        const char *name;
        bool sound;
        double from;
        bool atOnce;
    } cases[] = {
        {"no sound, from the frame on screen", false, 1.0, true},
        {"no sound, elsewhere: the player seeks first", false, 2.0, false},
        {"sound: the picture waits for the device", true, 1.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(loadAndSettle(c.sound ? soundProject() : pictureProject(), 1.0));
        if (c.sound) {
            // Sound must be primed first; even then the start waits for the device.
            ASSERT_TRUE(pump([&] { return engine->audio().isPrimed(1.0); }));
        }
        engine->play(c.from);
        ASSERT_TRUE(Probe::scheduledStart(*engine));
        const double host = Probe::scheduledStart(*engine)->host;
        if (c.atOnce)
            EXPECT_DOUBLE_EQ(host, Probe::now(*engine));
        else
            EXPECT_GT(host, Probe::now(*engine) + 0.01);
        engine->pause();
        engine->load(Project(), media, false, 0);
    }
}

TEST_F(PlaybackEngineTransport, PictureWithoutSoundIsNotMovedOntoTheSilentStreamsClock) {
    ASSERT_TRUE(loadAndSettle(pictureProject(), 1.0));
    engine->play(1.0);
    engine->audio().waitForQueue();
    loop.runPending();
    ASSERT_TRUE(runClock([&] { return engine->currentTime() > 1.5; }, 2));
    const std::shared_ptr<CompositionPlayer> player = Probe::player(*engine);
    const double t = Probe::now(*engine);
    ASSERT_TRUE(engine->audio().mediaTime(t)) << "the stream keeps time without sound";
    // The picture is set 0.2 s behind the silent stream's clock; keepAudioInSync leaves it there
    // because the project has no sound.
    player->setRate(1, *engine->audio().mediaTime(t) - 0.2, t);
    clock->advance(0.51);
    engine->keepAudioInSync();
    const double later = Probe::now(*engine);
    EXPECT_NEAR(*engine->audio().mediaTime(later) - player->itemTime(later).value_or(-100), 0.2,
                1e-6);
}
