/*
 * Tests ScrubStrips, which keeps a strip of JPEG frames for each asset, stores it in a file in the
 * Scrub cache folder, and decodes frames from it when they are asked for. The pure helpers (frame
 * count, frame times, frame index, strip encoding and decoding) are called directly. The
 * asynchronous path starts with request, and the test loop is pumped until strip, working or queue
 * shows the expected state. FakeBuilds replaces the real builder, so tests can hold builds open
 * and check queue order, invalidation and forgetting while a build runs. Other tests use real
 * encoded videos with PlaybackGate held, to show that builds wait for playback and leave neither a
 * strip nor a file when cancelled or when their source changes under them.
 */
#include "media/ScrubStrips.h"

#include "MediaTestSupport.h"
#include "media/CacheNames.h"
#include "media/MediaStore.h"
#include "platform/av/PlaybackGate.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace {

// NaN and infinity stand for unknown or unbounded durations and fractions. The tests expect them
// to be clamped or refused.
constexpr double stripsNan = std::numeric_limits<double>::quiet_NaN();
constexpr double stripsInf = std::numeric_limits<double>::infinity();

// 960×540 at 10 frames a second for 3 s; frame n is a flat grey of luma 16 + 6n, so the grey
// of a strip frame names the source frame it came from.
QString rampVideo() {
    // The low CRF keeps each frame's grey close to its formula, so the tests can tell neighbouring
    // frames apart within a few levels.
    return makeMedia("strip-ramp.mp4",
                     {"-f", "lavfi", "-i", "color=c=black:size=960x540:rate=10:duration=3", "-vf",
                      "format=yuv420p,geq=lum='16+6*N':cb=128:cr=128", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-crf", "10"});
}

// Probes the file through MediaStore and returns its runtime, or null when probing fails, so
// callers can ASSERT on the result.
MediaRuntimePtr stripsProbed(const QString &path) {
    const auto probe = MediaStore::probe(path);
    return probe ? probe->runtime : nullptr;
}

// A runtime with a video track and no media behind it, told apart by its path.
MediaRuntimePtr fakeRuntime(const QString &name) {
    AvAsset::Stream video;
    video.naturalWidth = 64;
    video.naturalHeight = 64;
    // The video is set both in the stream list and as videoTrack. The silent runtime in the queue
    // test has neither and is never queued.
    auto runtime = std::make_shared<MediaRuntime>(AvAsset::describing(name, {video}, 2));
    runtime->videoTrack = video;
    return runtime;
}

// Encodes the image as JPEG in memory, which is the byte form strips hold their frames in.
QByteArray jpeg(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(image);
    return bytes;
}

// A flat image of a single grey. The default 16×16 is large enough for greyOf to read its centre.
QImage grey(int level, QSize size = QSize(16, 16)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(level, level, level));
    return image;
}

// Reads only the centre pixel as a grey level, which is enough for frames that are flat
// throughout.
int greyOf(const QImage &image) {
    return qGray(image.pixel(image.width() / 2, image.height() / 2));
}

// Builds that wait until the test lets them end, answering with one frame: the runtime's path.
class FakeBuilds {
  public:
    // Call k (counting from 0) records its path, wakes any waiter, then blocks until more than k
    // releases have been given. So release(n) lets the next n builds finish in call order, and
    // releases given before a call has started count too.
    ScrubStrips::Builder builder() {
        return [this](const MediaRuntimePtr &runtime, double) -> ScrubStrips::Frames {
            std::unique_lock lock(m_lock);
            const std::size_t call = m_calls.size();
            m_calls.push_back(runtime->asset.path().toStdString());
            m_changed.notify_all();
            // The predicate covers spurious wakeups and releases that arrived before this call
            // began.
            m_changed.wait(lock, [&] { return m_released > call; });
            // The single frame is the runtime's path in UTF-8, so stripText can tell which runtime
            // a strip was built from.
            return QList<QByteArray>{runtime->asset.path().toUtf8()};
        };
    }
    // Adds to a running total. notify_all wakes every blocked build, and each one rechecks against
    // its own index.
    void release(std::size_t count = 1) {
        std::lock_guard lock(m_lock);
        m_released += count;
        m_changed.notify_all();
    }
    // A count far above what any test builds, so every current and later call returns at once.
    void releaseAll() { release(1000); }
    // Returns a copy taken under the lock, so the test thread can poll while builds append.
    std::vector<std::string> calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    // Total releases given so far; call k may return once this exceeds k.
    std::size_t m_released = 0;
};

// Lets every fake build end before the store that waits for it goes away.
struct ReleaseOnExit {
    FakeBuilds &builds;
    ~ReleaseOnExit() { builds.releaseAll(); }
};

// Holds PlaybackGate open for as long as it lives, as a playing tab would. stop ends playback
// early and at most once, so the destructor never ends it a second time.
struct PlayingTab {
    PlayingTab() { PlaybackGate::begin(); }
    ~PlayingTab() { stop(); }
    void stop() {
        if (playing)
            PlaybackGate::end();
        playing = false;
    }
    bool playing = true;
};

class ScrubStripsTest : public MediaTest {
  protected:
    // Returns the strip's first frame read as text, or an empty string when there is no strip or
    // it has no frames. With FakeBuilds this text is the path of the runtime that was built.
    QString stripText(ScrubStrips &strips, const QUuid &id) {
        const ScrubStrips::Strip *strip = strips.strip(id);
        return strip && !strip->frames.isEmpty() ? QString::fromUtf8(strip->frames.front())
                                                 : QString();
    }
    // Waits until at least count builds have started. With FakeBuilds that means they are now
    // blocked inside the builder.
    bool pumpCalls(FakeBuilds &builds, std::size_t count) {
        return pump([&] { return builds.calls().size() >= count; });
    }
};

// The cases fit four frames per second of duration, held between 24 and 120: 10 s gives 40, 6.3 s
// gives 25.2 and so 25, 3 s is raised to 24, and 45 s is capped at 120. Frame i sits at
// i·duration/(count−1) but no later than 0.05 s before the end. So for 3 s the last frame lands at
// 2.95 instead of 3, and for 0.03 s every frame sits at 0.
TEST(ScrubStripsFrames, CountAndTimesFollowTheDuration) {
    const struct {
        double duration;
        int count;
        double second; // time of frame 1
        double last;
    } cases[] = {
        {3, 24, 3.0 / 23, 2.95},      {10, 40, 10.0 / 39, 9.95},    {6.3, 25, 6.3 / 24, 6.25},
        {30, 120, 30.0 / 119, 29.95}, {45, 120, 45.0 / 119, 44.95}, {0.03, 24, 0, 0},
        {0.5, 24, 0.5 / 23, 0.45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.duration);
        const int count = ScrubStrips::frameCount(c.duration);
        ASSERT_EQ(count, c.count);
        EXPECT_EQ(ScrubStrips::frameTime(0, count, c.duration), 0.0);
        EXPECT_NEAR(ScrubStrips::frameTime(1, count, c.duration), c.second, 1e-12);
        EXPECT_NEAR(ScrubStrips::frameTime(count - 1, count, c.duration), c.last, 1e-12);
        // Times never go backwards, even where the 0.05 s cap flattens the tail.
        for (int i = 1; i < count; ++i)
            EXPECT_LE(ScrubStrips::frameTime(i - 1, count, c.duration),
                      ScrubStrips::frameTime(i, count, c.duration));
    }
    // A NaN duration gets the smallest count, and an infinite or huge duration gets the largest.
    EXPECT_EQ(ScrubStrips::frameCount(stripsNan), 24);
    EXPECT_EQ(ScrubStrips::frameCount(stripsInf), 120);
    EXPECT_EQ(ScrubStrips::frameCount(1e300), 120);
}

TEST_F(ScrubStripsTest, FrameForPositionPicksTheNearestFrame) {
    const struct {
        int count;
        double fraction;
        std::optional<int> index;
    } cases[] = {
        {40, 0, 0},
        {40, 1, 39},
        {40, 0.5, 20},
        {10, 0.5, 5},
        {10, -0.2, 0},
        {10, 3, 9},
        {1, 0.7, 0},
        {10, stripsInf, 9},
        {10, stripsNan, std::nullopt},
        {0, 0.5, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " frames at " << c.fraction);
        // Frame i is 10 + i pixels wide.
        QList<QImage> pictures;
        for (int i = 0; i < c.count; ++i)
            pictures.append(grey(128, QSize(10 + i, 4)));
        ScrubStrips strips(loop);
        const QUuid id = QUuid::createUuid();
        // Fills the strip straight from pictures, with no request or build.
        strips.setStrip(id, pictures);
        EXPECT_EQ(ScrubStrips::frameIndex(c.count, c.fraction), c.index);
        const std::optional<QImage> picture = strips.frame(id, c.fraction);
        // frame must agree with frameIndex: it returns a picture exactly when an index exists, and
        // the picture's width shows which index was used.
        ASSERT_EQ(picture.has_value(), c.index.has_value());
        if (picture) {
            EXPECT_EQ(picture->width(), 10 + *c.index);
        }
    }
}

// Only the asset read most recently keeps decoded pictures. Reading another asset drops the
// earlier asset's pictures, and invalidating an asset clears its decoded pictures along with its
// strip.
TEST_F(ScrubStripsTest, DecodedFramesAreKeptForTheLastAssetOnly) {
    ScrubStrips strips(loop);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    strips.setStrip(a, QList<QByteArray>{jpeg(grey(10)), jpeg(grey(200))});
    strips.setStrip(b, QList<QByteArray>{jpeg(grey(90))});

    const std::optional<QImage> first = strips.frame(a, 0);
    ASSERT_TRUE(first);
    EXPECT_NEAR(greyOf(*first), 10, 3);
    // With two frames, 0.2·1 rounds to index 0, so the same decoded QImage is returned instead of
    // a new decode.
    EXPECT_EQ(strips.frame(a, 0.2)->cacheKey(), first->cacheKey());
    ASSERT_TRUE(strips.frame(a, 1));
    // Frames 0 and 1 of a are both held now.
    EXPECT_EQ(strips.decodedCount(), 2);

    // Reading b replaces a's two decoded frames with b's one.
    ASSERT_TRUE(strips.frame(b, 0.5));
    EXPECT_EQ(strips.decodedFor(), b);
    EXPECT_EQ(strips.decodedCount(), 1);

    // invalidate removes the strip itself, so no frame can be read until the strip is built again.
    strips.invalidate(b);
    EXPECT_FALSE(strips.decodedFor());
    EXPECT_FALSE(strips.frame(b, 0.5));
}

// A frame that cannot be decoded yields no picture and is not cached, while the frame next to it
// still decodes.
TEST_F(ScrubStripsTest, FrameThatCannotBeDecodedIsNotKept) {
    ScrubStrips strips(loop);
    const QUuid id = QUuid::createUuid();
    strips.setStrip(id, QList<QByteArray>{QByteArray("not a picture"), jpeg(grey(50))});
    EXPECT_FALSE(strips.frame(id, 0));
    EXPECT_EQ(strips.decodedCount(), 0);
    EXPECT_TRUE(strips.frame(id, 1));
}

TEST_F(ScrubStripsTest, StripBuiltFromVideoFitsTheBoxAndIsReloadedFromItsFile) {
    const QString video = rampVideo();
    ASSERT_FALSE(video.isEmpty());
    const MediaRuntimePtr runtime = stripsProbed(video);
    ASSERT_TRUE(runtime);
    // The ramp lasts 3 s, which gives 24 frames.
    const double duration = 3;
    const QUuid id = QUuid::createUuid();
    // The strip file's name comes from the video path and sits in the Scrub cache folder.
    const QString file = ScrubStrips::stripFile(video);
    EXPECT_TRUE(file.endsWith(".strip"));
    EXPECT_TRUE(file.contains("/Scrub/"));

    ScrubStrips strips(loop);
    // There is no FakeBuilds here, so the real builder decodes the video and writes the strip
    // file.
    strips.request(id, runtime, false, duration);
    ASSERT_TRUE(pump([&] { return strips.strip(id) != nullptr; }));
    const QList<QByteArray> built = strips.strip(id)->frames;
    ASSERT_EQ(built.size(), 24);
    for (int i = 0; i < built.size(); ++i) {
        SCOPED_TRACE(i);
        // With 24 frames, fraction i/23 rounds back to index i exactly.
        const std::optional<QImage> picture = strips.frame(id, i / 23.0);
        ASSERT_TRUE(picture);
        // The 960×540 source comes back at half size.
        EXPECT_EQ(picture->size(), QSize(480, 270));
        EXPECT_TRUE(built[i].startsWith("\xFF\xD8")); // a JPEG file
        // The frame shown at the frame's time, 10 frames a second, in video-range grey.
        const int source = int(std::floor(ScrubStrips::frameTime(i, 24, duration) * 10 + 1e-6));
        // Worked example for i = 5: frameTime is 5·3/23 ≈ 0.652 s, so the source frame is 6. Its
        // luma 16 + 36 maps to full-range grey 36·255/219 = 41 with integer division. The 1e-6 in
        // source keeps a time that falls exactly on a frame boundary from flooring one frame low.
        // The tolerance of 4 absorbs JPEG and scaling error.
        EXPECT_NEAR(greyOf(*picture), 6 * source * 255 / 219, 4) << "source frame " << source;
    }

    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    stored.close();
    // The stored file is a binary property list, and decodeStrip returns its frames unchanged.
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_EQ(ScrubStrips::decodeStrip(bytes), built);

    {
        // A fresh store given the same request ends with the same frames.
        ScrubStrips second(loop);
        second.request(id, runtime, false, duration);
        ASSERT_TRUE(pump([&] { return second.strip(id) != nullptr; }));
        EXPECT_EQ(second.strip(id)->frames, built);
    }

    // A file of another length is taken as it stands: the store reads, never decodes.
    QList<QByteArray> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(jpeg(grey(20 * i)));
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
    stored.write(ScrubStrips::encodeStrip(ten));
    stored.close();
    ScrubStrips third(loop);
    third.request(id, runtime, false, duration);
    ASSERT_TRUE(pump([&] { return third.strip(id) != nullptr; }));
    EXPECT_EQ(third.strip(id)->frames, ten);
    // With 10 frames, 0.5·9 = 4.5 rounds to index 5, whose grey is 20·5 = 100.
    EXPECT_NEAR(greyOf(*third.frame(id, 0.5)), 100, 3);
}

TEST_F(ScrubStripsTest, DamagedStripFileIsRebuilt) {
    const QString video = rampVideo();
    ASSERT_FALSE(video.isEmpty());
    const MediaRuntimePtr runtime = stripsProbed(video);
    ASSERT_TRUE(runtime);
    // A valid two-frame strip, from which the cut-short and bad-table cases are made.
    const QByteArray valid = ScrubStrips::encodeStrip({jpeg(grey(1)), jpeg(grey(2))});
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"empty file", QByteArray()},
        {"garbage", QByteArray(3000, '\x5a')},
        {"cut short", valid.left(valid.size() / 2)},
        {"bad table", valid.left(valid.size() - 8) + QByteArray(8, '\xff')},
        {"empty array", ScrubStrips::encodeStrip({})},
        {"not an array",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
        {"not data", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer>"
                     "</array></plist>"},
    };
    const QString file = ScrubStrips::stripFile(video);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // decodeStrip refuses every case, including a well-formed empty array and property lists
        // that hold the wrong kind of value.
        EXPECT_FALSE(ScrubStrips::decodeStrip(c.content));
        QFile damaged(file);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(c.content);
        damaged.close();

        ScrubStrips strips(loop);
        const QUuid id = QUuid::createUuid();
        strips.request(id, runtime, false, 3);
        ASSERT_TRUE(pump([&] { return strips.strip(id) != nullptr; }));
        EXPECT_EQ(strips.strip(id)->frames.size(), 24);
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        // The rebuilt strip was written back over the damaged bytes.
        EXPECT_EQ(ScrubStrips::decodeStrip(damaged.readAll()), strips.strip(id)->frames);
    }
}

TEST_F(ScrubStripsTest, MediaWithoutPicturesLeavesNoStripAndNoFile) {
    const QString sound = toneWav();
    ASSERT_FALSE(sound.isEmpty());
    const MediaRuntimePtr runtime = fakeRuntime(sound);
    ScrubStrips strips(loop);
    const QUuid id = QUuid::createUuid();
    strips.request(id, runtime, false, 2);
    // runPending starts the build, which then shows as working even though the file behind the
    // runtime has no pictures.
    loop.runPending();
    EXPECT_EQ(strips.working(), id);
    ASSERT_TRUE(pump([&] { return !strips.working(); }));
    EXPECT_FALSE(strips.strip(id));
    // A build that ends without pictures writes no file.
    EXPECT_FALSE(QFile::exists(ScrubStrips::stripFile(sound)));

    // Absent again: a later request builds again.
    strips.request(id, runtime, false, 2);
    // The same id is queued again, because a failed build leaves no strip behind to block it.
    EXPECT_EQ(strips.queue(), QList<QUuid>{id});
}

TEST_F(ScrubStripsTest, UrgentRequestsGoFirstAndOthersKeepTheirPlace) {
    FakeBuilds builds;
    ScrubStrips strips(loop);
    // Declared after strips, so it is destroyed first and releases any blocked build before the
    // store's destructor waits for it.
    ReleaseOnExit release{builds};
    strips.setBuilderForTesting(builds.builder());
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(),
                d = QUuid::createUuid(), e = QUuid::createUuid();
    // Urgent requests go to the front, newest first, and bring their new runtime. A repeated
    // normal request keeps both its place and its first runtime, as the build of /c rather than
    // /c2 shows. No build has started before the loop runs, so the whole order can be seen in
    // queue.
    strips.request(a, fakeRuntime("/a"), false, 2);
    strips.request(b, fakeRuntime("/b"), false, 2);
    strips.request(c, fakeRuntime("/c"), false, 2);
    strips.request(b, fakeRuntime("/b2"), true, 2);
    strips.request(c, fakeRuntime("/c2"), false, 2);
    strips.request(d, fakeRuntime("/d"), true, 2);
    // Nothing to build: no video, no length.
    auto silent = std::make_shared<MediaRuntime>(AvAsset::describing("/e", {}, 2));
    // None of these is queued: the runtime has no video, or there is no runtime, or the duration
    // is zero, negative, NaN or infinite.
    strips.request(e, silent, true, 2);
    strips.request(e, nullptr, true, 2);
    for (const double duration : {0.0, -1.0, stripsNan, stripsInf})
        strips.request(e, fakeRuntime("/e"), true, duration);
    EXPECT_EQ(strips.queue(), (QList<QUuid>{d, b, a, c}));

    builds.releaseAll();
    // c is last in the order, so once its strip exists every build has ended.
    ASSERT_TRUE(pump([&] { return strips.strip(c) != nullptr; }));
    EXPECT_EQ(builds.calls(), (std::vector<std::string>{"/d", "/b2", "/a", "/c"}));
    EXPECT_TRUE(strips.queue().isEmpty());
    EXPECT_FALSE(strips.working());

    // A built strip is not asked for again.
    strips.request(a, fakeRuntime("/a3"), true, 2);
    EXPECT_TRUE(strips.queue().isEmpty());
}

TEST_F(ScrubStripsTest, InvalidatingDuringABuildDropsItsResultAndBuildsTheLatestRequestLast) {
    FakeBuilds builds;
    ScrubStrips strips(loop);
    ReleaseOnExit release{builds};
    strips.setBuilderForTesting(builds.builder());
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    strips.request(a, fakeRuntime("/a1"), false, 2);
    // /a1 is now blocked in the builder, so the calls that follow act on an asset in the middle of
    // a build.
    ASSERT_TRUE(pumpCalls(builds, 1));
    strips.request(b, fakeRuntime("/b"), false, 2);
    strips.request(a, fakeRuntime("/ignored"), true, 2); // building, not stale: no effect
    // Marks the running build as stale, so its result is thrown away when it ends.
    strips.invalidate(a);
    strips.request(a, fakeRuntime("/a2"), true, 2);
    strips.request(a, fakeRuntime("/a3"), false, 2); // the latest wins
    // While a is building it does not appear in the queue. The requests made after invalidate are
    // kept for when the stale build ends.
    EXPECT_EQ(strips.working(), a);
    EXPECT_EQ(strips.queue(), QList<QUuid>{b});

    // Lets /a1 end. Its result is dropped, /b starts, and a is queued again behind it with the
    // latest runtime, /a3.
    builds.release();
    ASSERT_TRUE(pumpCalls(builds, 2));
    EXPECT_FALSE(strips.strip(a));
    EXPECT_EQ(strips.queue(), QList<QUuid>{a});
    builds.release(2);
    ASSERT_TRUE(pump([&] { return strips.strip(a) != nullptr; }));
    // /a2 was overtaken by /a3 and never built.
    EXPECT_EQ(builds.calls(), (std::vector<std::string>{"/a1", "/b", "/a3"}));
    EXPECT_EQ(stripText(strips, a), "/a3");
    EXPECT_EQ(stripText(strips, b), "/b");

    // Without a request after it, an invalidated build is not repeated.
    strips.invalidate(a);
    strips.request(a, fakeRuntime("/a4"), false, 2);
    // Four builds have started; the fourth is /a4, now blocked.
    ASSERT_TRUE(pumpCalls(builds, 4));
    // Invalidated with no request after it, so when /a4 ends nothing is stored and nothing is
    // queued.
    strips.invalidate(a);
    builds.release();
    ASSERT_TRUE(pump([&] { return !strips.working(); }));
    // Runs any follow-up the finished build posted before checking that nothing was queued.
    loop.runPending();
    EXPECT_FALSE(strips.strip(a));
    EXPECT_TRUE(strips.queue().isEmpty());
    EXPECT_EQ(builds.calls().size(), 4u);
}

TEST_F(ScrubStripsTest, ForgettingAnAssetClearsItsRepeatedRequests) {
    FakeBuilds builds;
    ScrubStrips strips(loop);
    ReleaseOnExit release{builds};
    strips.setBuilderForTesting(builds.builder());
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    strips.request(a, fakeRuntime("/a1"), false, 2);
    ASSERT_TRUE(pumpCalls(builds, 1));
    strips.request(b, fakeRuntime("/b"), false, 2);
    strips.request(c, fakeRuntime("/c"), false, 2);
    strips.request(c, fakeRuntime("/c"), true, 2);
    // forget drops a's pending state while /a1 still runs, and forgetting again after the repeated
    // request means nothing of a is built later.
    strips.forget(a);
    strips.request(a, fakeRuntime("/a2"), true, 2); // repeated while its build runs
    strips.forget(a);
    // Removes c from the queue even though its last request was urgent.
    strips.forget(c); // an urgent entry
    EXPECT_EQ(strips.queue(), QList<QUuid>{b});

    // Two releases: one for /a1, whose result is dropped, and one for /b.
    builds.release(2);
    ASSERT_TRUE(pump([&] { return strips.strip(b) != nullptr; }));
    loop.runPending();
    EXPECT_FALSE(strips.strip(a));
    EXPECT_FALSE(strips.strip(c));
    EXPECT_FALSE(strips.working());
    EXPECT_TRUE(strips.queue().isEmpty());
    EXPECT_EQ(builds.calls(), (std::vector<std::string>{"/a1", "/b"}));

    // Once forgotten, a new request starts afresh.
    strips.request(a, fakeRuntime("/a5"), false, 2);
    // The release for /a5, the third build.
    builds.release();
    ASSERT_TRUE(pump([&] { return strips.strip(a) != nullptr; }));
    EXPECT_EQ(stripText(strips, a), "/a5");
}

TEST_F(ScrubStripsTest, BuildWaitsWhileATabPlays) {
    FakeBuilds builds;
    // Releases are given up front, so any build that starts finishes at once; a missing call can
    // then only mean the store never started it.
    builds.releaseAll();
    ScrubStrips strips(loop);
    strips.setBuilderForTesting(builds.builder());
    PlayingTab playing;
    const QUuid id = QUuid::createUuid();
    strips.request(id, fakeRuntime("/a"), false, 2);
    // For 0.3 s no build starts while playback is on, yet the request already shows as working.
    EXPECT_FALSE(pump([&] { return !builds.calls().empty(); }, 0.3));
    EXPECT_EQ(strips.working(), id);

    playing.stop();
    ASSERT_TRUE(pump([&] { return strips.strip(id) != nullptr; }));
}

TEST_F(ScrubStripsTest, StoreGoingAwayEndsABuildWaitingForPlayback) {
    const QString video = rampVideo();
    ASSERT_FALSE(video.isEmpty());
    // Playback is held for the whole test, so the build is still waiting at the gate when the
    // store is destroyed.
    PlayingTab playing;
    {
        ScrubStrips strips(loop);
        strips.request(QUuid::createUuid(), stripsProbed(video), false, 3);
        loop.runPending();
        ASSERT_TRUE(strips.working());
    }
    // Runs whatever the ended build posted; no strip file may appear for the video.
    loop.runPending();
    EXPECT_FALSE(QFile::exists(ScrubStrips::stripFile(video)));
}

TEST_F(ScrubStripsTest, InvalidatingCancelsABuildWaitingForPlayback) {
    const QString video = rampVideo();
    ASSERT_FALSE(video.isEmpty());
    PlayingTab playing;
    ScrubStrips strips(loop);
    const QUuid id = QUuid::createUuid();
    strips.request(id, stripsProbed(video), false, 3);
    loop.runPending();
    // The build is now waiting on playback.
    ASSERT_EQ(strips.working(), id);

    strips.invalidate(id);
    // Ended while the tab still plays, leaving nothing behind.
    EXPECT_TRUE(pump([&] { return !strips.working(); }));
    EXPECT_FALSE(strips.strip(id));
    EXPECT_FALSE(QFile::exists(ScrubStrips::stripFile(video)));
}

namespace {

// Uncompressed frames: a file rewritten with other pictures has the same size and layout, so a
// reader opened on the old one reads on into the new pictures without an error.
QString rawVideo(const QString &name, const QString &lavfiColor) {
    return makeMedia(name, {"-f", "lavfi", "-i",
                            "color=c=" + lavfiColor + ":size=160x90:rate=10:duration=3", "-c:v",
                            "rawvideo", "-pix_fmt", "yuv420p"});
}

// Linux only: each entry in /proc/self/fd is a symlink to a file this process has open, so a match
// with the canonical path means the file is open here.
bool isOpenHere(const QString &path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    return false;
}

} // namespace

// The build is stopped at the playback gate just after it opens the dark file. The file is then
// overwritten in place with white frames of the same size, and the build is expected to notice the
// change and keep nothing, neither a strip nor a strip file.
TEST_F(ScrubStripsTest, FileRewrittenDuringABuildLeavesNoStripOfEitherVersion) {
    const QString dark = rawVideo("strip-raw-dark.avi", "0x202020");
    const QString white = rawVideo("strip-raw-white.avi", "white");
    ASSERT_FALSE(dark.isEmpty());
    ASSERT_FALSE(white.isEmpty());
    QFile newPictures(white);
    ASSERT_TRUE(newPictures.open(QIODevice::ReadOnly));
    const QByteArray newBytes = newPictures.readAll();
    // The two raw videos must be the same size for the in-place rewrite to keep the open reader's
    // layout valid.
    ASSERT_EQ(newBytes.size(), QFileInfo(dark).size());
    // The copy is what gets rewritten, so the generated dark file itself stays unchanged.
    const QString path = QDir(root.path()).filePath("rewritten.avi");
    ASSERT_TRUE(QFile::copy(dark, path));
    const MediaRuntimePtr runtime = stripsProbed(path);
    ASSERT_TRUE(runtime);

    // A tab starts playing as the build opens the file, so it stops before its first frame.
    std::atomic<bool> paused{false};
    ScrubStrips strips(loop);
    // Ends the playing on every way out, before the store waits for its build.
    struct EndPlaying {
        std::atomic<bool> &paused;
        ~EndPlaying() {
            if (paused.exchange(false))
                PlaybackGate::end();
        }
    } endPlaying{paused};
    // Turns playback on and raises paused just before the real build, so the build opens the file
    // and then waits at the gate.
    strips.setBuilderForTesting([&](const MediaRuntimePtr &r, double duration) {
        PlaybackGate::begin();
        paused = true;
        return ScrubStrips::build(r, duration);
    });
    const QUuid id = QUuid::createUuid();
    strips.request(id, runtime, false, 3);
    // Waits until the build has both paused and opened the file.
    ASSERT_TRUE(pump([&] { return paused && isOpenHere(path); }));

    // Rewritten in place: the same file number and size, a newer time.
    QFile rewrite(path);
    ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(rewrite.write(newBytes), newBytes.size());
    rewrite.close();
    // exchange makes sure playback is ended only once, whichever of this line and endPlaying runs
    // first.
    if (paused.exchange(false))
        PlaybackGate::end();
    ASSERT_TRUE(pump([&] { return !strips.working(); }));
    loop.runPending();
    EXPECT_FALSE(strips.strip(id));
    // No strip file of either version is left in the Scrub cache.
    EXPECT_TRUE(QDir(CacheNames::cacheFolder("Scrub")).entryList({"*.strip"}).isEmpty());

    // The refresh that follows builds the new pictures.
    strips.setBuilderForTesting({});
    strips.invalidate(id);
    strips.request(id, stripsProbed(path), true, 3);
    ASSERT_TRUE(pump([&] { return strips.strip(id) != nullptr; }));
    // Every checked frame comes from the white version, with a grey above 240.
    for (const double at : {0.0, 0.5, 1.0}) {
        const std::optional<QImage> picture = strips.frame(id, at);
        ASSERT_TRUE(picture);
        EXPECT_GT(greyOf(*picture), 240) << "at " << at;
    }
}

} // namespace
