#include "media/ReverseFrames.h"

#include "../platform/MediaFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Output = AvVideoReader::Output;
using Keys = QList<std::pair<qint64, int>>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// 60 frames at 30 fps; testsrc2 draws a counter and moving shapes, so every frame differs.
QString clipPath() {
    return makeMedia("reverse-frames.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p"});
}

// Every frame of the clip read in one pass, to name the frames the source hands out.
const std::vector<VideoFrame> &referenceFrames() {
    static const std::vector<VideoFrame> frames = [] {
        std::vector<VideoFrame> all;
        AvVideoReader reader;
        if (reader.open(clipPath(), {Output::rgba8, {}, false}))
            while (auto frame = reader.next())
                all.push_back(std::move(*frame));
        return all;
    }();
    return frames;
}

double difference(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.format() != b.format())
        return inf;
    double sum = 0;
    for (int y = 0; y < a.height(); y += 2) {
        const uchar *pa = a.constScanLine(y);
        const uchar *pb = b.constScanLine(y);
        for (int x = 0; x < a.bytesPerLine(); ++x)
            sum += std::abs(int(pa[x]) - int(pb[x]));
    }
    return sum / (double(a.height()) / 2 * a.bytesPerLine());
}

// The number of the clip's frame that `image` shows, or -1.
int frameNumber(const std::optional<QImage> &image) {
    if (!image)
        return -1;
    const auto &frames = referenceFrames();
    int best = -1;
    double bestDifference = 1.0;
    for (size_t i = 0; i < frames.size() && bestDifference > 0; ++i)
        if (const double diff = difference(*image, frames[i].image); diff < bestDifference) {
            best = int(i);
            bestDifference = diff;
        }
    return best;
}

std::shared_ptr<ReverseFrames> makeFrames(double fps = 30, bool tenBit = false) {
    return ReverseFrames::make(clipPath(), tenBit, Output::rgba8, QSize(320, 240), fps);
}

class ReverseFramesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (clipPath().isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the test clip";
        ASSERT_EQ(referenceFrames().size(), 60u);
    }
};

TEST(ReverseFramesRules, ChunkLengthFollowsFrameRateAndSize) {
    const struct {
        double fps;
        int size;
        double length;
    } cases[] = {
        {24, 1920, 0.5},       {24, 2001, 0.25},     {30, 2000, 0.5},   {30, 3840, 0.25},
        {60, 1920, 16.0 / 60}, {60, 3840, 8.0 / 60}, {120, 1920, 0.15}, {120, 3840, 0.1},
        {0, 1920, 0.5},        {1, 3840, 0.25},      {nan, 1920, 0.5},  {inf, 3840, 0.25},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ReverseFrames::chunkLength(c.size, c.fps), c.length)
            << "fps " << c.fps << " size " << c.size;
}

TEST(ReverseFramesRules, ScaledSizeScalesOnlyWellBelowTheLongSide) {
    const struct {
        QSize natural;
        int size;
        int minimumSide;
        QSize expected; // QSize(): not scaled
    } cases[] = {
        {{1920, 1080}, 1883, 0, {}},
        {{1920, 1080}, 1882, 0, {1882, 1058}},
        {{1920, 1080}, 960, 0, {960, 540}},
        {{1080, 1920}, 960, 0, {540, 960}},
        {{1920, 1080}, 4000, 0, {}},
        {{1000, 250}, 500, 0, {500, 126}}, // 62.5 rounds away from zero
        {{1920, 10}, 100, 0, {100, 0}},
        {{1920, 10}, 100, 2, {100, 2}},
        {{0, 0}, 100, 2, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReverseFrames::scaledSize(c.natural, c.size, c.minimumSide), c.expected)
            << c.natural.width() << "x" << c.natural.height() << " at " << c.size;
}

TEST_F(ReverseFramesTest, ReversedFrameIsTheLastOneBeforeTheTime) {
    // At 320 the chunks are 0.5 s long: chunk i holds frames 15 i to 15 i + 14.
    const struct {
        double t;
        int frame;
        Keys chunks; // the chunk that holds the answer and the two fetched before it
    } cases[] = {
        {1.2, 35, {{0, 320}, {1, 320}, {2, 320}}},
        {1.0, 29, {{0, 320}, {1, 320}}},
        {0.5, 14, {{0, 320}}},
        {0.0, 0, {{0, 320}}},
        {-0.5, 0, {{0, 320}}},
        {-1e300, 0, {{0, 320}}},
        {1.999, 59, {{1, 320}, {2, 320}, {3, 320}}},
        {2.3, 59, {{2, 320}, {3, 320}, {4, 320}}}, // past the end: the chunk before's last frame
    };
    for (const auto &c : cases) {
        auto frames = makeFrames();
        EXPECT_EQ(frameNumber(frames->frame(320, c.t)), c.frame) << "t " << c.t;
        EXPECT_EQ(frames->cachedChunksForTesting(), c.chunks) << "t " << c.t;
    }
}

TEST_F(ReverseFramesTest, SteppingBackwardsGivesEveryFrameInTurn) {
    auto frames = makeFrames();
    for (int n = 59; n >= 0; --n)
        ASSERT_EQ(frameNumber(frames->frame(320, (n + 1) / 30.0)), n);
}

TEST_F(ReverseFramesTest, NonFiniteAndFarTimesGiveNothing) {
    auto frames = makeFrames();
    for (double t : {nan, inf, -inf, 1e300}) {
        EXPECT_FALSE(frames->frame(320, t)) << t;
        EXPECT_FALSE(frames->decodedFrame(320, t)) << t;
    }
    EXPECT_TRUE(frames->cachedChunksForTesting().isEmpty());
    EXPECT_TRUE(frames->openStreamsForTesting().isEmpty());
}

TEST_F(ReverseFramesTest, FrameRateAtOrBelowOneCountsAsThirty) {
    for (double fps : {0.0, 1.0, -5.0, nan, inf}) {
        auto frames = makeFrames(fps);
        EXPECT_EQ(frameNumber(frames->frame(320, 1.2)), 35) << fps;
        EXPECT_EQ(frames->cachedChunksForTesting(), (Keys{{0, 320}, {1, 320}, {2, 320}})) << fps;
        EXPECT_EQ(frameNumber(frames->decodedFrame(320, 1.0)), 30) << fps;
    }
}

TEST_F(ReverseFramesTest, FramesKeepTheBitDepthAndTheScaledSize) {
    const auto eight = makeFrames()->frame(100, 0.1);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->format(), QImage::Format_RGBA8888);
    EXPECT_EQ(eight->size(), QSize(100, 76));
    const auto ten = makeFrames(30, true)->decodedFrame(320, 0.1);
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->format(), QImage::Format_RGBA64);
    EXPECT_EQ(ten->size(), QSize(320, 240));
}

TEST_F(ReverseFramesTest, EvictionDropsTheLeastRecentlyUsedChunkAndKeepsTheNewOne) {
    auto frames = makeFrames();
    // Times in chunk 0 fetch no chunk before; each size is a chunk of its own.
    for (int size : {320, 200, 160, 320})
        ASSERT_TRUE(frames->frame(size, 0.1));
    EXPECT_EQ(frames->cachedChunksForTesting(), (Keys{{0, 160}, {0, 200}, {0, 320}}));
    const auto scaled = frames->frame(100, 0.1);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(100, 76));
    EXPECT_EQ(frames->cachedChunksForTesting(), (Keys{{0, 100}, {0, 160}, {0, 320}}));
}

TEST_F(ReverseFramesTest, DecodedFramesReuseAStreamUntilAJump) {
    auto frames = makeFrames();
    for (int n = 0; n < 10; ++n)
        ASSERT_EQ(frameNumber(frames->decodedFrame(320, n / 30.0)), n);
    EXPECT_EQ(frames->openStreamsForTesting(), QList<int>{1});

    EXPECT_EQ(frameNumber(frames->decodedFrame(320, 1.5)), 45);
    EXPECT_EQ(frames->openStreamsForTesting(), (QList<int>{1, 2}));
    // Still in the first stream's ring of recent frames.
    EXPECT_EQ(frameNumber(frames->decodedFrame(320, 0.2)), 6);
    EXPECT_EQ(frames->openStreamsForTesting(), (QList<int>{1, 2}));

    // A fifth stream closes the least recently used one (the second).
    for (int size : {200, 160, 100})
        ASSERT_TRUE(frames->decodedFrame(size, 0.0));
    EXPECT_EQ(frames->openStreamsForTesting(), (QList<int>{1, 3, 4, 5}));
}

TEST_F(ReverseFramesTest, IdleInstanceIsSweptByAnotherInstancesNewChunk) {
    auto idle = makeFrames();
    auto busy = makeFrames();
    ASSERT_TRUE(idle->decodedFrame(320, 0.3));
    // Its last touch is the fetch of the chunk before, right after its own chunk has decoded.
    ASSERT_TRUE(idle->frame(320, 0.6));
    ASSERT_TRUE(busy->frame(320, 0.1));
    EXPECT_EQ(idle->cachedChunksForTesting().size(), 2) << "asked for just now";
    EXPECT_EQ(idle->openStreamsForTesting().size(), 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    ASSERT_TRUE(busy->frame(320, 1.6));
    EXPECT_TRUE(idle->cachedChunksForTesting().isEmpty());
    EXPECT_TRUE(idle->openStreamsForTesting().isEmpty());
    EXPECT_EQ(busy->cachedChunksForTesting(), (Keys{{1, 320}, {2, 320}, {3, 320}}));
    // A swept instance reads again when asked.
    EXPECT_EQ(frameNumber(idle->frame(320, 0.6)), 17);
}

TEST_F(ReverseFramesTest, ConcurrentRequestsAndFreedInstancesAreSafe) {
    auto first = makeFrames();
    auto second = makeFrames();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            auto &frames = k % 2 ? first : second;
            for (int step = 0; step < 12; ++step) {
                const int n = (k * 17 + step * 7) % 60;
                // A chunk still decoding after 3 s may give another frame of the clip, so only
                // decoded frames, read on this thread, must be exact.
                if (k < 2 ? frameNumber(frames->frame(320, (n + 1) / 30.0)) < 0
                          : frameNumber(frames->decodedFrame(320, n / 30.0)) != n)
                    ++wrong;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);

    // Freed while the chunk before is still queued for decoding.
    for (int k = 0; k < 4; ++k) {
        auto doomed = makeFrames();
        ASSERT_TRUE(doomed->frame(320, 1.9));
    }
    EXPECT_EQ(frameNumber(first->frame(320, 0.3)), 8);
}

} // namespace
