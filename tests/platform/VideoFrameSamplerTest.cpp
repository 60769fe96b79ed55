/*
 * Tests VideoFrameSampler's static helpers against tables of cases: grouping sample times,
 * choosing a read window for a group, and fitting an output size. It then calls frames on clips
 * built with makeMedia. In the counting clip every frame has its own grey level. levelsOfFrames
 * reads those levels once, in order, with AvVideoReader, and frameIndex maps a sampled image back
 * to the frame whose level is nearest, so each test can check which frame served each time.
 */
#include "platform/av/VideoFrameSampler.h"
#include "platform/av/AvVideoReader.h"

#include "MediaFixtures.h"

#include <QColorSpace>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Times that are not a number, and infinite times, must be dropped both by groupTimes and by
// frames.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// 5 s at 10 fps; frame n is a flat grey of its own level, so an image names its frame.
QString countingClip() {
    // The luma of frame N is 20+N*4, so frame 0 is 20 and frame 49 is 216, and all 50 levels stay
    // below 255. Lossless coding (-qp 0) keeps the levels exact, and -g 10 puts a keyframe every
    // second.
    return makeMedia("sampler-counting.mp4",
                     {"-f", "lavfi", "-i", "color=black:s=64x48:r=10:d=5", "-vf",
                      "geq=lum='20+N*4':cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-g", "10",
                      "-pix_fmt", "yuv420p"});
}

// The frame index of each grey level, read straight through.
QList<int> levelsOfFrames(const QString &path) {
    // If the file cannot be opened the list stays empty, and the caller's size assertion then
    // fails.
    QList<int> levels;
    AvVideoReader reader;
    if (!reader.open(path, {}))
        return levels;
    while (std::optional<VideoFrame> frame = reader.next())
        levels.append(frame->image.pixelColor(32, 24).red());
    return levels;
}

// The centre is taken from the image's own size, so scaled images work too. The nearest level wins
// and a tie keeps the earlier frame: with levels 20, 24, 28, 32, 36, a level of 33 gives index 3.
// The result is -1 only when levels is empty.
int frameIndex(const QList<int> &levels, const QImage &image) {
    const int level = image.pixelColor(image.width() / 2, image.height() / 2).red();
    int best = -1;
    for (int i = 0; i < levels.size(); ++i) {
        if (best < 0 || std::abs(levels[i] - level) < std::abs(levels[best] - level))
            best = i;
    }
    return best;
}

// Negative and non-finite times are dropped, but -0.0 is kept. The rest are sorted and duplicates
// are kept. A gap of exactly 3 s (0, 3, 6) stays in one group; 3.5 to 7.0 splits. Input with no
// valid time gives no groups.
TEST(VideoFrameSamplerTest, GroupsTimesSplitByGapsOverThreeSeconds) {
    using Groups = QList<QList<double>>;
    const struct {
        QList<double> times;
        Groups groups;
    } cases[] = {
        {{-1, nan, 2, 2}, {{2, 2}}},
        {{7.0, 1.0, 3.5}, {{1.0, 3.5}, {7.0}}},
        {{6.0, 0.0, 3.0}, {{0.0, 3.0, 6.0}}},
        {{-0.0, inf, -inf, 10.0}, {{-0.0}, {10.0}}},
        {{nan, -2}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VideoFrameSampler::groupTimes(c.times), c.groups);
}

// A group starting before trackStart gets a window starting at trackStart. A time past trackEnd
// starts one thirtieth of a second before the end. A zero-length track still yields a 0.5 s
// window.
TEST(VideoFrameSamplerTest, WindowsCoverTheirGroupWithinTheTrack) {
    const struct {
        QList<double> group;
        double trackStart, trackEnd;
        double start, length;
    } cases[] = {
        {{2.0, 4.0, 6.5}, 0, 10, 2.0, 6.0}, {{12.0}, 0, 10, 10 - 1 / 30.0, 1 / 30.0 + 0.5},
        {{1.0}, 0, 10, 1.0, 3.0},           {{9.8}, 0, 10, 9.8, 0.7},
        {{0.5, 1.0}, 2, 10, 2.0, 0.5},      {{0.0}, 0, 0, 0.0, 0.5},
    };
    for (const auto &c : cases) {
        const VideoFrameSampler::Window window =
            VideoFrameSampler::readWindow(c.group, c.trackStart, c.trackEnd);
        EXPECT_NEAR(window.start, c.start, 1e-9) << c.group.front();
        EXPECT_NEAR(window.length, c.length, 1e-9) << c.group.front();
    }
}

// The aspect ratio is kept and the picture is never enlarged. 1920x1080 in 640x640 scales by 1/3
// to 640x360. 1000x1 keeps a height of at least 1, and zero bounds give 1x1.
TEST(VideoFrameSamplerTest, OutputFitsTheBoundsWithoutEnlarging) {
    const struct {
        QSize picture, bounds, output;
    } cases[] = {
        {{1920, 1080}, {640, 640}, {640, 360}}, {{1920, 1080}, {48, 32}, {48, 27}},
        {{320, 240}, {640, 640}, {320, 240}},   {{1000, 1}, {48, 32}, {48, 1}},
        {{1920, 1080}, {0, 0}, {1, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VideoFrameSampler::outputSize(c.picture.width(), c.picture.height(),
                                                c.bounds.width(), c.bounds.height()),
                  c.output)
            << c.picture.width() << "x" << c.picture.height();
}

TEST(VideoFrameSamplerTest, ServesEachTimeWithTheFrameShownThen) {
    const QString path = countingClip();
    const QList<int> levels = levelsOfFrames(path);
    // 5 s at 10 fps is 50 frames.
    ASSERT_EQ(levels.size(), 50);

    const auto pairs =
        VideoFrameSampler::frames(path, {4.5, 0.3, -1, 1.015, nan, 0.3, 1.025, 9.0}, 640, 640);
    const QList<double> times{0.3, 0.3, 1.015, 1.025, 4.5, 9.0};
    // 15 ms before its time a frame still serves it; 25 ms before it does not; a time past the
    // end takes the last frame.
    const QList<int> frames{3, 3, 10, 11, 45, 49};
    ASSERT_EQ(pairs.size(), times.size());
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        EXPECT_DOUBLE_EQ(pairs[i].first, times[i]);
        const QImage &image = pairs[i].second;
        // The 64x48 clip already fits 640x640, so it comes back at its own size.
        EXPECT_EQ(image.size(), QSize(64, 48));
        EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        EXPECT_TRUE(image.colorSpace().isValid());
        EXPECT_EQ(frameIndex(levels, image), frames[i]) << times[i];
    }
}

// The rotated clip displays as 32x64, so 16x16 bounds scale it by min(16/32, 16/64) = 1/4, giving
// 8x16.
TEST(VideoFrameSamplerTest, ScalesFramesIntoTheBounds) {
    const QString large = makeMedia("sampler-large.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10:d=0.2",
                                     "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const QString upright =
        makeMedia("sampler-upright.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x32:rate=10:d=0.5",
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // Shown turned a quarter, as 32 by 64.
    const QString turned = makeMedia("sampler-turned.mp4",
                                     {"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const struct {
        QString path;
        QSize bounds, output;
    } cases[] = {
        {large, {640, 640}, {640, 360}},
        {large, {48, 32}, {48, 27}},
        {turned, {16, 16}, {8, 16}},
    };
    for (const auto &c : cases) {
        const auto pairs =
            VideoFrameSampler::frames(c.path, {0.0}, c.bounds.width(), c.bounds.height());
        ASSERT_EQ(pairs.size(), 1) << c.path.toStdString();
        EXPECT_EQ(pairs.front().second.size(), c.output) << c.path.toStdString();
    }
}

// An audio-only file, a missing path, and a list of only invalid times all give an empty list.
TEST(VideoFrameSamplerTest, NothingToSampleGivesAnEmptyList) {
    const QString sound =
        makeMedia("sampler-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"});
    EXPECT_TRUE(VideoFrameSampler::frames(sound, {0.0, 0.2}, 64, 64).isEmpty());
    EXPECT_TRUE(VideoFrameSampler::frames("/nonexistent/clip.mp4", {0.0}, 64, 64).isEmpty());
    EXPECT_TRUE(VideoFrameSampler::frames(countingClip(), {nan, -1}, 64, 64).isEmpty());
}

} // namespace
