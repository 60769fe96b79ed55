/*
 * Checks the reference scanner from its pure rules up to whole files: the step and sample grid,
 * the cut test, the coarse grid picture and its difference, then scans of generated clips through
 * scanOf. Clips come from fixture helpers that take lavfi generator arguments, and an empty path
 * means the clip could not be made, so each test asserts on it first. The progress callback is the
 * hook for the file tests. It is reported with done == 0 before sampling and again after each
 * batch, so the tests rewrite, relink or cancel there and check how the scan ends.
 */
#include "k5/reference/K5ReferenceScan.h"
#include "K5ReferenceFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Wraps a local path as a file URL. The empty cancel token and progress callback by default let
// the scan run to its end unwatched.
K5ReferenceOutcome<K5ReferenceScan> scanOf(const QString &path,
                                           const K5ReferenceCancelPtr &cancel = {},
                                           const K5ReferenceScan::Progress &progress = {}) {
    return K5ReferenceScan::scan(QUrl::fromLocalFile(path), cancel, progress);
}

// Builds a lossless 4 s clip: 2 s of grey 0x646464, then 2 s of a grey whose three channels all
// equal second in hex. The cut at 2 s therefore differs by (second − 100) / 255 in every cell;
// second = 151 gives 0x979797 and 51 / 255 ≈ 0.2.
QString greyPair(int second) {
    const QString to = u"0x%1%1%1"_s.arg(second, 2, 16, QLatin1Char('0'));
    return k5ReferenceMedia(u"grey-100-%1.mp4"_s.arg(second),
                            {"-f", "lavfi", "-i", "color=0x646464:s=160x120:r=25:d=2", "-f",
                             "lavfi", "-i", u"color=%1:s=160x120:r=25:d=2"_s.arg(to),
                             "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv444p",
                             "-c:v", "libx264", "-qp", "0"});
}

// Sizes must match before any element is read; each start may then differ by 1e-9, so rounding in
// time sums passes while a wrong sample fails.
void expectStarts(const QList<double> &starts, const QList<double> &expected) {
    ASSERT_EQ(starts.size(), expected.size()) << "starts " << starts.size();
    for (qsizetype i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], expected[i], 1e-9) << "start " << i;
}

} // namespace

// The rows fit a step of at least 0.2 s, at least one frame when the rate is known (2 fps gives
// 0.5, 1 fps gives 1), and long enough to keep at most 720 samples (7200 s gives 10; 1000 s with
// no rate gives 1000 / 720). Times start at 0 and stay below the duration: 2.9 s at step 1 gives
// 0, 1, 2, and 0.1 s still gives the single sample at 0.
TEST(K5ReferenceScanTest, StepAndSampleTimes) {
    struct Row {
        double duration, fps, step;
        qsizetype samples;
    };
    const Row rows[] = {
        {1, 30, 0.2, 5},  {7200, 25, 10, 720},          {100, 2, 0.5, 200}, {0.1, 30, 0.2, 1},
        {10, 0, 0.2, 50}, {1000, 0, 1000.0 / 720, 720}, {60, 25, 0.2, 300}, {2.9, 1, 1, 3},
    };
    for (const Row &row : rows) {
        const double step = K5ReferenceScan::stepFor(row.duration, row.fps);
        EXPECT_DOUBLE_EQ(step, row.step) << row.duration << " s at " << row.fps;
        const QList<double> times = K5ReferenceScan::sampleTimes(row.duration, step);
        ASSERT_EQ(times.size(), row.samples) << row.duration << " s at " << row.fps;
        EXPECT_EQ(times.front(), 0.0);
        EXPECT_DOUBLE_EQ(times.back(), step * double(row.samples - 1));
    }
    // The fourth value is the double that 0.2 steps actually reach, not the decimal 0.6.
    const QList<double> oneSecond = K5ReferenceScan::sampleTimes(1, 0.2);
    expectStarts(oneSecond, {0, 0.2, 0.4, 0.6000000000000001, 0.8});
}

// The rows probe each edge of the rule. A difference of 0.19 or more counts. The new start must be
// a full step after the last, within a small tolerance: 5.199995 passes but 5.1 does not. No cut
// lands within half a frame of the end, 0.02 s at 25 fps, so 19.98 is refused and 19.97 taken.
// With no rate the margin is 0.01 s.
TEST(K5ReferenceScanTest, CutRule) {
    struct Row {
        const char *name;
        double difference, time, lastStart, step, duration, fps;
        bool cut;
    };
    const Row rows[] = {
        {"large change", 0.5, 5, 0, 0.2, 20, 25, true},
        {"just below", 0.1899, 5, 0, 0.2, 20, 25, false},
        {"at the threshold", 0.19, 5, 0, 0.2, 20, 25, true},
        {"one step after the last", 0.5, 5.2, 5, 0.2, 20, 25, true},
        {"within a step", 0.5, 5.1, 5, 0.2, 20, 25, false},
        {"a step less a hair", 0.5, 5.199995, 5, 0.2, 20, 25, true},
        {"half a frame from the end", 0.5, 19.98, 0, 0.2, 20, 25, false},
        {"more than half a frame", 0.5, 19.97, 0, 0.2, 20, 25, true},
        {"no rate: within 0.01 s of the end", 0.5, 19.995, 0, 0.2, 20, 0, false},
        {"no rate: further", 0.5, 19.98, 0, 0.2, 20, 0, true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(K5ReferenceScan::isCut(row.difference, row.time, row.lastStart, row.step,
                                         row.duration, row.fps),
                  row.cut)
            << row.name;
}

// Both 64 × 48 images reduce to a 12 × 8 grid. Black against white gives the full 1.0 and a grid
// against itself 0, so the difference is scaled to 0–1.
TEST(K5ReferenceScanTest, GridDifferenceIsMeanChannelDistance) {
    QImage black(64, 48, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(64, 48, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage half = black;
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            half.setPixel(x, y, qRgb(255, 255, 255));
    const QImage g = K5ReferenceScan::grid(black);
    EXPECT_EQ(g.size(), QSize(12, 8));
    EXPECT_DOUBLE_EQ(K5ReferenceScan::difference(g, K5ReferenceScan::grid(white)), 1.0);
    EXPECT_DOUBLE_EQ(K5ReferenceScan::difference(g, g), 0.0);
    // The right half is white. The 0.02 tolerance allows for grid cells near the middle that may
    // average both halves.
    EXPECT_NEAR(K5ReferenceScan::difference(g, K5ReferenceScan::grid(half)), 0.5, 0.02);
}

// The clip is also remuxed to MPEG-TS by stream copy, so both containers hold the same pictures
// and must give the same cuts. 20 s at the 0.2 s step gives 100 samples.
TEST(K5ReferenceScanTest, FourShotsCutAtTheirStarts) {
    const QString path = k5FourShots();
    ASSERT_FALSE(path.isEmpty());
    const QString ts = k5ReferenceMedia(u"four-shots.ts"_s, {"-i", path, "-c", "copy"});
    ASSERT_FALSE(ts.isEmpty());
    for (const QString &file : {path, ts}) {
        const auto outcome = scanOf(file);
        ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
        const K5ReferenceScan &scan = outcome.value();
        EXPECT_NEAR(scan.duration, 20.0, 0.05) << file.toStdString();
        EXPECT_DOUBLE_EQ(scan.fps, 25.0);
        EXPECT_DOUBLE_EQ(scan.step, 0.2);
        EXPECT_EQ(scan.samples, 100);
        expectStarts(scan.starts, {0, 5, 10, 15});
        // The identity holds a digest and the canonical path, with links and relative parts
        // resolved.
        ASSERT_TRUE(scan.source.sha256);
        EXPECT_EQ(scan.source.path, QFileInfo(file).canonicalFilePath());
    }
}

TEST(K5ReferenceScanTest, GreyStepNearTheThreshold) {
    struct Row {
        int second;
        QList<double> starts;
    };
    // 46 / 255 stays below 0.19; 51 / 255 reaches it.
    const Row rows[] = {{146, {0}}, {151, {0, 2}}};
    for (const Row &row : rows) {
        const QString path = greyPair(row.second);
        ASSERT_FALSE(path.isEmpty());
        const auto outcome = scanOf(path);
        ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
        expectStarts(outcome.value().starts, row.starts);
    }
}

// A sound-only file must fail with the no-video-track message. A text file named .mp4 must fail
// too, whatever its message.
TEST(K5ReferenceScanTest, RefusesSoundOnlyAndNonMedia) {
    const QString sound = k5ReferenceMedia(
        u"sound-only.m4a"_s, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
    ASSERT_FALSE(sound.isEmpty());
    const auto outcome = scanOf(sound);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), u"文件中没有可读的视频轨。"_s);

    const QString text = k5ReferencePath(u"not-media.mp4"_s);
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a movie");
    f.close();
    EXPECT_FALSE(scanOf(text).ok());
}

TEST(K5ReferenceScanTest, RewriteDuringTheScanFails) {
    const QString path = k5ReferenceCopy(k5FourShots(), u"rewritten.mp4"_s);
    ASSERT_FALSE(path.isEmpty());
    // The callback fires once, when the first batch of batchSize samples is reported, so the
    // change lands in the middle of the scan. The scan must then refuse with the identity-changed
    // message rather than return cuts.
    const auto outcome = scanOf(path, {}, [&](qint64 done, qint64) {
        if (done != K5ReferenceScan::batchSize)
            return;
        // Same size, other bytes, where the pictures do not notice: the muxer's name.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        const qsizetype at = all.indexOf("Lavf");
        ASSERT_GE(at, 0);
        f.seek(at);
        f.write("Lavg");
    });
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), u"参考原片的内容或身份已改变，请重新审片。"_s);
}

TEST(K5ReferenceScanTest, SamplesTheFileTheIdentityNames) {
    // A link swapped to another film once the identity is read must not bring that film's
    // pictures in.
    const QString link = k5ReferencePath(u"swapped-link.mp4"_s);
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(k5FourShots(), link));
    const QString other = greyPair(151);
    // The link is repointed at done == 0, before any picture is read. The four-shot starts and
    // path expected below show that sampling stays on the file whose identity was taken.
    const auto outcome = scanOf(link, {}, [&](qint64 done, qint64) {
        if (done == 0) {
            QFile::remove(link);
            QFile::link(other, link);
        }
    });
    ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
    EXPECT_EQ(outcome.value().source.path, QFileInfo(k5FourShots()).canonicalFilePath());
    expectStarts(outcome.value().starts, {0, 5, 10, 15});
}

// The report with done == 0 is skipped, so only batch reports are counted. Cancelling in the first
// one must stop the scan there: one batch, and a cancelled outcome rather than a failure.
TEST(K5ReferenceScanTest, CancelEndsAfterTheBatch) {
    auto token = std::make_shared<K5ReferenceCancel>();
    qint64 batches = 0;
    const auto outcome = scanOf(k5FourShots(), token, [&](qint64 done, qint64) {
        if (done == 0)
            return;
        ++batches;
        token->cancel();
    });
    EXPECT_TRUE(outcome.isCancelled());
    EXPECT_EQ(batches, 1);
}
