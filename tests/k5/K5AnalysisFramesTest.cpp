/*
 * Tests how analysis frames are chosen and decoded. plan() turns a clip length into sample times
 * and a tolerance. appendFrame() merges frames into a list. sample() decodes a real file and runs
 * to completion through k5Wait. Each clip comes from an ffmpeg lavfi source through
 * k5ReferenceMedia, so its size, length and rotation are known in advance. The checks cover frame
 * counts and times, the JPEG size after fitting, audio-only input, rotation metadata, and a cancel
 * flag that is already set.
 */
#include "K5ReferenceFixtures.h"
#include "K5Wait.h"
#include "k5/analysis/K5AnalysisFrame.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes a synthetic clip from a lavfi source, forced to yuv420p. An empty path means ffmpeg
// failed, and every caller asserts against that.
QString analysisClip(const QString &name, const QString &source) {
    return k5ReferenceMedia(name, {"-f", "lavfi", "-i", source, "-pix_fmt", "yuv420p"});
}

// Blocks on the asynchronous sample() result. A null cancel means no flag is passed.
K5Result<QList<K5AnalysisFrame>>
sampledFrames(const QString &path, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    return k5Wait(K5AnalysisFrames::sample(path, std::move(cancel)));
}

} // namespace

TEST(K5AnalysisFrames, PlanTakesTheMiddleOfEachSliceWithinAQuarterSecond) {
    struct Row {
        double duration;
        QList<double> times;
        double tolerance;
    };
    // The rows fit a count of ceil(duration) slices capped at six, each sampled at its midpoint,
    // with tolerance min(0.25, half a slice). For example, 2.1 s gives three 0.7 s slices, so the
    // times are 0.35, 1.05 and 1.75. A 0.3 s clip gives one slice and a tolerance of 0.15.
    const QList<Row> rows{
        {0.3, {0.15}, 0.15},          {0.4, {0.2}, 0.2},
        {2.0, {0.5, 1.5}, 0.25},      {2.1, {0.35, 1.05, 1.75}, 0.25},
        {3.0, {0.5, 1.5, 2.5}, 0.25}, {3600, {300, 900, 1500, 2100, 2700, 3300}, 0.25},
    };
    for (const Row &row : rows) {
        const K5AnalysisFrames::Plan plan = K5AnalysisFrames::plan(row.duration);
        ASSERT_EQ(plan.times.size(), row.times.size()) << row.duration;
        for (int i = 0; i < int(row.times.size()); ++i)
            EXPECT_NEAR(plan.times[i], row.times[i], 1e-9) << row.duration;
        EXPECT_NEAR(plan.tolerance, row.tolerance, 1e-9) << row.duration;
    }
    // A 5.5 s clip already reaches six frames, the same count as the hour-long row.
    EXPECT_EQ(K5AnalysisFrames::plan(5.5).times.size(), 6);
    // Zero, negative, NaN and infinite lengths all yield an empty plan.
    for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(K5AnalysisFrames::plan(bad).times.isEmpty()) << bad;
}

TEST(K5AnalysisFrames, ARepeatedActualTimeDropsItsFrame) {
    QList<K5AnalysisFrame> frames;
    K5AnalysisFrames::appendFrame(frames, {0.5, "a"});
    K5AnalysisFrames::appendFrame(frames, {0.5, "b"});
    K5AnalysisFrames::appendFrame(frames, {1.5, "c"});
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].jpeg, "a");
    EXPECT_EQ(frames[1].seconds, 1.5);
}

// At 320x240 the clip already fits within 768, so the JPEG keeps the source size.
TEST(K5AnalysisFrames, ShortClipGivesOneFrameNearItsMiddle) {
    const QString path = analysisClip(u"analysis-short.mp4"_s, u"testsrc2=s=320x240:r=25:d=0.3"_s);
    ASSERT_FALSE(path.isEmpty());
    const auto frames = sampledFrames(path);
    ASSERT_TRUE(frames.ok()) << frames.message().toStdString();
    ASSERT_EQ(frames.value().size(), 1);
    // The 0.15 bound is the plan's half-slice tolerance for a 0.3 s clip.
    EXPECT_NEAR(frames.value()[0].seconds, 0.15, 0.15);
    const QImage image = QImage::fromData(frames.value()[0].jpeg, "JPEG");
    EXPECT_EQ(image.size(), QSize(320, 240));
}

TEST(K5AnalysisFrames, ThreeSecondsGiveThreeFramesWithinAQuarterSecond) {
    // 1920x1080 is fitted on its long side: 768/1920 = 0.4, and 1080 × 0.4 = 432.
    const QString path = analysisClip(u"analysis-three.mp4"_s, u"testsrc2=s=1920x1080:r=25:d=3"_s);
    ASSERT_FALSE(path.isEmpty());
    const auto frames = sampledFrames(path);
    ASSERT_TRUE(frames.ok()) << frames.message().toStdString();
    ASSERT_EQ(frames.value().size(), 3);
    const double wanted[] = {0.5, 1.5, 2.5};
    for (int i = 0; i < 3; ++i) {
        // The extra 1e-6 absorbs rounding right at the quarter-second bound.
        EXPECT_NEAR(frames.value()[i].seconds, wanted[i], 0.25 + 1e-6);
        const QImage image = QImage::fromData(frames.value()[i].jpeg, "JPEG");
        EXPECT_EQ(image.size(), QSize(768, 432)); // fitted into 768 × 768
    }
}

// The sine source yields a file with an audio stream and no video stream.
TEST(K5AnalysisFrames, AudioOnlyFileIsRefused) {
    const QString path = k5ReferenceMedia(u"analysis-tone.m4a"_s,
                                          {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
    ASSERT_FALSE(path.isEmpty());
    const auto frames = sampledFrames(path);
    ASSERT_FALSE(frames.ok());
    EXPECT_EQ(frames.message(), u"这份素材没有可读取的视频轨。"_s);
}

TEST(K5AnalysisFrames, PortraitClipComesOutUpright) {
    // Stored landscape (red left half, blue right half), then marked turned a quarter.
    const QString stored = k5ReferenceMedia(u"analysis-landscape.mp4"_s,
                                            {"-f", "lavfi", "-i", "color=red:s=160x180:r=25:d=1",
                                             "-f", "lavfi", "-i", "color=blue:s=160x180:r=25:d=1",
                                             "-filter_complex", "hstack", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(stored.isEmpty());
    // Copies the stream without re-encoding and tags it rotate=90. The stored frame is 320x180
    // (two 160x180 halves), so upright it is 180x320.
    const QString path = k5ReferenceMedia(
        u"analysis-portrait.mp4"_s, {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    ASSERT_FALSE(path.isEmpty());
    const auto frames = sampledFrames(path);
    ASSERT_TRUE(frames.ok()) << frames.message().toStdString();
    ASSERT_EQ(frames.value().size(), 1);
    const QImage image = QImage::fromData(frames.value()[0].jpeg, "JPEG");
    // The swapped width and height show that the rotation was applied, not just decoded.
    ASSERT_EQ(image.size(), QSize(180, 320));
    // Which half ends on top depends on the way the file says to turn it: the ffmpeg program's
    // own turned picture of the same file tells.
    QProcess ffmpeg;
    // ffmpeg's CLI applies rotation metadata when decoding by default, so its first raw RGB24
    // frame is the reference orientation.
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-i"_s, path, u"-frames:v"_s,
                  u"1"_s, u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s, u"rgb24"_s, u"-"_s});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    // 180 wide × 320 tall × 3 bytes per pixel.
    ASSERT_EQ(rgb.size(), 180 * 320 * 3);
    // Row-major RGB index. For example, (90, 40) gives (40 × 180 + 90) × 3 = 21870.
    const auto shown = [&rgb](int x, int y) {
        const qsizetype at = (qsizetype(y) * 180 + x) * 3;
        return QColor(quint8(rgb[at]), quint8(rgb[at + 1]), quint8(rgb[at + 2]));
    };
    // y = 40 and y = 280 sit well inside the upper and lower halves, away from the seam at 160.
    // The slack of 40 allows for JPEG and colour-conversion drift.
    for (const int y : {40, 280}) {
        const QColor ours = image.pixelColor(90, y), theirs = shown(90, y);
        EXPECT_LT(std::abs(ours.red() - theirs.red()), 40) << y;
        EXPECT_LT(std::abs(ours.blue() - theirs.blue()), 40) << y;
    }
    // The halves stacked side by side now lie one above the other.
    const QColor top = image.pixelColor(90, 40), bottom = image.pixelColor(90, 280);
    EXPECT_GT(std::abs(top.red() - bottom.red()), 150);
    EXPECT_GT(std::abs(top.blue() - bottom.blue()), 150);
}

// The flag is set before the call starts, and the result is a failure with the cancel message, not
// an empty list.
TEST(K5AnalysisFrames, CancelledBeforeTheFirstFrameGivesNothing) {
    const QString path = analysisClip(u"analysis-three.mp4"_s, u"testsrc2=s=1920x1080:r=25:d=3"_s);
    ASSERT_FALSE(path.isEmpty());
    const auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto frames = sampledFrames(path, cancel);
    ASSERT_FALSE(frames.ok());
    EXPECT_EQ(frames.message(), u"已取消"_s);
}
