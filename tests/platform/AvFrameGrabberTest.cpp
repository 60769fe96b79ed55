/*
 * Tests AvFrameGrabber, which answers each grabFrame request through a completion callback, run
 * off the test thread, with an optional image, the time of the frame shown and an error text. The
 * tests gather answers through Answers: callbackFor(i) makes a callback whose answer carries
 * request i, and waitFor(n) returns what has arrived, which the tests expect to number n. Requests
 * on one grabber must be answered in the order made. The tests check frame choice near a time,
 * reuse of the frame in hand within a tolerance, decoding on instead of seeking, cancellation,
 * teardown, rotation, colour matrices, error texts and idle release of threads.
 */
#include "platform/av/AvFrameGrabber.h"

#include "Eventually.h"
#include "GrabAnswers.h"
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Keyframes every 0.5 s, so most grabs decode forward from an earlier keyframe.
QString movingPicture() {
    // Two seconds at 30 fps, 320×240. -g 15 sets the keyframe spacing, and -bf 2 adds B-frames, so
    // decode order differs from display order.
    return makeMedia("grab-testsrc2.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-g", "15", "-bf", "2"});
}

// A fresh grabber with no reuse tolerance serves a single request, so each result comes from its
// own open of the file. A default Answer, with no image, is returned if nothing arrived.
Answer grabOne(const QString &path, double seconds, QSize maxSize = {}) {
    AvFrameGrabber grabber(path, std::nullopt, maxSize);
    Answers answers;
    grabber.grabFrame(seconds, answers.callbackFor(0));
    const std::vector<Answer> got = answers.waitFor(1);
    return got.empty() ? Answer{} : got.front();
}

// True if any channel of any pixel exceeds 64, which tells a decoded test pattern from an
// all-black picture.
bool hasBrightPixel(const QImage &image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) > 64 || qGreen(pixel) > 64 || qBlue(pixel) > 64)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(AvFrameGrabber, GrabsAFrameScaledWithinTheMaximumOnAWorkerThread) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    const struct {
        QSize maxSize;
        QSize expected;
    } cases[] = {
        {QSize(), QSize(320, 240)},
        {QSize(160, 160), QSize(160, 120)},
        {QSize(1000, 60), QSize(80, 60)},
        {QSize(640, 480), QSize(320, 240)},
    };
    // Scaling keeps the 4:3 shape and never enlarges. 160×160 is bound by width to 160×120,
    // 1000×60 is bound by height to 80×60, and 640×480 leaves the native 320×240; an empty size
    // means no limit.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxSize.width() << "x" << c.maxSize.height());
        const Answer answer = grabOne(path, 0.5, c.maxSize);
        ASSERT_TRUE(answer.image.has_value()) << answer.error.toStdString();
        EXPECT_TRUE(answer.error.isEmpty());
        // The answer must come from a worker, not from the thread that asked.
        EXPECT_NE(answer.thread, std::this_thread::get_id());
        EXPECT_EQ(answer.image->size(), c.expected);
        EXPECT_TRUE(answer.image->format() == QImage::Format_RGB32);
        EXPECT_TRUE(hasBrightPixel(*answer.image));
    }
}

TEST(AvFrameGrabber, PicksTheFirstFrameFromHalfAFrameBeforeTheTime) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    // Frames every 1/30 s: 0.49 and 0.51 fall within half a frame of the frame at 0.5.
    const struct {
        double first;
        double second;
        bool sameFrame;
    } cases[] = {
        {0.5, 0.49, true}, {0.5, 0.51, true}, {0.5, 0.55, false},
        {0.3, 1.5, false}, {0.0, 0.01, true}, {1.9667, 5.0, true},
    };
    // A time t picks the first frame at or after t − 1/60. For 0.55 that bound is 0.5333, exactly
    // frame 16, so it differs from 0.5's frame 15. For 0.49 the bound is 0.4733, past frame 14 at
    // 0.4667, so it gives frame 15. 5.0 lies past the end and must give the same last frame, 59/30
    // ≈ 1.9667, as 1.9667 itself.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " s and " << c.second << " s");
        const Answer a = grabOne(path, c.first);
        const Answer b = grabOne(path, c.second);
        ASSERT_TRUE(a.image.has_value()) << a.error.toStdString();
        ASSERT_TRUE(b.image.has_value()) << b.error.toStdString();
        // The two images come from separate grabbers, so equality means the same frame was chosen,
        // not a frame kept between requests.
        EXPECT_EQ(*a.image == *b.image, c.sameFrame);
    }
}

// Times go back and forth on one grabber. Answers must come back in request order, and the two
// requests for 0.2 s must give the same picture.
TEST(AvFrameGrabber, AnswersRequestsInOrderWithOneGrabber) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    AvFrameGrabber grabber(path, std::nullopt, QSize(160, 120));
    Answers answers;
    const double times[] = {1.5, 0.2, 1.0, 0.2};
    for (int i = 0; i < 4; ++i)
        grabber.grabFrame(times[i], answers.callbackFor(i));
    const std::vector<Answer> got = answers.waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].request, i);
        ASSERT_TRUE(got[i].image.has_value()) << got[i].error.toStdString();
    }
    EXPECT_TRUE(*got[1].image == *got[3].image);
    EXPECT_FALSE(*got[0].image == *got[1].image);
}

TEST(AvFrameGrabber, CancelPendingAnswersQueuedRequestsOnceWithNothing) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    AvFrameGrabber grabber(path);
    Answers answers;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    const FrameGrabber::Completion first = answers.callbackFor(0);
    // The first answer holds the worker so that the next ones are surely still queued.
    grabber.grabFrame(0.5, [&, released](std::optional<QImage> image, double t, QString error) {
        entered.set_value();
        released.wait();
        first(std::move(image), t, std::move(error));
    });
    // Waiting for entered makes sure the worker sits inside the first callback before more
    // requests are made.
    entered.get_future().wait();
    for (int i = 1; i <= 3; ++i)
        grabber.grabFrame(0.1 * i, answers.callbackFor(i));
    // The three queued requests must be answered with no image and no error text, while the
    // grabber stays usable for request 4 made afterwards.
    grabber.cancelPending();
    grabber.grabFrame(1.0, answers.callbackFor(4));
    release.set_value();

    const std::vector<Answer> got = answers.waitFor(5);
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].request, i);
        const bool cancelled = i >= 1 && i <= 3;
        EXPECT_EQ(got[i].image.has_value(), !cancelled);
        EXPECT_TRUE(got[i].error.isEmpty());
    }
    // The pause gives any second answer to a cancelled request time to arrive; the count must
    // still be five.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.waitFor(5).size(), 5u);
}

// Destroying the grabber with ten requests outstanding must still answer each one, in order and
// with no error text; whether an answer carries an image isn't checked.
TEST(AvFrameGrabber, DestroyingAnswersEveryRequestExactlyOnce) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    Answers answers;
    {
        AvFrameGrabber grabber(path, std::nullopt, QSize(32, 32));
        for (int i = 0; i < 10; ++i)
            grabber.grabFrame(0.1 * i, answers.callbackFor(i));
    }
    const std::vector<Answer> got = answers.waitFor(10);
    ASSERT_EQ(got.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(got[i].request, i);
        EXPECT_TRUE(got[i].error.isEmpty());
    }
}

TEST(AvFrameGrabber, TurnsRotatedVideoUprightAsFfmpegShowsIt) {
    // FFmpeg 5.1 writes the rotation tag into the track matrix only when copying the stream.
    const QString upright = makeMedia(
        "grab-upright.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1",
                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(upright.isEmpty());
    const QString rotated = makeMedia(
        "grab-rotated.mp4", {"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    ASSERT_FALSE(rotated.isEmpty());
    const struct {
        QString path;
        QString picture;
        QSize maxSize;
        QSize expected;
    } cases[] = {
        {upright, "grab-upright.png", QSize(), QSize(320, 240)},
        {rotated, "grab-rotated.png", QSize(), QSize(240, 320)},
        {rotated, QString(), QSize(120, 120), QSize(90, 120)},
    };
    // A rotate=90 tag turns 320×240 into 240×320. With a 120×120 limit, the upright 240×320
    // picture scales by height to 90×120, so rotation must come before scaling.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Answer answer = grabOne(c.path, 0.5, c.maxSize);
        ASSERT_TRUE(answer.image.has_value()) << answer.error.toStdString();
        EXPECT_EQ(answer.image->size(), c.expected);
        if (c.picture.isEmpty())
            continue;
        // The ffmpeg program turns pictures upright itself.
        const QImage expected(makeMedia(c.picture, {"-i", c.path, "-ss", "0.5", "-frames:v", "1"}));
        ASSERT_EQ(expected.size(), answer.image->size());
        double difference = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = expected.pixel(x, y);
                const QRgb b = answer.image->pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                              std::abs(qBlue(a) - qBlue(b));
            }
        }
        // The summed differences are divided by three channels times the pixel count, so the bound
        // is a mean difference under 4 of 255 per channel value.
        EXPECT_LT(difference / (3.0 * expected.width() * expected.height()), 4.0);
    }
}

TEST(AvFrameGrabber, BadFilesGiveAnErrorNamingTheFile) {
    const QString good = movingPicture();
    const QString sound = makeMedia("grab-sound-only.wav",
                                    {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(good.isEmpty());
    ASSERT_FALSE(sound.isEmpty());
    // Without faststart the index is at the end, so the first half alone has none.
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = QDir(mediaFixtureDir().path()).filePath("grab cut.mp4");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();

    const struct {
        QString path;
        QString name;
    } cases[] = {
        {cut, "grab cut.mp4"},
        {sound, "grab-sound-only.wav"},
        {QDir(mediaFixtureDir().path()).filePath("grab-missing.mp4"), "grab-missing.mp4"},
    };
    // The cut file, the sound-only file and the missing file must each fail with no image and an
    // error naming the file by name only.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const Answer answer = grabOne(c.path, 0.5);
        EXPECT_FALSE(answer.image.has_value());
        EXPECT_EQ(answer.error, QStringLiteral("Couldn't read “%1”.").arg(c.name));
    }
}

TEST(AvFrameGrabber, AFrameInHandWithinTheToleranceAnswersAgain) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    const struct {
        std::optional<double> tolerance;
        double first;
        double second;
        bool sameFrame;
    } cases[] = {
        {0.25, 0.5, 0.6, true},      {0.25, 0.5, 0.3, true},      {0.25, 0.5, 0.8, false},
        {1.0 / 30, 0.5, 0.53, true}, {1.0 / 30, 0.5, 0.6, false}, {std::nullopt, 0.5, 0.6, false},
        {0.25, 1.9667, 5.0, true},
    };
    // With tolerance 0.25, the frame at 0.5 is reused for 0.6 and 0.3 (0.1 and 0.2 away) but not
    // for 0.8 (0.3 away). With 1/30, 0.53 is 0.03 away and reuses it, while 0.6 doesn't. With no
    // tolerance, 0.6 never reuses it. 5.0 lies past the end, and the test expects the last frame
    // in hand to answer it with the same time.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tolerance.value_or(-1) << ": " << c.first << " s then "
                                        << c.second << " s");
        AvFrameGrabber grabber(path, c.tolerance, QSize(160, 120));
        Answers answers;
        grabber.grabFrame(c.first, answers.callbackFor(0));
        grabber.grabFrame(c.second, answers.callbackFor(1));
        const std::vector<Answer> got = answers.waitFor(2);
        ASSERT_EQ(got.size(), 2u);
        ASSERT_TRUE(got[0].image.has_value() && got[1].image.has_value());
        EXPECT_EQ(*got[0].image == *got[1].image, c.sameFrame);
        // Each answer carries the time of the frame it shows.
        EXPECT_NEAR(got[0].time, c.first, 1.0 / 60);
        if (c.sameFrame)
            EXPECT_EQ(got[1].time, got[0].time);
        else
            EXPECT_NEAR(got[1].time, c.second, 1.0 / 60);
    }
}

TEST(AvFrameGrabber, DecodingOnFromTheFrameInHandGivesTheFramesASeekWould) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    // Forward steps within and across keyframes, a step back, and past the end.
    const double times[] = {0.1, 0.2, 0.23, 0.45, 0.7, 1.25, 1.3, 0.9, 1.95, 3.0, 0.0};
    // No time repeats, so with tolerance 0 no answer should be a reused frame. Each answer must
    // match a fresh grabber's answer for the same time, both in image and in time.
    AvFrameGrabber grabber(path, 0.0, QSize(160, 120));
    Answers answers;
    for (int i = 0; i < int(std::size(times)); ++i)
        grabber.grabFrame(times[i], answers.callbackFor(i));
    const std::vector<Answer> got = answers.waitFor(std::size(times));
    ASSERT_EQ(got.size(), std::size(times));
    for (int i = 0; i < int(std::size(times)); ++i) {
        SCOPED_TRACE(times[i]);
        const Answer fresh = grabOne(path, times[i], QSize(160, 120));
        ASSERT_TRUE(got[i].image.has_value() && fresh.image.has_value());
        EXPECT_TRUE(*got[i].image == *fresh.image);
        EXPECT_EQ(got[i].time, fresh.time);
    }
}

namespace {

// Linux lists each thread of the process under /proc/self/task. QDir's count includes the . and ..
// entries, hence the minus 2.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

// Full HD frames for the thread test below, with -g 30 spacing keyframes a second apart at 30 fps.
QString fullHdPicture() {
    return makeMedia("grab-1080p.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30"});
}

} // namespace

// Twelve grabbers with a 0.3 s idle time start no threads before a request and a bounded number
// while busy. Afterwards every grabber must report inactive and the thread count must fall back to
// where it started.
TEST(AvFrameGrabber, IdleGrabbersLetGoOfTheirThreadsAndDecoders) {
    const QString path = fullHdPicture();
    ASSERT_FALSE(path.isEmpty());
    constexpr int grabberCount = 12;
    const int baseThreads = threadCount();

    std::vector<std::unique_ptr<AvFrameGrabber>> grabbers;
    for (int i = 0; i < grabberCount; ++i)
        grabbers.push_back(
            std::make_unique<AvFrameGrabber>(path, 0.25, QSize(320, 120), /*idleSeconds*/ 0.3));
    // Nothing runs before the first request.
    EXPECT_LE(threadCount(), baseThreads);

    Answers answers;
    for (int i = 0; i < grabberCount; ++i)
        grabbers[size_t(i)]->grabFrame(0.5, answers.callbackFor(i));
    const std::vector<Answer> first = answers.waitFor(grabberCount);
    ASSERT_EQ(first.size(), size_t(grabberCount));
    for (const Answer &a : first)
        ASSERT_TRUE(a.image.has_value()) << a.error.toStdString();
    const int busyThreads = threadCount() - baseThreads;
    // A worker and at most two decoder threads each, not a decoder thread per core.
    EXPECT_LE(busyThreads, grabberCount * 3);

    // Every grabber must stop being active once its idle time has passed.
    ASSERT_TRUE(eventually([&] {
        for (const auto &g : grabbers)
            if (g->isActive())
                return false;
        return true;
    }));
    EXPECT_TRUE(eventually([&] { return threadCount() <= baseThreads; }))
        << threadCount() - baseThreads << " threads left of " << busyThreads;

    // The next request opens the file again and answers as before.
    Answers again;
    grabbers.front()->grabFrame(0.5, again.callbackFor(0));
    const std::vector<Answer> second = again.waitFor(1);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(second.front().image.has_value());
    // The reopened grabber must give a picture equal to its first answer for 0.5 s.
    EXPECT_EQ(*second.front().image, *first.front().image);
}

TEST(AvFrameGrabber, ARequestArrivingAsTheWorkerGoesIdleIsServed) {
    const QString path = movingPicture();
    ASSERT_FALSE(path.isEmpty());
    // An idle time of 0.02 s with gaps of 15, 20 and 25 ms in turn places requests just before, at
    // and just after the moment the worker lets go. Each of the 20 requests must still get an
    // image, in order.
    AvFrameGrabber grabber(path, std::nullopt, QSize(160, 120), 0.02);
    Answers answers;
    // Requests at about the idle time, so some land while the worker lets go.
    for (int i = 0; i < 20; ++i) {
        grabber.grabFrame(0.1 * (i % 10), answers.callbackFor(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + (i % 3) * 5));
    }
    const std::vector<Answer> got = answers.waitFor(20);
    ASSERT_EQ(got.size(), 20u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].request, int(i));
        EXPECT_TRUE(got[i].image.has_value()) << got[i].error.toStdString();
    }
}

TEST(AvFrameGrabber, UntaggedPicturesReadWithTheMatrixTheirSizeImplies) {
    // Players read untagged HD as BT.709 and SD as BT.601; the grabber must agree with playback.
    const struct {
        const char *name;
        const char *size;
        const char *matrix;
    } cases[] = {{"untagged-hd.mp4", "1280x720", "bt709"}, {"untagged-sd.mp4", "320x240", "bt601"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeMedia(
            c.name,
            {"-f", "lavfi", "-i", QStringLiteral("color=c=0x28AA3C:s=%1:d=0.2").arg(c.size), "-vf",
             QStringLiteral(
                 "scale=out_color_matrix=%1:out_range=tv:flags=accurate_rnd+full_chroma_int")
                 .arg(c.matrix),
             "-c:v", "libx264", "-pix_fmt", "yuv420p"});
        ASSERT_FALSE(path.isEmpty());
        const Answer answer = grabOne(path, 0.05);
        ASSERT_TRUE(answer.image.has_value()) << answer.error.toStdString();
        const QRgb centre =
            answer.image->pixel(answer.image->width() / 2, answer.image->height() / 2);
        // Each channel of the centre pixel must come within 4 of the colour the clip was made
        // from.
        EXPECT_NEAR(qRed(centre), 0x28, 4);
        EXPECT_NEAR(qGreen(centre), 0xAA, 4);
        EXPECT_NEAR(qBlue(centre), 0x3C, 4);
    }
}
