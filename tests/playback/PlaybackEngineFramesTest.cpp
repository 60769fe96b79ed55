/*
 * Tests how PlaybackEngine picks frames for the display by setting its private state through
 * PlaybackEngineFramesProbe and feeding it a numbered item, whose every frame carries its own
 * frame number in its top-left pixel. install puts an item straight into the engine's player and
 * output, seekPlayer moves the paused player and waits for its frame, and each test then sets
 * fields such as the target time, the frame rate or a scheduled start before calling
 * frameForDisplay. Because the clock moves only by hand and the compositor can hold requests, each
 * check sees exactly the frames the test let through, so frame counts, log lines and output
 * replacement are compared to exact values.
 */
#include "playback/PlaybackEngine.h"

#include "PlaybackEngineFramesProbe.h"

#include <gtest/gtest.h>

using namespace enginetest;
using P = PlaybackEngineFramesProbe;

namespace {

class PlaybackEngineFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        MainLoop::setShared(&loop);
        // The shared loop is set before the engine is made, and its audio device runs on the test
        // clock.
        engine = std::make_unique<PlaybackEngine>(loop, std::make_shared<NullAudioDevice>(clock));
    }
    void TearDown() override {
        // Destroys the engine while the shared loop is still set, then drains what it queued.
        engine.reset();
        loop.runPending();
        MainLoop::setShared(nullptr);
    }

    // Pumps the loop for up to 20 s until `done` holds.
    bool waitFor(const std::function<bool()> &done) { return pumpUntil(loop, done, 20); }

    // Puts a numbered item of `seconds` into the engine's player, as a load would.
    void install(double seconds = 20) {
        item = numberedItem(seconds, compositor);
        output = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
        item->addOutput(output);
        // The output and duration fields are set beside the item so the engine reads frames from
        // this output and knows the item's length.
        ASSERT_TRUE(P::player(*engine)->replaceCurrentItem(item));
        P::videoOutput(*engine) = output;
        P::duration(*engine) = seconds;
        ASSERT_TRUE(waitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; }));
    }

    // Moves the paused player exactly to `t` and waits until its frame is drawn.
    void seekPlayer(double t) {
        std::optional<bool> finished;
        // The callback reports whether the seek completed; the helper needs it to succeed and the
        // frame at `t` to be drawn before returning.
        P::player(*engine)->seek(t, 0, 0, [&](bool f) { finished = f; });
        ASSERT_TRUE(waitFor([&] { return finished.has_value(); }));
        ASSERT_TRUE(*finished);
        ASSERT_TRUE(frameDrawn(*output));
    }

    bool frameDrawn(VideoOutput &out) {
        return waitFor([&] {
            // Asks the output which item time the current host time maps to and whether a frame is
            // waiting for it.
            const std::optional<double> at = out.itemTime(clock->hostTime());
            return at && out.hasNewFrame(*at);
        });
    }

    // Asks for frames as the display would until one comes.
    std::optional<PixelBuffer> nextFrame() {
        std::optional<PixelBuffer> frame;
        waitFor([&] { return (frame = engine->frameForDisplay()).has_value(); });
        return frame;
    }

    ManualMainLoop loop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<NumberedCompositorState> compositor =
        std::make_shared<NumberedCompositorState>();
    std::unique_ptr<PlaybackEngine> engine;
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<VideoOutput> output;
};

} // namespace

TEST_F(PlaybackEngineFrames, PausedFrameFarFromThePlayheadIsDroppedAndLogged) {
    install();
    // A paused frame is kept only within a window of the playhead: 0.8 s after a tolerant seek,
    // 2.5 frames after an exact one, with a rate of 0 or below counting as 1 fps. At 30 fps 2.5
    // frames is 0.083 s, so frame 302 (0.067 s off) shows and 303 (0.1 s) does not; at 1 fps frame
    // 372 is 2.4 s off and shows, 378 at 2.6 s does not.
    const struct {
        double fps;
        bool exact;
        int frame; // at frame / 30 s; the playhead is at 10 s
        bool shown;
    } cases[] = {
        {30, false, 327, false}, // 10.9 s: beyond 0.8 s after a tolerant seek
        {30, false, 321, true},  // 10.7 s
        {30, true, 303, false},  // 0.1 s: beyond 2.5 frames after an exact seek
        {30, true, 302, true},   // 0.067 s
        {0, true, 378, false},   // 2.6 s: no rate counts as one frame a second
        {0, true, 360, true},    // 2.0 s
        {-5, true, 372, true},   // 1.8 s
    };
    LogCapture log;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fps " << c.fps << ", frame " << c.frame);
        seekPlayer(c.frame * kFrame);
        P::fps(*engine) = c.fps;
        P::seekingExact(*engine) = c.exact;
        // Set after the seek, so the player sits at the case's frame while the engine's playhead
        // stays at 10 s.
        P::targetTime(*engine) = 10.0;
        // Clears whatever the seek logged, so only this frameForDisplay's lines are compared.
        log.taken();
        const PlaybackEngine::FrameCounts before = engine->frameCounts();
        const std::optional<PixelBuffer> frame = engine->frameForDisplay();
        ASSERT_EQ(frame.has_value(), c.shown);
        // Each call counts exactly one frame, as shown or as dropped.
        EXPECT_EQ(engine->frameCounts().dropped - before.dropped, c.shown ? 0 : 1);
        EXPECT_EQ(engine->frameCounts().shown - before.shown, c.shown ? 1 : 0);
        if (c.shown) {
            EXPECT_EQ(frameNumber(*frame), c.frame);
            EXPECT_NEAR(engine->shownTime(), c.frame * kFrame, 1e-9);
            EXPECT_TRUE(log.taken().isEmpty());
        } else {
            EXPECT_EQ(log.taken(),
                      QStringList{QString::asprintf("Dropped a frame from %.3f (playhead 10.000)",
                                                    c.frame * kFrame)});
        }
    }
}

TEST_F(PlaybackEngineFrames, PlayingFrameFarFromAScheduledStartIsDroppedSilently) {
    install();
    // A playing frame is kept only within 3 frames of a pending scheduled start: at 30 fps, 5.05 s
    // is 1.5 frames from the 5 s frame and shows while 5.2 s is 6 frames off; at a rate of 0 a
    // frame is 1 s, so 7.9 s (2.9 s off) shows and 8.2 s does not.
    const struct {
        double fps;
        double startTime; // of the scheduled start; the frame is at 5 s
        bool shown;
    } cases[] = {
        {30, 5.05, true},
        {30, 5.2, false}, // beyond 3 frames
        {0, 7.9, true},   // within 3 s
        {0, 8.2, false},
    };
    LogCapture log;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fps " << c.fps << ", start " << c.startTime);
        P::player(*engine)->pause();
        seekPlayer(5.0);
        P::player(*engine)->setRate(1, std::nullopt, clock->hostTime());
        P::fps(*engine) = c.fps;
        // The start's host time lies 10 s ahead, so it is still pending when the frame is asked
        // for.
        P::scheduledStart(*engine) =
            PlaybackEngine::ScheduledStart{c.startTime, clock->hostTime() + 10, true};
        const std::optional<PixelBuffer> frame = engine->frameForDisplay();
        ASSERT_EQ(frame.has_value(), c.shown);
        if (c.shown) {
            EXPECT_EQ(frameNumber(*frame), 150);
        }
    }
    P::scheduledStart(*engine).reset();
    // Dropping against a scheduled start leaves no "Dropped" line in the log.
    EXPECT_TRUE(log.taken().filter("Dropped").isEmpty());
}

TEST_F(PlaybackEngineFrames, PlayingPictureCountsFramesPassedOverAsSkippedAndLateOnesAsDropped) {
    install();
    // A second output on the item sees what is drawn without taking the engine's frames.
    const auto observer = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
    item->addOutput(observer);
    const auto drawn = [&](int number) {
        return waitFor([&] {
            // Succeeds once the observer's frame for `number` carries that number, that is, once
            // the compositor has drawn it.
            const std::optional<VideoOutput::Frame> f = observer->copyFrame(number * kFrame);
            return f && frameNumber(f->buffer) == number;
        });
    };
    // Waits until exactly `count` requests are parked in the compositor.
    const auto heldRequests = [&](size_t count) {
        return waitFor([&] {
            std::lock_guard guard(compositor->lock);
            return compositor->held.size() == count;
        });
    };
    // Draws the requests held so far; later ones are held again.
    const auto drawHeld = [&] {
        std::vector<RequestPtr> held;
        {
            std::lock_guard guard(compositor->lock);
            held.swap(compositor->held);
        }
        for (const RequestPtr &request : held)
            paintNumber(request);
    };
    const auto counts = [&] {
        const PlaybackEngine::FrameCounts c = engine->frameCounts();
        // In the order shown, skipped, dropped.
        return std::vector<qint64>{c.shown, c.skipped, c.dropped};
    };

    seekPlayer(5.0);
    const PlaybackEngine::FrameCounts start = engine->frameCounts();
    ASSERT_EQ(start.shown, 0);
    P::player(*engine)->setRate(1, std::nullopt, clock->hostTime());
    // Playing from 150, the player draws ahead; waiting for 153 means 150 to 153 are in the output
    // before requests start being held.
    ASSERT_TRUE(drawn(153)) << "the frames ahead";
    {
        std::lock_guard guard(compositor->lock);
        compositor->hold = true;
    }
    std::optional<PixelBuffer> frame = engine->frameForDisplay();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 150);
    // The first frame taken after the seek is 150 and counts as shown.
    EXPECT_EQ(counts(), (std::vector<qint64>{1, 0, 0}));

    // Three frames later: 151 and 152 were drawn but never taken.
    clock->advance(3 * kFrame);
    frame = engine->frameForDisplay();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 153);
    EXPECT_EQ(counts(), (std::vector<qint64>{2, 2, 0}));

    // 154 and 155 arrive when the clock stands at 160: too late to show.
    ASSERT_TRUE(heldRequests(2));
    // Seven frames on from 153 puts the clock at 160 before the parked requests are painted.
    clock->advance(7 * kFrame);
    drawHeld();
    ASSERT_TRUE(drawn(155));
    // With the clock at 160 the late 155 is not shown and counts as the one dropped frame; 154 is
    // not counted yet.
    EXPECT_FALSE(engine->frameForDisplay());
    EXPECT_EQ(counts(), (std::vector<qint64>{2, 2, 1}));

    // 160 is shown: 154, 156...159 were passed over, 155 was dropped.
    ASSERT_TRUE(heldRequests(2));
    drawHeld();
    ASSERT_TRUE(drawn(160));
    frame = engine->frameForDisplay();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 160);
    // Skipped is now 151, 152, 154 and 156 to 159, seven in all.
    EXPECT_EQ(counts(), (std::vector<qint64>{3, 7, 1}));

    {
        std::lock_guard guard(compositor->lock);
        compositor->hold = false;
    }
    // Releases the hold, pauses and answers what is still parked before dropping the item, so no
    // request stays unanswered.
    P::player(*engine)->pause();
    drawHeld();
    P::player(*engine)->replaceCurrentItem(nullptr);
    loop.runPending();
}

TEST_F(PlaybackEngineFrames, SeekRunningAfterOneAndAHalfSecondsIsGivenUp) {
    install();
    for (const bool pendingStart : {true, false}) {
        SCOPED_TRACE(pendingStart ? "with a start waiting" : "without a start");
        P::player(*engine)->pause();
        // A repair while playing may have replaced the output.
        output = P::videoOutput(*engine);
        seekPlayer(1.0);
        P::targetTime(*engine) = 1.0;
        // A first picture at 1.0 s, with the playhead there too.
        ASSERT_TRUE(engine->frameForDisplay());

        engine->setSeeking(true);
        // The engine now waits on a seek to 2.0 that no player seek will land, since the player
        // stays at 1.0.
        P::seekStartedAt(*engine) = P::now(*engine);
        P::afterSeek(*engine) = pendingStart ? PlaybackEngine::AfterSeek::startPlayback
                                             : PlaybackEngine::AfterSeek::none;
        P::targetTime(*engine) = 2.0;
        // 1.375 s into the seek is under the 1.5 s limit, so the engine still waits.
        clock->advance(1.375);
        EXPECT_FALSE(engine->frameForDisplay());
        EXPECT_TRUE(engine->isSeeking()) << "given up too early";

        // 0.25 s more makes the seek 1.625 s old, past the limit: it is given up, and a pending
        // start turns into playback.
        clock->advance(0.25);
        engine->frameForDisplay();
        EXPECT_FALSE(engine->isSeeking());
        EXPECT_EQ(engine->isPlaying(), pendingStart);
        EXPECT_NE(engine->afterSeek(), PlaybackEngine::AfterSeek::startPlayback);
        // Giving up keeps the target the seek was heading for.
        EXPECT_DOUBLE_EQ(engine->targetTime(), 2.0);
        // Pausing and draining the loop puts the engine back at rest for the next round.
        engine->pause();
        loop.runPending();
    }
}

TEST_F(PlaybackEngineFrames, SilentOutputWhilePausedIsReplacedOnlyAfterTheSeekLanded) {
    install();
    // A paused picture stalls when it is more than 1.5 frames from the target: at 30 fps, 1.0
    // against 2.0 is 30 frames off; at a rate of 0 a frame is 1 s, so 1.0 s off is within and 1.6
    // s is not.
    const struct {
        double fps;
        double target;
        bool stalls;
    } cases[] = {
        {30, 2.0, true},
        {0, 2.0, false}, // a picture 1 s off is within 1.5 frames at one frame a second
        {0, 2.6, true},
    };
    LogCapture log;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fps " << c.fps << ", target " << c.target);
        seekPlayer(1.0);
        P::fps(*engine) = c.fps;
        P::targetTime(*engine) = 1.0;
        ASSERT_TRUE(engine->frameForDisplay());
        const double taken = P::lastTaken(*engine);
        // Taking the frame stamps lastTaken with the current host time.
        ASSERT_DOUBLE_EQ(taken, clock->hostTime());
        ASSERT_DOUBLE_EQ(engine->shownTime(), 1.0);

        // A seek to the target landed, but its frame never came.
        P::targetTime(*engine) = c.target;
        // The seek counts as landed 0.125 s after the take; lastHeal a second back clears the
        // half-second limit on repairs.
        P::seekLanded(*engine) = taken + 0.125;
        P::lastHeal(*engine) = taken - 1;
        const std::shared_ptr<VideoOutput> before = P::videoOutput(*engine);
        log.taken();
        // 0.25 s after the take, only 0.125 s after the landing, the output is left alone.
        clock->advance(0.25);
        EXPECT_FALSE(engine->frameForDisplay());
        EXPECT_EQ(P::videoOutput(*engine), before) << "repaired before the seek settled";

        // Another 0.375 s brings the gap since the last take to 625 ms, the figure the log
        // reports, and the output is replaced.
        clock->advance(0.375);
        EXPECT_FALSE(engine->frameForDisplay());
        if (!c.stalls) {
            EXPECT_EQ(P::videoOutput(*engine), before);
            EXPECT_TRUE(log.taken().isEmpty());
            continue;
        }
        EXPECT_NE(P::videoOutput(*engine), before);
        EXPECT_EQ(log.taken(),
                  QStringList{QString::asprintf(
                      "Viewer stalled 625 ms (picture 1.000, playhead %.3f): fresh frame output",
                      c.target)});
        // The fresh output is on the item and gets the target's frame from the refresh.
        output = P::videoOutput(*engine);
        ASSERT_TRUE(waitFor([&] { return !engine->isSeeking(); }));
        const std::optional<PixelBuffer> frame = nextFrame();
        ASSERT_TRUE(frame);
        // The fresh output delivers the target's frame: 2.0 s is frame 60 and 2.6 s frame 78.
        EXPECT_EQ(frameNumber(*frame), int(std::lround(c.target * 30)));

        // At most one repair per half second.
        P::seekLanded(*engine) = P::lastTaken(*engine) + 0.01;
        P::targetTime(*engine) = c.target + 1;
        // 0.375 s after the repair is inside the half second, so even with a new target no second
        // repair is logged.
        clock->advance(0.375);
        engine->frameForDisplay();
        EXPECT_TRUE(log.taken().filter("stalled").isEmpty());
    }
}

TEST_F(PlaybackEngineFrames, ReplacedPlayerServesUntilTheNewOneDeliversOrItsTimeIsUp) {
    // The three ways a retiring player stops serving: the new player delivers, the 0.4 s window
    // runs out, or the engine's player pauses.
    enum class End { newPlayerDelivers, windowEnds, enginePauses };
    for (const End end : {End::newPlayerDelivers, End::windowEnds, End::enginePauses}) {
        SCOPED_TRACE(int(end));
        install();
        seekPlayer(1.0);
        P::targetTime(*engine) = 1.0;
        ASSERT_TRUE(engine->frameForDisplay());

        auto oldState = std::make_shared<NumberedCompositorState>();
        // Offset 1000 tells the old player's frames from the new one's: at 1.0 s it paints 1030.
        oldState->offset = 1000;
        std::shared_ptr<PlayerItem> oldItem = numberedItem(20, oldState);
        auto oldOutput = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
        oldItem->addOutput(oldOutput);
        auto old = std::make_shared<CompositionPlayer>(clock);
        ASSERT_TRUE(old->replaceCurrentItem(oldItem));

        // The new player holds its frames back; both play from the swap on.
        compositor->hold = true;
        const double swap = clock->hostTime();
        // Both players start at item time 1.0 on the same host time, so they run on the same frame
        // numbers.
        old->setRate(1, 1.0, swap);
        P::player(*engine)->setRate(1, 1.0, swap);
        // The old player and its output may serve until 0.4 s after the swap.
        P::retire(*engine, old, oldOutput, swap + 0.4);

        for (int step = 0; step < 3; ++step) {
            const std::optional<PixelBuffer> frame = nextFrame();
            ASSERT_TRUE(frame);
            // With the new player's requests held, frames come from the old one: 1030, 1031, 1032
            // as the clock steps a frame at a time.
            EXPECT_EQ(frameNumber(*frame), 1030 + step) << "from the replaced player";
            clock->advance(kFrame);
        }
        ASSERT_TRUE(P::hasRetiring(*engine));

        switch (end) {
        case End::newPlayerDelivers: {
            std::vector<RequestPtr> held;
            {
                std::lock_guard guard(compositor->lock);
                compositor->hold = false;
                held.swap(compositor->held);
            }
            // Answering the parked requests lets the new player's output draw its frames.
            for (const RequestPtr &request : held)
                paintNumber(request);
            ASSERT_TRUE(frameDrawn(*output));
            const std::optional<PixelBuffer> frame = nextFrame();
            ASSERT_TRUE(frame);
            // The new player's frame of the present time or the last it drew before it.
            EXPECT_GE(frameNumber(*frame), 30 + CompositionPlayer::framesInFlight - 1)
                << "from the new player";
            EXPECT_LE(frameNumber(*frame), 33) << "from the new player";
            break;
        }
        case End::windowEnds:
            // The clock already stands 0.1 s past the swap; 0.4 s more takes it beyond the window.
            clock->advance(0.4);
            engine->frameForDisplay();
            break;
        case End::enginePauses:
            P::player(*engine)->pause();
            engine->frameForDisplay();
            break;
        }
        // Whichever way it ends, the retiring pair is gone and the old player is left with no item
        // and a rate of 0.
        EXPECT_FALSE(P::hasRetiring(*engine));
        EXPECT_EQ(old->currentItem(), nullptr);
        EXPECT_EQ(old->rate(), 0);

        {
            std::lock_guard guard(compositor->lock);
            compositor->hold = false;
        }
        // Leaves the engine's player paused and empty, so the next round's install starts from
        // rest.
        P::player(*engine)->pause();
        P::player(*engine)->replaceCurrentItem(nullptr);
        loop.runPending();
    }
}

TEST_F(PlaybackEngineFrames, StillHidesThePlayersFramesAndThePlayerPictureReturnsAfterIt) {
    install();
    seekPlayer(1.0);
    P::targetTime(*engine) = 1.0;
    ASSERT_TRUE(engine->frameForDisplay());

    // A timeline to compose against; the still does not read it.
    const MediaRange range{*MediaTime::fromSeconds(0, 600), *MediaTime::fromSeconds(20, 600)};
    P::instruction(*engine) =
        std::make_shared<TimelineInstruction>(range, QList<RenderLayer>{}, QList<qint32>{},
                                              QList<CaptionLayer>{}, false, false, QSizeF(64, 36));
    // The still is drawn at this 64×36 render size, so (32, 18) is its centre.
    P::renderSize(*engine) = QSize(64, 36);
    QImage red(16, 16, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    engine->showStill(Image(red), 1, 0.5);
    const std::optional<PixelBuffer> still = nextFrame();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->image.pixelColor(32, 18), QColor(Qt::red));
    EXPECT_FALSE(engine->frameForDisplay()) << "a still is delivered once";

    // The player moves on behind the still: never shown, but followed.
    seekPlayer(2.0);
    P::targetTime(*engine) = 2.0;
    // Behind the still, the player's frame is taken but not shown: shownTime moves to 2.0 and
    // frame 60 is kept as lastPlayerFrame.
    EXPECT_FALSE(engine->frameForDisplay());
    EXPECT_DOUBLE_EQ(engine->shownTime(), 2.0);
    ASSERT_TRUE(P::lastPlayerFrame(*engine));
    EXPECT_EQ(frameNumber(*P::lastPlayerFrame(*engine)), 60);

    // Paused: the player's last frame comes back at once, with nothing new from the player.
    engine->leaveStill();
    // Leaving the still hands back the kept frame 60 at once; the next call has nothing new to
    // give.
    const std::optional<PixelBuffer> back = engine->frameForDisplay();
    ASSERT_TRUE(back);
    EXPECT_EQ(frameNumber(*back), 60);
    EXPECT_FALSE(engine->frameForDisplay());
}

TEST_F(PlaybackEngineFrames, NoCurrentItemMeansNoItem) {
    // A fresh engine's player has no item; installing one and clearing it again toggles hasNoItem.
    EXPECT_TRUE(engine->hasNoItem());
    install();
    EXPECT_FALSE(engine->hasNoItem());
    P::player(*engine)->replaceCurrentItem(nullptr);
    EXPECT_TRUE(engine->hasNoItem());
}
