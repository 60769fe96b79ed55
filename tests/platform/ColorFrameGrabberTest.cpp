/*
 * Tests the colour-managed frame grabber against clips made with ffmpeg: ten-bit HLG test patterns
 * at two sizes, a flat grey clip, and an eight-bit clip for the plain grabber. Each request gets a
 * completion callback from Answers, whose records carry the image, the frame time, the error, the
 * request index and the thread name; waitFor collects a given number of them. Cases cover fitting
 * frames into the size box with orientation, keeping requested times inside the clip, log decoding
 * through the cube, cancelling queued requests, answers on failure and shutdown, reuse of an open
 * reader, release of idle threads, and the limit on open decoders shared with the plain grabber.
 */
#include "platform/av/ColorFrameGrabber.h"

#include "Eventually.h"
#include "GrabAnswers.h"
#include "MediaFixtures.h"
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/GrabQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One second at 30 fps with a keyframe every 15 frames, tagged BT.2020 with the HLG transfer. The
// file name carries the size, so each size is a separate file; callers treat an empty path as
// failure.
QString hlgClip(int width, int height) {
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    return makeMedia("color-grab-hlg-" + size + ".mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=1", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-g", "15",
                      "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
                      "bt2020nc"});
}

// A fresh grabber serves one request and is destroyed on return. A default Answer, with no image,
// stands for no answer arriving.
Answer grabOne(const QString &path, double seconds, SourceColor color, QSize maxSize,
               int orientation = 1) {
    ColorFrameGrabber grabber(path, orientation, color, maxSize);
    Answers answers;
    grabber.grabFrame(seconds, answers.callbackFor(0));
    const std::vector<Answer> got = answers.waitFor(1);
    return got.empty() ? Answer{} : got.front();
}

// A threshold of 160 on the grey level: a tone-mapped frame that came out all dark fails.
bool hasBrightPixel(const QImage &image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 160)
                return true;
    return false;
}

} // namespace

TEST(ColorFrameGrabber, DeliversToneMappedFramesFittedIntoTheBoxOnItsOwnThread) {
    const QString small = hlgClip(320, 240);
    const QString wide = hlgClip(1000, 500);
    ASSERT_FALSE(small.isEmpty());
    ASSERT_FALSE(wide.isEmpty());
    // Expected sizes: 320x240 already fits 400x240. 1000x500 scaled by 0.4 gives 400x200. 320x240
    // into 160x160 scales by 0.5 to 160x120. Orientation 6 stands the frame up as 240x320, which
    // fits 400x240 at 0.75 as 180x240. An empty box with orientation 3 keeps the full size.
    const struct {
        QString path;
        int orientation;
        QSize maxSize;
        QSize expected;
    } cases[] = {
        {small, 1, QSize(400, 240), QSize(320, 240)}, {wide, 1, QSize(400, 240), QSize(400, 200)},
        {small, 1, QSize(160, 160), QSize(160, 120)}, {small, 6, QSize(400, 240), QSize(180, 240)},
        {small, 3, QSize(), QSize(320, 240)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " orientation " + std::to_string(c.orientation));
        ColorFrameGrabber grabber(c.path, c.orientation, SourceColor::hlg, c.maxSize);
        Answers answers;
        // The second request reads at the size learnt from the first.
        grabber.grabFrame(0.51, answers.callbackFor(0));
        grabber.grabFrame(0.21, answers.callbackFor(1));
        const std::vector<Answer> got = answers.waitFor(2);
        ASSERT_EQ(got.size(), 2u);
        for (const Answer &a : got) {
            ASSERT_TRUE(a.image.has_value());
            EXPECT_TRUE(a.error.isEmpty());
            EXPECT_EQ(a.threadName, "lumo.grab");
            EXPECT_EQ(a.image->size(), c.expected);
            EXPECT_EQ(a.image->format(), QImage::Format_RGBA8888);
            EXPECT_TRUE(hasBrightPixel(*a.image));
        }
        // At 30 fps, 0.51 s falls in the frame starting at 0.5 (frame 15) and 0.21 s in the one
        // starting at 0.2 (frame 6): the frame on screen at that time, not the nearest one.
        EXPECT_NEAR(got[0].time, 0.5, 1e-3);
        EXPECT_NEAR(got[1].time, 0.2, 1e-3);
    }
}

TEST(ColorFrameGrabber, ReadsFromJustBeforeTheEndAndNeverBeforeZero) {
    const QString path = hlgClip(320, 240);
    ASSERT_FALSE(path.isEmpty());
    const struct {
        double requested;
        double frame;
    } cases[] = {{5.0, 29 / 30.0}, {1.0, 29 / 30.0}, {-1.0, 0.0}, {0.51, 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        const Answer a = grabOne(path, c.requested, SourceColor::hlg, QSize(160, 120));
        ASSERT_TRUE(a.image.has_value());
        EXPECT_NEAR(a.time, c.frame, 1e-3);
    }
}

TEST(ColorFrameGrabber, DecodesLogSourcesThroughTheCube) {
    // Flat grey with 0x80 in each channel, a signal of 128/255, about 0.5, as the standard read
    // below confirms.
    const QString grey =
        makeMedia("color-grab-grey.mp4",
                  {"-f", "lavfi", "-i", "color=c=0x808080:size=64x64:rate=30:duration=0.5", "-c:v",
                   "libx264", "-pix_fmt", "yuv420p10le"});
    ASSERT_FALSE(grey.isEmpty());
    const Answer plain = grabOne(grey, 0.2, SourceColor::standard, QSize(64, 64));
    ASSERT_TRUE(plain.image.has_value());
    const double signal = qGreen(plain.image->pixel(32, 32)) / 255.0;
    ASSERT_NEAR(signal, 0.5, 0.02);
    for (const SourceColor color : {SourceColor::appleLog, SourceColor::appleLog2}) {
        SCOPED_TRACE(int(color.kind()));
        const Answer log = grabOne(grey, 0.2, color, QSize(64, 64));
        ASSERT_TRUE(log.image.has_value());
        EXPECT_EQ(log.image->format(), QImage::Format_RGBA8888);
        const QRgb p = log.image->pixel(32, 32);
        // The standard read gives the measured input signal, and logCubePoint predicts the log
        // decode of that grey. Red, green and blue are all held to its second component within 4
        // levels.
        const double expected = SourceColor::logCubePoint(color, signal, signal, signal)[1] * 255;
        EXPECT_NEAR(qRed(p), expected, 4);
        EXPECT_NEAR(qGreen(p), expected, 4);
        EXPECT_NEAR(qBlue(p), expected, 4);
    }
}

TEST(ColorFrameGrabber, CancellingTwiceEndsAQueuedRequestOnceWithNothing) {
    const QString path = hlgClip(320, 240);
    ASSERT_FALSE(path.isEmpty());
    ColorFrameGrabber grabber(path, 1, SourceColor::hlg, QSize(160, 120));
    Answers answers;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    const FrameGrabber::Completion first = answers.callbackFor(0);
    // The first answer holds the worker so that the next request is surely still queued.
    grabber.grabFrame(0.1, [&, released](std::optional<QImage> image, double t, QString error) {
        entered.set_value();
        released.wait();
        first(std::move(image), t, std::move(error));
    });
    // Waiting here puts the worker inside the first callback before request 1 is queued.
    entered.get_future().wait();
    grabber.grabFrame(0.7, answers.callbackFor(1));
    // The second cancel must not answer request 1 a second time.
    grabber.cancelPending();
    grabber.cancelPending();
    // A request made after cancelling is still served normally.
    grabber.grabFrame(0.3, answers.callbackFor(2));
    release.set_value();

    const std::vector<Answer> got = answers.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].image.has_value());
    EXPECT_EQ(got[1].request, 1);
    // A cancelled request is answered with no image, its own requested time and no error.
    EXPECT_FALSE(got[1].image.has_value());
    EXPECT_EQ(got[1].time, 0.7);
    EXPECT_TRUE(got[1].error.isEmpty());
    EXPECT_TRUE(got[2].image.has_value());
    // The pause gives a duplicate answer time to arrive before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.waitFor(3).size(), 3u);
}

TEST(ColorFrameGrabber, FailuresAndShutdownAnswerEachRequestOnceWithoutAnError) {
    const QString missing = QDir(mediaFixtureDir().path()).filePath("color-grab-missing.mp4");
    // A missing file answers with no image, the requested time, and an empty error.
    const Answer a = grabOne(missing, 0.25, SourceColor::pq, QSize(100, 100));
    EXPECT_FALSE(a.image.has_value());
    EXPECT_EQ(a.time, 0.25);
    EXPECT_TRUE(a.error.isEmpty());

    const QString path = hlgClip(320, 240);
    ASSERT_FALSE(path.isEmpty());
    Answers answers;
    {
        ColorFrameGrabber grabber(path, 1, SourceColor::hlg, QSize(32, 32));
        // Six requests are queued and the grabber is destroyed at once. Each must still be
        // answered once, in order and without an error, whether or not it got an image.
        for (int i = 0; i < 6; ++i)
            grabber.grabFrame(0.1 * i, answers.callbackFor(i));
    }
    const std::vector<Answer> got = answers.waitFor(6);
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i].request, i);
        EXPECT_TRUE(got[i].error.isEmpty());
    }
}

TEST(ColorFrameGrabber, ReadingOnFromTheOpenReaderAnswersAsAFreshGrabberWould) {
    const QString path = hlgClip(320, 240);
    ASSERT_FALSE(path.isEmpty());
    // Later times read on, an earlier one or one past the reach opens again; past the end and
    // the same frame again answer from what is at hand.
    const double times[] = {0.2, 0.3, 0.3, 0.31, 0.45, 0.9, 0.1, 5.0, 0.97, 0.5, 0.0};
    ColorFrameGrabber grabber(path, 1, SourceColor::hlg, QSize(160, 120));
    Answers answers;
    // All requests go to one grabber. Each answer must match a fresh grabber's answer for the same
    // time exactly, in frame time and in every pixel.
    for (int i = 0; i < int(std::size(times)); ++i)
        grabber.grabFrame(times[i], answers.callbackFor(i));
    const std::vector<Answer> got = answers.waitFor(std::size(times));
    ASSERT_EQ(got.size(), std::size(times));
    for (int i = 0; i < int(std::size(times)); ++i) {
        SCOPED_TRACE(times[i]);
        const Answer fresh = grabOne(path, times[i], SourceColor::hlg, QSize(160, 120));
        ASSERT_TRUE(got[i].image.has_value() && fresh.image.has_value());
        EXPECT_EQ(got[i].time, fresh.time);
        EXPECT_TRUE(*got[i].image == *fresh.image);
    }

    // With a tolerance the frame in hand answers for times near it.
    ColorFrameGrabber tolerant(path, 1, SourceColor::hlg, QSize(160, 120), 0.1);
    Answers near;
    tolerant.grabFrame(0.5, near.callbackFor(0));
    tolerant.grabFrame(0.58, near.callbackFor(1));
    tolerant.grabFrame(0.42, near.callbackFor(2));
    tolerant.grabFrame(0.7, near.callbackFor(3));
    const std::vector<Answer> nearGot = near.waitFor(4);
    ASSERT_EQ(nearGot.size(), 4u);
    const double answered[] = {0.5, 0.5, 0.5, 0.7};
    for (size_t i = 0; i < std::size(answered); ++i)
        EXPECT_NEAR(nearGot[i].time, answered[i], 1e-3) << "request " << i;
}

namespace {

// /proc/self/task has one entry per thread, and QDir's default listing also counts the "." and
// ".." entries, hence the minus 2.
int runningThreads() { return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

} // namespace

TEST(ColorFrameGrabber, IdleGrabbersLetGoOfTheirThreadsAndReaders) {
    const QString path = hlgClip(320, 240);
    ASSERT_FALSE(path.isEmpty());
    constexpr int grabberCount = 4;
    // Taken before any grabber exists, so threads the grabbers start show up as an excess.
    const int baseThreads = runningThreads();
    std::vector<std::unique_ptr<ColorFrameGrabber>> grabbers;
    for (int i = 0; i < grabberCount; ++i)
        grabbers.push_back(std::make_unique<ColorFrameGrabber>(
            path, 1, SourceColor::hlg, QSize(160, 120), std::nullopt, /*idleSeconds*/ 0.3));
    // Making a grabber must not start a thread; its worker comes with the first request.
    EXPECT_LE(runningThreads(), baseThreads);

    Answers answers;
    for (int i = 0; i < grabberCount; ++i)
        grabbers[size_t(i)]->grabFrame(0.5, answers.callbackFor(i));
    const std::vector<Answer> first = answers.waitFor(grabberCount);
    ASSERT_EQ(first.size(), size_t(grabberCount));
    for (const Answer &a : first)
        ASSERT_TRUE(a.image.has_value());

    ASSERT_TRUE(eventually([&] {
        for (const auto &g : grabbers)
            if (g->isActive())
                return false;
        return true;
    }));
    // Thread release is checked separately from isActive, so a worker that is marked idle but
    // still alive fails the test.
    EXPECT_TRUE(eventually([&] { return runningThreads() <= baseThreads; }))
        << runningThreads() - baseThreads << " threads left";

    // The next request opens the file again and answers as before.
    Answers again;
    grabbers.front()->grabFrame(0.5, again.callbackFor(0));
    const std::vector<Answer> second = again.waitFor(1);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(second.front().image.has_value());
    EXPECT_EQ(second.front().time, first.front().time);
    EXPECT_TRUE(*second.front().image == *first.front().image);
}

TEST(ColorFrameGrabber, SharesTheLimitOfOpenDecodersWithTheSdrGrabber) {
    const QString hlg = hlgClip(320, 240);
    const QString sdr = makeMedia(
        "color-grab-sdr.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(hlg.isEmpty());
    ASSERT_FALSE(sdr.isEmpty());
    // Idle times far beyond the test: only the shared limit closes readers here.
    std::vector<std::unique_ptr<FrameGrabber>> grabbers;
    std::vector<std::function<bool()>> active;
    for (int i = 0; i < 16; ++i) {
        // Every third grabber (i = 2, 5, 8, 11, 14), five of the sixteen, is the plain grabber,
        // and the rest are colour grabbers. isActive is wrapped in a callable so both kinds count
        // alike.
        if (i % 3 == 2) {
            auto g = std::make_unique<AvFrameGrabber>(sdr, std::nullopt, QSize(160, 120), 600);
            // The raw pointer stays valid because the grabbers vector owns each grabber for the
            // rest of the test.
            active.push_back([g = g.get()] { return g->isActive(); });
            grabbers.push_back(std::move(g));
        } else {
            auto g = std::make_unique<ColorFrameGrabber>(hlg, 1, SourceColor::hlg, QSize(160, 120),
                                                         std::nullopt, 600);
            active.push_back([g = g.get()] { return g->isActive(); });
            grabbers.push_back(std::move(g));
        }
    }
    Answers answers;
    for (int i = 0; i < int(grabbers.size()); ++i)
        grabbers[size_t(i)]->grabFrame(0.2, answers.callbackFor(i));
    const std::vector<Answer> got = answers.waitFor(grabbers.size());
    ASSERT_EQ(got.size(), grabbers.size());
    for (const Answer &a : got)
        EXPECT_TRUE(a.image.has_value());
    const auto openCount = [&] {
        return std::count_if(active.begin(), active.end(), [](const auto &f) { return f(); });
    };
    // Sixteen answered grabbers would all keep a reader open, but the count must fall to the
    // shared GrabQueue::maxOpen, since no idle time runs out here.
    EXPECT_TRUE(eventually([&] { return openCount() <= std::ptrdiff_t(GrabQueue::maxOpen); }))
        << openCount() << " open";
    // The one asked last is among the open ones.
    EXPECT_TRUE(active[size_t(got.back().request)]());
}
