#include "platform/av/ColorFrameGrabber.h"

#include "GrabAnswers.h"
#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

QString hlgClip(int width, int height) {
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    return makeMedia("color-grab-hlg-" + size + ".mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=1", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-g", "15",
                      "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
                      "bt2020nc"});
}

Answer grabOne(const QString &path, double seconds, SourceColor color, QSize maxSize,
               int orientation = 1) {
    ColorFrameGrabber grabber(path, orientation, color, maxSize);
    Answers answers;
    grabber.grabFrame(seconds, answers.callbackFor(0));
    const std::vector<Answer> got = answers.waitFor(1);
    return got.empty() ? Answer{} : got.front();
}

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
            EXPECT_EQ(a.threadName, "framewick.grab");
            EXPECT_EQ(a.image->size(), c.expected);
            EXPECT_EQ(a.image->format(), QImage::Format_RGBA8888);
            EXPECT_TRUE(hasBrightPixel(*a.image));
        }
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
    entered.get_future().wait();
    grabber.grabFrame(0.7, answers.callbackFor(1));
    grabber.cancelPending();
    grabber.cancelPending();
    grabber.grabFrame(0.3, answers.callbackFor(2));
    release.set_value();

    const std::vector<Answer> got = answers.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].image.has_value());
    EXPECT_EQ(got[1].request, 1);
    EXPECT_FALSE(got[1].image.has_value());
    EXPECT_EQ(got[1].time, 0.7);
    EXPECT_TRUE(got[1].error.isEmpty());
    EXPECT_TRUE(got[2].image.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.waitFor(3).size(), 3u);
}

TEST(ColorFrameGrabber, FailuresAndShutdownAnswerEachRequestOnceWithoutAnError) {
    const QString missing = QDir(mediaFixtureDir().path()).filePath("color-grab-missing.mp4");
    const Answer a = grabOne(missing, 0.25, SourceColor::pq, QSize(100, 100));
    EXPECT_FALSE(a.image.has_value());
    EXPECT_EQ(a.time, 0.25);
    EXPECT_TRUE(a.error.isEmpty());

    const QString path = hlgClip(320, 240);
    ASSERT_FALSE(path.isEmpty());
    Answers answers;
    {
        ColorFrameGrabber grabber(path, 1, SourceColor::hlg, QSize(32, 32));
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
