#include "platform/av/CompositionPlayer.h"
#include "platform/SerialQueue.h"
#include "platform/av/VideoOutput.h"

#include "ManualClock.h"
#include "MediaFixtures.h"
#include "platform/av/PlaybackPacing.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

constexpr double kFrame = 1.0 / 30;

MediaTime TP(double seconds) { return *MediaTime::fromSeconds(seconds, 600); }

class TestInstruction final : public VideoCompositionInstruction {
  public:
    TestInstruction(MediaRange range, int look, QList<qint32> tracks)
        : look(look), m_range(range), m_tracks(std::move(tracks)) {}
    MediaRange timeRange() const override { return m_range; }
    QList<qint32> requiredSourceTrackIDs() const override { return m_tracks; }
    const int look;

  private:
    MediaRange m_range;
    QList<qint32> m_tracks;
};

// What the test compositors did, and the switch that holds their requests unanswered.
struct CompositorLog {
    std::mutex lock;
    int made = 0;
    int started = 0;
    std::vector<double> startedTimes; // composition seconds, in order
    int cancels = 0;
    bool hold = false;
    std::vector<RequestPtr> held;

    void setHold(bool on) {
        std::lock_guard guard(lock);
        hold = on;
    }
    int heldCount() {
        std::lock_guard guard(lock);
        return int(held.size());
    }
    std::vector<int> heldLooks() {
        std::lock_guard guard(lock);
        std::vector<int> looks;
        for (const RequestPtr &request : held)
            looks.push_back(
                static_cast<const TestInstruction &>(*request->videoCompositionInstruction()).look);
        return looks;
    }
    int startedCount() {
        std::lock_guard guard(lock);
        return started;
    }
    int timesStarted(double seconds) {
        std::lock_guard guard(lock);
        return int(std::count_if(startedTimes.begin(), startedTimes.end(),
                                 [&](double t) { return std::abs(t - seconds) < 1e-6; }));
    }
    int cancelCount() {
        std::lock_guard guard(lock);
        return cancels;
    }
};

// Pixel (0, 0) carries the frame number in red and the instruction's look in green; the rest
// is the centre colour of the first required track's source frame, grey without one.
void paint(const RequestPtr &request) {
    PixelBuffer buffer = request->renderContext().newPixelBuffer();
    const auto &instruction =
        static_cast<const TestInstruction &>(*request->videoCompositionInstruction());
    QColor fill(128, 128, 128);
    const QList<qint32> tracks = instruction.requiredSourceTrackIDs();
    if (!tracks.isEmpty()) {
        const QImage source = request->sourceFrame(tracks.first());
        if (!source.isNull())
            fill = source.pixelColor(source.width() / 2, source.height() / 2);
    }
    buffer.image.fill(fill);
    const int number = int(std::lround(request->compositionTime().seconds() / kFrame));
    buffer.image.setPixelColor(0, 0, QColor(number % 256, instruction.look, 0));
    request->finishWithComposedVideoFrame(std::move(buffer));
}

class TestCompositor final : public VideoCompositor {
  public:
    explicit TestCompositor(std::shared_ptr<CompositorLog> log)
        : m_log(std::move(log)), m_queue("test.compositor") {
        std::lock_guard guard(m_log->lock);
        ++m_log->made;
    }
    ~TestCompositor() override { cancelAllPendingVideoCompositionRequests(); }
    PixelBufferAttributes sourcePixelBufferAttributes() const override {
        return {{QImage::Format_RGBA8888}};
    }
    PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const override {
        return {{QImage::Format_RGBA8888}};
    }
    void startVideoCompositionRequest(RequestPtr request) override {
        {
            std::lock_guard guard(m_log->lock);
            ++m_log->started;
            m_log->startedTimes.push_back(request->compositionTime().seconds());
            if (m_log->hold) {
                m_log->held.push_back(std::move(request));
                return;
            }
        }
        m_queue.async([request] { paint(request); });
    }
    void cancelAllPendingVideoCompositionRequests() override {
        std::vector<RequestPtr> held;
        {
            std::lock_guard guard(m_log->lock);
            ++m_log->cancels;
            held.swap(m_log->held);
        }
        for (const RequestPtr &request : held)
            request->finishCancelledRequest();
    }

  private:
    std::shared_ptr<CompositorLog> m_log;
    SerialQueue m_queue;
};

// Paints what was held, on the calling thread.
void release(CompositorLog &log) {
    std::vector<RequestPtr> held;
    {
        std::lock_guard guard(log.lock);
        log.hold = false;
        held.swap(log.held);
    }
    for (const RequestPtr &request : held)
        paint(request);
}

int frameNumber(const VideoOutput::Frame &frame) { return qRed(frame.buffer.image.pixel(0, 0)); }
int frameLook(const VideoOutput::Frame &frame) { return qGreen(frame.buffer.image.pixel(0, 0)); }

// A clock the player takes for real time (so nothing waits for the picture), moved by the
// test.
class ScriptedRealClock final : public PlayerClock {
  public:
    double hostTime() const override { return m_now.load(); }
    void advance(double seconds) {
        m_now.store(m_now.load() + seconds);
        moved();
    }

  private:
    std::atomic<double> m_now{100.0};
};

// A frame asked of the compositor, and the present frame when it was asked.
struct Asked {
    int frame;
    int present;
};

class CompositionPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override { MainLoop::setShared(&loop); }
    void TearDown() override {
        player.reset();
        loop.runPending();
        MainLoop::setShared(nullptr);
    }

    VideoComposition videoComposition(double seconds, int look, QList<qint32> tracks = {}) {
        VideoComposition video;
        video.frameDuration = MediaTime(1, 30);
        video.renderSize = QSize(8, 6);
        video.customVideoCompositorClass = QStringLiteral("TestCompositor");
        video.makeCompositor = [log = log] { return std::make_unique<TestCompositor>(log); };
        video.instructions = {
            std::make_shared<TestInstruction>(MediaRange{TP(0), TP(seconds)}, look, tracks)};
        return video;
    }

    // A composition of `seconds` whose one track names a file that is not there: frames are
    // drawn from their time alone.
    void load(double seconds = 2.0, int look = 1) {
        AvAsset::Stream stream;
        stream.index = 0;
        stream.duration = seconds;
        const AvAsset asset = AvAsset::describing("/nowhere/clip.mp4", {stream}, seconds);
        Composition composition;
        const qint32 track = *composition.addMutableTrack(MediaType::video);
        ASSERT_TRUE(composition.insertTimeRange(track, {TP(0), TP(seconds)}, asset, stream, TP(0)));
        install(std::move(composition), videoComposition(seconds, look));
    }

    void install(Composition composition, VideoComposition video) {
        item = std::make_shared<PlayerItem>(std::move(composition), std::move(video));
        output = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
        item->addOutput(output);
        player = std::make_unique<CompositionPlayer>(clock);
        ASSERT_TRUE(player->replaceCurrentItem(item));
    }

    bool waitFor(const std::function<bool()> &done) { return pumpUntil(loop, done, 20); }

    // Seeks exactly and waits for the landing; true when it finished.
    bool seekAndWait(double to) {
        std::optional<bool> finished;
        player->seek(to, 0, 0, [&](bool f) { finished = f; });
        return waitFor([&] { return finished.has_value(); }) && *finished;
    }

    // The new frame at the present host time, once it is drawn.
    std::optional<VideoOutput::Frame> newFrameNow() {
        const std::optional<double> t = output->itemTime(clock->hostTime());
        if (!t || !waitFor([&] { return output->hasNewFrame(*t); }))
            return std::nullopt;
        return output->copyFrame(*t);
    }

    // Waits until the frame shown at `t` is the one numbered `number`; an older frame may show
    // there until it is drawn.
    bool shows(double t, int number) {
        return waitFor([&] {
            const std::optional<VideoOutput::Frame> frame = output->copyFrame(t);
            return frame && frameNumber(*frame) == number;
        });
    }

    // Plays on a real-time clock whose compositor answers each round's frames only once the
    // clock has moved on by `frames[round]` frame durations; what was asked, in order. Each of
    // the first `strictRounds` rounds waits until it has a full set of frames in flight.
    std::vector<Asked> drawSlowly(const std::vector<int> &frames, size_t strictRounds = SIZE_MAX) {
        auto realClock = std::make_shared<ScriptedRealClock>();
        player->setSourceClock(realClock);
        log->setHold(true);
        player->setRate(1, 0.0, realClock->hostTime());
        std::vector<Asked> asked;
        for (size_t round = 0; round < frames.size(); ++round) {
            // A round whose frames were all drawn ahead asks for none.
            const bool full = pumpUntil(
                loop, [&] { return log->heldCount() == CompositionPlayer::framesInFlight; },
                round < strictRounds ? 20 : 0.5);
            if (!full && round < strictRounds) {
                ADD_FAILURE() << "round " << round;
                break;
            }
            const int present = int(std::floor(player->currentTime() / kFrame + 1e-6));
            std::vector<RequestPtr> held;
            {
                std::lock_guard guard(log->lock);
                held.swap(log->held);
            }
            for (const RequestPtr &request : held)
                asked.push_back(
                    {int(std::lround(request->compositionTime().seconds() / kFrame)), present});
            realClock->advance(frames[round] * kFrame);
            // Answered while the compositor goes on holding what comes next.
            for (const RequestPtr &request : held)
                paint(request);
        }
        return asked;
    }

    ManualMainLoop loop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<CompositorLog> log = std::make_shared<CompositorLog>();
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<VideoOutput> output;
    std::unique_ptr<CompositionPlayer> player;
};

TEST_F(CompositionPlayerTest, StartAtAHostTimeWaitsThenShowsEveryFrameInOrder) {
    load();
    player->setRate(1, 0.5, clock->hostTime() + 0.1);
    EXPECT_EQ(player->rate(), 1);
    clock->advance(0.05);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.5);
    clock->advance(0.05);
    for (int step = 0; step < 20; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::optional<VideoOutput::Frame> frame = newFrameNow();
        ASSERT_TRUE(frame);
        EXPECT_NEAR(frame->itemTime, (15 + step) * kFrame, 1e-9);
        EXPECT_EQ(frameNumber(*frame), 15 + step);
        EXPECT_NEAR(player->currentTime(), 0.5 + step * kFrame, 1e-9);
        clock->advance(kFrame);
    }
}

TEST_F(CompositionPlayerTest, ExactSeekLandsOnTheAskedFrame) {
    load();
    const struct {
        double to;
        double landed;
        int frame;
    } cases[] = {
        {0.5, 0.5, 15},     {0.51, 0.51, 15}, // the same frame again still comes as new
        {1.999, 1.999, 59}, {0.0, 0.0, 0},          {5.0, 2.0, 59},
        {-1.0, 0.0, 0},     {1.0 / 3, 1.0 / 3, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("seek to " + std::to_string(c.to));
        ASSERT_TRUE(seekAndWait(c.to));
        EXPECT_DOUBLE_EQ(player->currentTime(), c.landed);
        EXPECT_TRUE(player->isReadyForDisplay());
        EXPECT_TRUE(output->hasNewFrame(c.landed));
        const std::optional<VideoOutput::Frame> frame = output->copyFrame(c.landed);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frameNumber(*frame), c.frame);
        EXPECT_NEAR(frame->itemTime, c.frame * kFrame, 1e-9);
        EXPECT_FALSE(output->hasNewFrame(c.landed));
    }
}

TEST_F(CompositionPlayerTest, NewerSeeksFinishTheRunningOneWithFalse) {
    load();
    ASSERT_TRUE(seekAndWait(0));
    log->setHold(true);
    std::vector<std::pair<int, bool>> finished;
    const double targets[] = {0.5, 1.0, 1.5, 1.2};
    for (int i = 0; i < 4; ++i)
        player->seek(targets[i], 0, 0, [&finished, i](bool f) { finished.emplace_back(i, f); });
    loop.runPending();
    EXPECT_EQ(finished, (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}}));
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.2);
    EXPECT_FALSE(player->isReadyForDisplay());

    ASSERT_TRUE(waitFor([&] { return log->heldLooks().size() == 1; }));
    release(*log);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 4; }));
    EXPECT_EQ(finished.back(), std::make_pair(3, true));
    const std::optional<VideoOutput::Frame> frame = output->copyFrame(1.2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 36);
}

TEST_F(CompositionPlayerTest, ToleratedSeekLandsOnAnAlreadyDrawnFrame) {
    load();
    ASSERT_TRUE(seekAndWait(1.0));
    std::optional<bool> prerolled;
    player->preroll(1, [&](bool f) { prerolled = f; });
    ASSERT_TRUE(waitFor([&] { return prerolled.has_value(); }));
    EXPECT_TRUE(*prerolled);
    const int drawn = log->startedCount();

    // Frames 30 to 33 are drawn; 33 (1.1 s) is the nearest to 1.3 s within 0.25 s.
    std::optional<bool> finished;
    player->seek(1.3, 0.25, 0.25, [&](bool f) { finished = f; });
    ASSERT_TRUE(waitFor([&] { return finished.has_value(); }));
    EXPECT_TRUE(*finished);
    EXPECT_NEAR(player->currentTime(), 33 * kFrame, 1e-9);
    EXPECT_EQ(log->startedCount(), drawn);

    // Nothing drawn within the tolerance: the asked frame is drawn.
    finished.reset();
    player->seek(1.8, 0.1, 0.1, [&](bool f) { finished = f; });
    ASSERT_TRUE(waitFor([&] { return finished.has_value(); }));
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.8);
    const std::optional<VideoOutput::Frame> frame = output->copyFrame(1.8);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 54);
}

TEST_F(CompositionPlayerTest, PauseHoldsTheTimeAndPlayGoesOnFromThere) {
    load();
    player->setRate(1, 0.0, clock->hostTime());
    for (int i = 0; i < 15; ++i)
        clock->advance(kFrame);
    EXPECT_NEAR(player->currentTime(), 0.5, 1e-9);
    player->pause();
    EXPECT_EQ(player->rate(), 0);
    const double pausedAt = player->currentTime();
    clock->advance(1.0);
    EXPECT_DOUBLE_EQ(player->currentTime(), pausedAt);
    EXPECT_TRUE(shows(pausedAt, 15));

    player->playImmediately(1);
    clock->advance(0.1);
    EXPECT_NEAR(player->currentTime(), pausedAt + 0.1, 1e-9);
}

TEST_F(CompositionPlayerTest, SmallMoveWhilePlayingKeepsTheFramesDrawnAhead) {
    load();
    player->setRate(1, 0.0, clock->hostTime());
    for (int i = 0; i < 6; ++i)
        clock->advance(kFrame);
    const double present = player->currentTime();
    ASSERT_TRUE(shows(present + 3 * kFrame, 9));

    // Putting the picture six frames on (onto the sound) keeps what is drawn: the last drawn
    // frame stays on screen until the new one arrives, instead of nothing.
    player->setRate(1, present + 6 * kFrame, clock->hostTime());
    EXPECT_TRUE(player->isReadyForDisplay());
    EXPECT_TRUE(shows(player->currentTime(), 12));

    // A jump far ahead starts drawing afresh there (held, so the check can't race the draw).
    log->setHold(true);
    player->setRate(1, 1.5, clock->hostTime());
    EXPECT_FALSE(player->isReadyForDisplay());
    release(*log);
    EXPECT_TRUE(shows(1.5, 45));
}

TEST_F(CompositionPlayerTest, PlayingToTheEndPausesThereAndCallsBackOnce) {
    const struct {
        std::optional<double> forwardEnd;
        double end;
        int lastFrame;
    } cases[] = {{std::nullopt, 2.0, 59}, {1.0, 1.0, 29}, {1.01, 1.01, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE("end " + std::to_string(c.end));
        load();
        item->setForwardPlaybackEndTime(c.forwardEnd);
        int ended = 0;
        std::shared_ptr<PlayerItem> endedItem;
        player->setOnPlayedToEnd([&](std::shared_ptr<PlayerItem> i) {
            ++ended;
            endedItem = std::move(i);
        });
        player->setRate(1, c.end - 0.2, clock->hostTime());
        clock->advance(0.1);
        loop.runPending();
        EXPECT_EQ(ended, 0);
        clock->advance(0.2);
        ASSERT_TRUE(waitFor([&] { return ended > 0; }));
        EXPECT_EQ(endedItem, item);
        EXPECT_EQ(player->rate(), 0);
        EXPECT_DOUBLE_EQ(player->currentTime(), c.end);
        clock->advance(0.5);
        loop.runPending();
        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(shows(c.end, c.lastFrame));
        player.reset();
    }
}

TEST_F(CompositionPlayerTest, ReplacedVideoCompositionRedrawsTheShownFrame) {
    load(2.0, 1);
    ASSERT_TRUE(seekAndWait(0.5));
    std::optional<VideoOutput::Frame> frame = output->copyFrame(0.5);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frameLook(*frame), 1);

    log->setHold(true);
    item->replaceVideoComposition(videoComposition(2.0, 2));
    ASSERT_TRUE(waitFor([&] { return log->heldLooks() == std::vector<int>{2}; }));
    // Until its redraw arrives the old frame stays on screen.
    EXPECT_FALSE(output->hasNewFrame(0.5));
    frame = output->copyFrame(0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameLook(*frame), 1);

    // A newer look cancels the request still pending through the compositor and asks again.
    const int cancels = log->cancelCount();
    item->replaceVideoComposition(videoComposition(2.0, 3));
    ASSERT_TRUE(waitFor([&] { return log->heldLooks() == std::vector<int>{3}; }));
    EXPECT_GT(log->cancelCount(), cancels);
    release(*log);
    ASSERT_TRUE(waitFor([&] { return output->hasNewFrame(0.5); }));
    frame = output->copyFrame(0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameLook(*frame), 3);
    EXPECT_EQ(frameNumber(*frame), 15);
    EXPECT_EQ(log->made, 1);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.5);
}

TEST_F(CompositionPlayerTest, PlayingThroughAChangeOfLookKeepsMovingOnTheOldFrames) {
    load(2.0, 1);
    player->setRate(1, 0.0, clock->hostTime());
    for (int i = 0; i < 6; ++i)
        clock->advance(kFrame);
    ASSERT_TRUE(shows(player->currentTime() + 3 * kFrame, 9));

    // Frame 10 is being drawn in the old look when the look changes.
    log->setHold(true);
    clock->advance(kFrame);
    ASSERT_TRUE(waitFor([&] { return log->heldLooks() == std::vector<int>{1}; }));
    item->replaceVideoComposition(videoComposition(2.0, 2));
    clock->advance(kFrame);
    ASSERT_TRUE(waitFor([&] { return log->heldLooks() == std::vector<int>{1, 2}; }));
    // The redraws are held: the frames drawn ahead in the old look carry the picture on.
    std::optional<VideoOutput::Frame> frame = output->copyFrame(player->currentTime());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 8);
    EXPECT_EQ(frameLook(*frame), 1);

    // Those drawn ahead, and the one held, are shown as they are; the new look follows them
    // without sending the readers back.
    release(*log);
    int firstNewLook = -1;
    for (int i = 0; i < 8 && firstNewLook < 0; ++i) {
        clock->advance(kFrame);
        const bool drawn = waitFor([&] { return output->hasNewFrame(player->currentTime()); });
        const std::optional<VideoOutput::Frame> now = output->copyFrame(player->currentTime());
        ASSERT_TRUE(drawn && now) << i;
        if (frameLook(*now) == 2)
            firstNewLook = frameNumber(*now);
    }
    // Frame 10 came in the old look and was not drawn again.
    EXPECT_EQ(firstNewLook, 11);
    EXPECT_EQ(log->timesStarted(10 * kFrame), 1);
}

TEST_F(CompositionPlayerTest, FramesLateInTheCompositorAreNotQueuedBehindButAskedAtThePresent) {
    load(2.0, 1);
    log->setHold(true);
    player->setRate(1, 0.0, clock->hostTime());
    ASSERT_TRUE(waitFor([&] { return log->heldCount() == CompositionPlayer::framesInFlight; }));
    // The compositor is slow: the clock moves ten frames while the first two are drawn.
    clock->advance(10 * kFrame);
    EXPECT_EQ(log->heldCount(), CompositionPlayer::framesInFlight);
    release(*log);
    ASSERT_TRUE(shows(player->currentTime(), 10));
    for (int k = CompositionPlayer::framesInFlight; k < 10; ++k)
        EXPECT_EQ(log->timesStarted(k * kFrame), 0) << k;
}

TEST_F(CompositionPlayerTest, FramesThatWouldBeLateAreSkippedNotDrawnLate) {
    load(4.0, 1);
    // Every frame takes four frame durations to draw.
    const std::vector<Asked> asked = drawSlowly(std::vector<int>(6, 4));
    // Once two frames have shown how long drawing takes, frames are asked far enough ahead of
    // the present to be in time, not at the present where they would arrive late.
    ASSERT_GE(asked.size(), 12u);
    EXPECT_EQ(asked.front().frame, asked.front().present);
    for (size_t i = 8; i < asked.size(); ++i)
        EXPECT_GE(asked[i].frame - asked[i].present, 3) << "frame asked " << i;
}

TEST_F(CompositionPlayerTest, AFrameSkippedWhilePlayingIsNeverDrawnAfterALaterOne) {
    load(4.0, 1);
    // Slow frames make the player ask far ahead; when drawing gets fast again the lead shrinks,
    // but the frames it skipped stay skipped (drawing one would send the readers back).
    const std::vector<Asked> asked = drawSlowly({6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1}, 4);
    ASSERT_GE(asked.size(), 10u);
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_GT(asked[i].frame, asked[i - 1].frame) << "frame asked " << i;
}

TEST_F(CompositionPlayerTest, APlayerKeepingEveryFrameDrawsLateFramesInOrder) {
    load(4.0, 1);
    player->setKeepsEveryFrame(true, 8);
    // Every frame takes four frame durations to draw: none is skipped, the clock just passes
    // them (its owner holds it), and the player says it is short of the present frame.
    const std::vector<Asked> asked = drawSlowly(std::vector<int>(6, 4));
    ASSERT_GE(asked.size(), 10u);
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].frame, int(i)) << "frame asked " << i;
    EXPECT_TRUE(player->isShortOfPresentFrame());
    player->pause();
    EXPECT_FALSE(player->isShortOfPresentFrame()) << "only while playing";
}

TEST_F(CompositionPlayerTest, APlayerKeepingEveryFrameDrawsFurtherAheadAndKeepsPassedFrames) {
    load(4.0, 1);
    player->setKeepsEveryFrame(true, 8);
    std::optional<bool> prerolled;
    player->preroll(1, [&](bool done) { prerolled = done; });
    ASSERT_TRUE(waitFor([&] { return prerolled.has_value(); }));
    EXPECT_TRUE(*prerolled);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(frameNumber(*output->copyFrame(k * kFrame)), k) << "drawn before playing";
    player->setRate(1, 0.0, clock->hostTime());
    for (int i = 0; i < 5; ++i)
        clock->advance(kFrame);
    ASSERT_TRUE(shows(player->currentTime(), 5));
    EXPECT_FALSE(player->isShortOfPresentFrame());
    // The two frames before the one on screen stay, so the clock can be held back to them.
    EXPECT_TRUE(shows(3 * kFrame, 3));
    EXPECT_TRUE(waitFor([&] { return !output->copyFrame(2 * kFrame); })) << "older ones go";

    // A seek to the frame it would draw next goes on drawing in order: nothing is cancelled
    // and the readers keep their place.
    ASSERT_TRUE(waitFor([&] {
        return output->copyFrame(12 * kFrame).has_value() &&
               frameNumber(*output->copyFrame(12 * kFrame)) == 12;
    }));
    player->pause();
    const int cancels = log->cancelCount();
    EXPECT_TRUE(seekAndWait(13 * kFrame));
    EXPECT_EQ(log->cancelCount(), cancels);
    EXPECT_TRUE(shows(13 * kFrame, 13));
    // Further away it starts afresh, as any player does.
    EXPECT_TRUE(seekAndWait(60 * kFrame));
    EXPECT_GT(log->cancelCount(), cancels);
}

TEST_F(CompositionPlayerTest, APlayingPictureShortOfDrawnFramesHoldsBackWorkAhead) {
    load();
    const auto holdsBack = [&](int pictures) {
        return waitFor([&] { return PlaybackPacing::picturesShort() == pictures; });
    };
    EXPECT_EQ(PlaybackPacing::picturesShort(), 0);
    log->setHold(true);
    player->setRate(1, 0.0, clock->hostTime());
    EXPECT_TRUE(holdsBack(1));
    // A player only working ahead holds nothing back.
    player->setGivesWay(true);
    EXPECT_EQ(PlaybackPacing::picturesShort(), 0);
    player->setGivesWay(false);
    EXPECT_EQ(PlaybackPacing::picturesShort(), 1);
    // Two frames drawn past the one on screen are enough.
    release(*log);
    EXPECT_TRUE(holdsBack(0));

    // Short again after a jump; paused, it holds nothing back.
    log->setHold(true);
    player->setRate(1, 1.5, clock->hostTime());
    EXPECT_TRUE(holdsBack(1));
    player->pause();
    EXPECT_TRUE(holdsBack(0));
    release(*log);
}

TEST_F(CompositionPlayerTest, AnItemCanStartWhereItIsWantedWithoutDrawingItsFirstFrame) {
    load();
    ASSERT_TRUE(seekAndWait(0));
    auto other = std::make_shared<PlayerItem>(item->composition(), item->videoComposition());
    auto otherOutput = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
    other->addOutput(otherOutput);
    const int before = log->timesStarted(0);
    ASSERT_TRUE(player->replaceCurrentItem(other, 1.0));
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.0);
    ASSERT_TRUE(waitFor([&] { return otherOutput->hasNewFrame(1.0); }));
    EXPECT_EQ(frameNumber(*otherOutput->copyFrame(1.0)), 30);
    EXPECT_EQ(log->timesStarted(0), before);
}

TEST_F(CompositionPlayerTest, DestroyingThePlayerFinishesPendingWorkWithFalse) {
    load();
    ASSERT_TRUE(seekAndWait(0));
    log->setHold(true);
    std::optional<bool> seekFinished;
    std::optional<bool> prerollFinished;
    player->seek(1.0, 0, 0, [&](bool f) { seekFinished = f; });
    player->preroll(1, [&](bool f) { prerollFinished = f; });
    ASSERT_TRUE(waitFor([&] { return log->heldCount() > 0; }));
    player.reset();
    loop.runPending();
    EXPECT_EQ(seekFinished, false);
    EXPECT_EQ(prerollFinished, false);
    EXPECT_EQ(log->heldCount(), 0);
    EXPECT_FALSE(output->itemTime(clock->hostTime()));
}

TEST_F(CompositionPlayerTest, AnItemThatCannotDrawFails) {
    load();
    VideoComposition broken = videoComposition(2.0, 1);
    broken.customVideoCompositorClass.clear();
    broken.makeCompositor = [] { return std::unique_ptr<VideoCompositor>(); };
    AvAsset::Stream stream;
    stream.index = 0;
    const AvAsset asset = AvAsset::describing("/nowhere/clip.mp4", {stream}, 2.0);
    Composition composition;
    const qint32 track = *composition.addMutableTrack(MediaType::video);
    ASSERT_TRUE(composition.insertTimeRange(track, {TP(0), TP(2)}, asset, stream, TP(0)));
    auto failing = std::make_shared<PlayerItem>(std::move(composition), std::move(broken));
    int changes = 0;
    failing->setOnStatusChanged([&] { ++changes; });
    // An item that another player holds stays there.
    EXPECT_FALSE(CompositionPlayer(clock).replaceCurrentItem(item));

    ASSERT_TRUE(player->replaceCurrentItem(failing));
    std::optional<bool> finished;
    player->seek(1.0, 0, 0, [&](bool f) { finished = f; });
    ASSERT_TRUE(waitFor([&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);
    EXPECT_EQ(failing->status(), PlayerItem::Status::failed);
    EXPECT_FALSE(failing->errorString().isEmpty());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(player->isReadyForDisplay());
}

TEST_F(CompositionPlayerTest, RealMediaPlaysThroughACutInOrder) {
    const auto clip = [](const QString &name, const QString &colour) {
        return makeMedia(name, {"-f", "lavfi", "-i",
                                "color=c=" + colour + ":size=64x48:rate=30:duration=1", "-c:v",
                                "libx264", "-pix_fmt", "yuv420p"});
    };
    const AvAsset::Opened red = AvAsset::open(clip("player-red.mp4", "red"));
    const AvAsset::Opened blue = AvAsset::open(clip("player-blue.mp4", "blue"));
    ASSERT_TRUE(red.asset && blue.asset && red.asset->videoStream() && blue.asset->videoStream())
        << "ffmpeg fixture missing";
    Composition composition;
    const qint32 track = *composition.addMutableTrack(MediaType::video);
    ASSERT_TRUE(composition.insertTimeRange(track, {TP(0), TP(1)}, *red.asset,
                                            *red.asset->videoStream(), TP(0)));
    ASSERT_TRUE(composition.insertTimeRange(track, {TP(0), TP(1)}, *blue.asset,
                                            *blue.asset->videoStream(), TP(1)));
    install(std::move(composition), videoComposition(2.0, 1, {track}));

    ASSERT_TRUE(seekAndWait(0.9));
    player->setRate(1, std::nullopt, clock->hostTime());
    for (int number = 27; number <= 33; ++number) {
        SCOPED_TRACE("frame " + std::to_string(number));
        const std::optional<VideoOutput::Frame> frame = newFrameNow();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frameNumber(*frame), number);
        const QColor colour = frame->buffer.image.pixelColor(4, 3);
        if (number < 30) {
            EXPECT_GT(colour.red(), 180);
            EXPECT_LT(colour.blue(), 80);
        } else {
            EXPECT_GT(colour.blue(), 180);
            EXPECT_LT(colour.red(), 80);
        }
        clock->advance(kFrame);
    }
}

} // namespace
