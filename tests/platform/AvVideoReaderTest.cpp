/*
 * Makes fixture clips with makeMedia, which is handed ffmpeg arguments, and checks AvVideoReader
 * on them. A reader is opened with Settings for scaling, rotation and output format. It may be
 * given a time range before the first read, and is then drained with next() or stepped with
 * advanceTo(). Each call yields a VideoFrame carrying pts and image. status() moves from idle to
 * completed, failed or cancelled, and cancelReading() works from another thread or even before
 * open. A closing test reads one range twice to show that decoders reuse buffers from the
 * process-wide DecodedFramePool.
 */
#include "platform/av/AvVideoReader.h"
#include "platform/av/AvAsset.h"
#include "platform/av/DecodedFramePool.h"

#include "MediaFixtures.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// 2 s at 30 fps with a keyframe every half second, so a range start needs a seek and a
// decode forward.
QString clip() {
    // -g 15 puts a key frame every 15 frames, half a second at 30 fps. The 2 s clip has 60 frames
    // in all.
    return makeMedia("reader-clip.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v",
                      "libx264", "-g", "15", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
}

// Red left half, blue right half, shown turned a quarter counter-clockwise (270° clockwise):
// the rotate=90 tag of FFmpeg 5.1 counts the other way, and it reaches the track matrix only
// when the stream is copied.
QString turnedClip() {
    // hstack puts the two 32×32 inputs side by side, giving a 64×32 picture. yuv444p keeps chroma
    // at full resolution, so the red and blue halves meet in a sharp edge.
    const QString upright = makeMedia(
        "reader-upright.mp4", {"-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.5", "-f", "lavfi",
                               "-i", "color=c=blue:s=32x32:d=0.5", "-filter_complex", "hstack",
                               "-c:v", "libx264", "-pix_fmt", "yuv444p"});
    return makeMedia("reader-turned.mp4",
                     {"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

// A 10-bit luma ramp, one code step of 3 per column, stored losslessly.
QString tenBitRamp() {
    // Column x gets luma code 64 + 3x, so the 292 columns run from 64 to 937, inside the 10-bit
    // range. cb = cr = 512 is neutral chroma, and ffv1 stores it without loss.
    return makeMedia("reader-ramp10.mkv",
                     {"-f", "lavfi", "-i", "color=black:s=292x8:d=0.2:r=10", "-vf",
                      "format=yuv420p10le,geq=lum='64+X*3':cb=512:cr=512", "-c:v", "ffv1"});
}

// 10-bit HEVC marked BT.2020 HLG.
QString hlgClip() {
    // arib-std-b67 is the HLG transfer function, and bt2020nc is the non-constant-luminance
    // BT.2020 matrix.
    return makeMedia("reader-hlg.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.2", "-c:v",
                      "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
                      "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
                      "bt2020nc"});
}

std::vector<VideoFrame> readAll(AvVideoReader &reader) {
    std::vector<VideoFrame> frames;
    while (std::optional<VideoFrame> frame = reader.next())
        frames.push_back(std::move(*frame));
    return frames;
}

// One reader runs from open through every frame to the end.
TEST(AvVideoReaderTest, ReadsEveryFrameInOrderAndCompletes) {
    AvVideoReader reader;
    ASSERT_TRUE(reader.open(clip(), {})) << reader.errorString().toStdString();
    EXPECT_EQ(reader.naturalSize(), QSize(320, 240));
    EXPECT_DOUBLE_EQ(reader.frameRate(), 30.0);
    EXPECT_NEAR(reader.duration(), 2.0, 0.05);
    // A freshly opened reader that has not been read yet is idle.
    EXPECT_EQ(reader.status(), AvVideoReader::Status::idle);

    const std::vector<VideoFrame> frames = readAll(reader);
    EXPECT_EQ(reader.status(), AvVideoReader::Status::completed);
    ASSERT_EQ(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].pts, i / 30.0, 1e-3);
        EXPECT_EQ(frames[i].image.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(frames[i].image.size(), QSize(320, 240));
    }
    EXPECT_FALSE(reader.next());
}

TEST(AvVideoReaderTest, TimeRangeGivesOnlyFramesShownInsideIt) {
    struct Case {
        double start, duration;
        int first, count;
    };
    // Frame n is shown over [n/30, (n+1)/30); the frame ending exactly at the start is out.
    const Case cases[] = {
        {1.0, 0.5, 30, 15},
        {1.01, 0.1, 30, 4},
        {0.0, 0.1, 0, 3},
        {1.95, 10.0, 58, 2},
    };
    // Cases traced: start 1.01 with duration 0.1 covers [1.01, 1.11). Frame 30 ([1.0, 1.033))
    // overlaps the start and frame 33 starts at 1.1, so frames 30–33 make 4. Start 1.95 begins
    // inside frame 58, and the clip ends after frame 59, giving 2. Start 1.0 excludes frame 29,
    // which ends exactly there.
    for (const Case &c : cases) {
        AvVideoReader reader;
        ASSERT_TRUE(reader.open(clip(), {}));
        // The range is set after open and before the first next(), which is when the reader seeks.
        reader.setTimeRange(c.start, c.duration);
        const std::vector<VideoFrame> frames = readAll(reader);
        EXPECT_EQ(reader.status(), AvVideoReader::Status::completed) << c.start;
        ASSERT_EQ(int(frames.size()), c.count) << c.start;
        EXPECT_NEAR(frames.front().pts, c.first / 30.0, 1e-3) << c.start;
    }
}

// -g 60 gives a single key frame for the whole clip, and -bf 3 adds B-frames. Every later start
// must therefore be decoded forward from frame 0.
TEST(AvVideoReaderTest, FramesReachedFromAFarKeyFrameMatchThoseReadThrough) {
    // One key frame and B-frames: reaching a start skips the pictures nothing refers to.
    const QString path = makeMedia(
        "reader-bframes.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
                               "-c:v", "libx264", "-g", "60", "-bf", "3", "-pix_fmt", "yuv420p"});
    AvVideoReader whole;
    ASSERT_TRUE(whole.open(path, {}));
    const std::vector<VideoFrame> all = readAll(whole);
    ASSERT_EQ(all.size(), 60u);
    // Start 58 leaves only two frames before the end, so min(3, 60 − 58) = 2 are expected.
    for (const int first : {1, 17, 31, 58}) {
        AvVideoReader reader;
        ASSERT_TRUE(reader.open(path, {}));
        reader.setTimeRange(first / 30.0, 3 / 30.0);
        const std::vector<VideoFrame> frames = readAll(reader);
        ASSERT_EQ(frames.size(), size_t(std::min(3, 60 - first))) << first;
        // Equal images show that reaching a start by decoding forward, while skipping unreferenced
        // pictures, gives the same pixels as reading straight through.
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].image, all[first + i].image) << "frame " << first + i;
    }
}

TEST(AvVideoReaderTest, AdvancingGivesTheFrameShownAtEachTimeAndNothingWhileItStays) {
    AvVideoReader whole;
    ASSERT_TRUE(whole.open(clip(), {}));
    const std::vector<VideoFrame> all = readAll(whole);
    ASSERT_EQ(all.size(), 60u);

    AvVideoReader reader;
    ASSERT_TRUE(reader.open(clip(), {}));
    // Frame 0 comes from next(), so the advances below start after it.
    const std::optional<VideoFrame> first = reader.next();
    ASSERT_TRUE(first);
    struct Step {
        double time;
        int shown; // -1: the frame before stays
    };
    // Steps of a frame, of several (the frames between are passed), within one frame, and
    // beyond the end.
    const Step steps[] = {{1.5 / 30, 1},   {1.9 / 30, -1},         {7.2 / 30, 7}, {7.9 / 30, -1},
                          {30.5 / 30, 30}, {31.0 / 30 + 1e-6, 31}, {5.0, 59},     {6.0, -1}};
    // Traced: 1.5/30 lies in frame 1's span [1/30, 2/30), and 1.9/30 is still in it, so nothing is
    // returned. 7.2/30 jumps to frame 7, passing 2–6. 31/30 + 1e-6 lies just past frame 31's
    // start. 5.0 is beyond the end and gives the last frame, 59, after which 6.0 gives nothing.
    for (const Step &step : steps) {
        const std::optional<VideoFrame> frame = reader.advanceTo(step.time);
        if (step.shown < 0) {
            EXPECT_FALSE(frame) << step.time;
            continue;
        }
        ASSERT_TRUE(frame) << step.time;
        EXPECT_NEAR(frame->pts, step.shown / 30.0, 1e-3) << step.time;
        EXPECT_EQ(frame->image, all[step.shown].image) << step.time;
    }
    EXPECT_EQ(reader.status(), AvVideoReader::Status::completed);

    // The frame looked at past the time is the next one read.
    AvVideoReader mixed;
    ASSERT_TRUE(mixed.open(clip(), {}));
    ASSERT_TRUE(mixed.advanceTo(10.5 / 30));
    const std::optional<VideoFrame> after = mixed.next();
    ASSERT_TRUE(after);
    // advanceTo returned frame 10 and had to look at frame 11 to know 10 was still shown. Getting
    // 11 here, not 12, shows that look-ahead frame is kept.
    EXPECT_NEAR(after->pts, 11 / 30.0, 1e-3);
    EXPECT_EQ(after->image, all[11].image);
}

TEST(AvVideoReaderTest, RangePastTheEndCompletesEmpty) {
    AvVideoReader reader;
    ASSERT_TRUE(reader.open(clip(), {}));
    // A range starting after the 2 s clip ends completes with no frames rather than failing.
    reader.setTimeRange(5.0, 1.0);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.status(), AvVideoReader::Status::completed);
}

TEST(AvVideoReaderTest, ScalesToExactSize) {
    AvVideoReader reader;
    AvVideoReader::Settings settings;
    // 100×50 does not keep the clip's 4:3 aspect. The output is this exact size anyway.
    settings.scaleTo = QSize(100, 50);
    ASSERT_TRUE(reader.open(clip(), settings));
    const std::optional<VideoFrame> frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image.size(), QSize(100, 50));
}

TEST(AvVideoReaderTest, TurnsFramesUprightByTheDisplayMatrix) {
    struct Case {
        bool rotate;
        QSize scaleTo;
        QSize size;
    };
    // The stored picture is 64×32. Turning it swaps the sides to 32×64, and a requested scale is
    // the final size after turning.
    const Case cases[] = {
        {false, {}, {64, 32}},
        {true, {}, {32, 64}},
        {true, {16, 40}, {16, 40}},
    };
    for (const Case &c : cases) {
        AvVideoReader reader;
        AvVideoReader::Settings settings;
        settings.applyRotation = c.rotate;
        settings.scaleTo = c.scaleTo;
        ASSERT_TRUE(reader.open(turnedClip(), settings));
        // naturalSize() stays the stored size and rotationDegrees() the tag's angle whatever the
        // settings ask.
        EXPECT_EQ(reader.naturalSize(), QSize(64, 32));
        EXPECT_DOUBLE_EQ(reader.rotationDegrees(), 270.0);
        const std::optional<VideoFrame> frame = reader.next();
        ASSERT_TRUE(frame);
        const QImage &image = frame->image;
        ASSERT_EQ(image.size(), c.size);
        // Turned upright, the blue right half is on top, as the ffmpeg program shows it.
        const QColor redSide = c.rotate ? image.pixelColor(image.width() / 2, image.height() - 3)
                                        : image.pixelColor(2, image.height() / 2);
        const QColor blueSide = c.rotate ? image.pixelColor(image.width() / 2, 2)
                                         : image.pixelColor(image.width() - 3, image.height() / 2);
        // Samples sit 2–3 pixels in from the image edge and at mid-line, away from the red–blue
        // boundary. Thresholds of 200 and 60 allow for encoding drift.
        EXPECT_GT(redSide.red(), 200);
        EXPECT_LT(redSide.blue(), 60);
        EXPECT_GT(blueSide.blue(), 200);
        EXPECT_LT(blueSide.red(), 60);
    }
}

TEST(AvVideoReaderTest, DeepOutputKeepsTenBitPrecision) {
    AvVideoReader reader;
    AvVideoReader::Settings settings;
    // rgba64 output gives QImage::Format_RGBA64, with four 16-bit channels per pixel.
    settings.output = AvVideoReader::Output::rgba64;
    ASSERT_TRUE(reader.open(tenBitRamp(), settings));
    const std::optional<VideoFrame> frame = reader.next();
    ASSERT_TRUE(frame);
    const QImage &image = frame->image;
    ASSERT_EQ(image.format(), QImage::Format_RGBA64);
    QSet<quint16> levels;
    bool beyondEightBits = false;
    // Row 4 is the middle of the 8-row ramp. row[4 * x] is the red channel of pixel x, which
    // follows the luma ramp because chroma is neutral.
    const auto *row = reinterpret_cast<const quint16 *>(image.constScanLine(4));
    for (int x = 0; x < image.width(); ++x) {
        levels.insert(row[4 * x]);
        // A 16-bit value that is a multiple of 257 is an 8-bit level widened, for example 128 ×
        // 257 = 32896. Any other value carries more than 8 bits.
        beyondEightBits |= row[4 * x] % 257 != 0;
    }
    // 292 distinct 10-bit codes cannot fit in 256 levels.
    EXPECT_GT(levels.size(), 256);
    EXPECT_TRUE(beyondEightBits);
}

TEST(AvVideoReaderTest, OutputsFollowTheSourceColour) {
    using Output = AvVideoReader::Output;
    // A failed open or read gives a null image, so the comparisons below fail instead of crashing.
    const auto firstImage = [](const QString &path, Output output) {
        AvVideoReader reader;
        AvVideoReader::Settings settings;
        settings.output = output;
        if (!reader.open(path, settings))
            return QImage();
        const std::optional<VideoFrame> frame = reader.next();
        return frame ? frame->image : QImage();
    };
    const QImage hlgDecoded = firstImage(hlgClip(), Output::rgba64);
    ASSERT_EQ(hlgDecoded.format(), QImage::Format_RGBA64);
    const QImage hlgSdr = firstImage(hlgClip(), Output::sdr709);
    // Converted to SDR, the picture is 8-bit but keeps its size.
    EXPECT_EQ(hlgSdr.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(hlgSdr.size(), hlgDecoded.size());
    // HLG is already the deep output's encoding: nothing to convert.
    EXPECT_EQ(firstImage(hlgClip(), Output::hlg2020), hlgDecoded);
    // A standard source is the same picture whichever SDR output is asked for.
    const QImage plain = firstImage(clip(), Output::rgba8);
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(firstImage(clip(), Output::sdr709), plain);
}

// The reader thread takes one frame, reports it, then waits until the canceller reports cancelled,
// so exactly one frame is read before the cancel.
TEST(AvVideoReaderTest, CancelWhileReadingOnAnotherThreadStopsIt) {
    AvVideoReader reader;
    ASSERT_TRUE(reader.open(clip(), {}));
    std::mutex mutex;
    std::condition_variable changed;
    bool firstFrame = false;
    int frames = 0;
    std::thread readerThread([&] {
        while (reader.next()) {
            std::unique_lock lock(mutex);
            ++frames;
            firstFrame = true;
            changed.notify_all();
            // Stays within the file until the cancel has been asked for.
            changed.wait(lock, [&] { return reader.canceller()->isCancelled(); });
        }
    });
    {
        std::unique_lock lock(mutex);
        // The 30 s limit keeps a reader that never yields a frame from hanging the test.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return firstFrame; }));
        // The cancel and notify happen under the mutex, so the reader thread's predicate sees the
        // cancel when it wakes and no wake-up is lost.
        reader.cancelReading();
        changed.notify_all();
    }
    readerThread.join();
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.status(), AvVideoReader::Status::cancelled);
}

TEST(AvVideoReaderTest, CancelledBeforeOpenOpensNothing) {
    AvVideoReader reader;
    // Cancelling before open makes open fail with status cancelled rather than failed.
    reader.cancelReading();
    EXPECT_FALSE(reader.open(clip(), {}));
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.status(), AvVideoReader::Status::cancelled);
}

TEST(AvVideoReaderTest, CutFileFailsCleanly) {
    const QString whole = clip();
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cutPath = mediaFixtureDir().filePath("reader-cut.mp4");
    QFile cut(cutPath);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Only the first half of the file is kept. The clip was made with +faststart, which puts the
    // index at the front, so open succeeds and the failure comes while reading.
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    AvVideoReader reader;
    ASSERT_TRUE(reader.open(cutPath, {}));
    const std::vector<VideoFrame> frames = readAll(reader);
    EXPECT_LT(frames.size(), 60u);
    EXPECT_EQ(reader.status(), AvVideoReader::Status::failed);
    // The error message names the file that failed.
    EXPECT_TRUE(reader.errorString().contains("reader-cut.mp4"));
}

TEST(AvVideoReaderTest, FilesWithoutPictureDoNotOpen) {
    const QString sound =
        makeMedia("reader-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"});
    const QString garbage = mediaFixtureDir().filePath("reader-garbage.mp4");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    // An audio-only file, 4096 bytes of 'x' and a missing path each fail at open with a message
    // and status failed.
    for (const QString &path : {sound, garbage, QStringLiteral("/nonexistent/none.mp4")}) {
        AvVideoReader reader;
        EXPECT_FALSE(reader.open(path, {})) << path.toStdString();
        EXPECT_FALSE(reader.errorString().isEmpty());
        EXPECT_FALSE(reader.next());
        EXPECT_EQ(reader.status(), AvVideoReader::Status::failed);
    }
}

} // namespace

// Decoders draw their picture buffers from a pool kept across readers: a reader opened after
// another decodes into the buffers the first one gave back, and the pictures are the same.
TEST(AvVideoReaderTest, ReadersReuseTheirPictureBuffersAndDecodeTheSamePictures) {
    const QString path = clip();
    const auto readFrom = [&](double start) {
        AvVideoReader reader;
        EXPECT_TRUE(reader.open(path, {})) << reader.errorString().toStdString();
        reader.setTimeRange(start);
        return readAll(reader);
    };
    // The first reader may already find buffers other readers gave back.
    const int before = DecodedFramePool::madeCount();
    const std::vector<VideoFrame> first = readFrom(0.5);
    const int madeByFirst = DecodedFramePool::madeCount() - before;
    // Buffers the first reader gave back are still kept after it is destroyed.
    EXPECT_GT(DecodedFramePool::keptBytes(), 0u);

    const std::vector<VideoFrame> second = readFrom(0.5);
    const int madeBySecond = DecodedFramePool::madeCount() - before - madeByFirst;
    // The second reader may make fewer than half as many buffers as the first. For example, if the
    // first made 10, at most 4 new ones are allowed. If the first made 0 or 1, none are allowed.
    EXPECT_LT(madeBySecond, std::max(1, madeByFirst / 2)) << "buffers made anew";
    ASSERT_EQ(second.size(), first.size());
    // setTimeRange(0.5) with no duration reads to the end: frames 15–59, 45 in all.
    ASSERT_EQ(first.size(), 45u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_DOUBLE_EQ(second[i].pts, first[i].pts);
        EXPECT_EQ(second[i].image, first[i].image) << "frame " << i;
    }
}
