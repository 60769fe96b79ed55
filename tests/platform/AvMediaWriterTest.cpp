/*
 * Writes short movies through AvMediaWriter and checks what comes back. A writer is opened with
 * video settings of 64×48 pixels, one frame per MediaTime(1, 30) and a fixed bit rate. It is then
 * fed RGBA images through appendVideo and closed with finish(), and the result is decoded by the
 * external ffmpeg program so each frame's colour can be compared. The other tests show that a
 * wrong-sized frame or abandon() leaves the writer refusing every later append and finish, with
 * errorString() saying why.
 */
#include "platform/av/AvMediaWriter.h"

#include "MediaFixtures.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// These sizes are shared by the settings, every appended image and the byte length of each decoded
// frame, so they must change together.
constexpr int width = 64;
constexpr int height = 48;

AvMediaWriter::Settings movieSettings() {
    AvMediaWriter::Settings settings;
    AvMediaWriter::Video video;
    video.width = width;
    video.height = height;
    // All frames have this one duration, so the writer needs no time from the caller and the frame
    // count alone sets the movie's length.
    video.frameDuration = MediaTime(1, 30);
    video.bitRate = 2000000;
    settings.video = video;
    return settings;
}

// Frame `i` in one flat colour of its own, far enough from its neighbours to survive H.264.
QColor colorOf(int i) { return QColor::fromHsv((i * 47) % 360, 200, 40 + (i * 13) % 200); }

QString moviePath(const QString &name) { return QDir(mediaFixtureDir().path()).filePath(name); }

// The movie's pictures as RGB24, decoded by the ffmpeg program.
std::vector<QByteArray> decodedFrames(const QString &path) {
    QProcess ffmpeg;
    // setpgid(0, 0) puts the child in a process group of its own, so a signal sent to the test's
    // group does not reach ffmpeg directly.
    ffmpeg.setChildProcessModifier([] { ::setpgid(0, 0); });
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", path, "-f",
                                            "rawvideo", "-pix_fmt", "rgb24", "-"});
    // A timeout after 60 s or a non-zero exit gives no frames, so the caller's count check fails
    // instead of reading partial output.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray all = ffmpeg.readAllStandardOutput();
    std::vector<QByteArray> frames;
    // One RGB24 frame here is 64 × 48 × 3 = 9216 bytes.
    const qsizetype size = width * height * 3;
    // A trailing piece shorter than a whole frame is dropped by the loop condition.
    for (qsizetype at = 0; at + size <= all.size(); at += size)
        frames.push_back(all.mid(at, size));
    return frames;
}

} // namespace

// More frames than the writer holds between converting and encoding: every one arrives, once,
// in the order handed in.
TEST(AvMediaWriterTest, EveryFrameIsEncodedInOrder) {
    const QString path = moviePath(QStringLiteral("writer-order.mp4"));
    constexpr int frames = 40;
    {
        // The writer lives in the inner scope so it is destroyed before ffmpeg reads the file.
        AvMediaWriter writer;
        ASSERT_TRUE(writer.open(path, movieSettings())) << qPrintable(writer.errorString());
        for (int i = 0; i < frames; ++i) {
            QImage image(width, height, QImage::Format_RGBA8888);
            image.fill(colorOf(i));
            ASSERT_TRUE(writer.appendVideo(image)) << qPrintable(writer.errorString());
        }
        ASSERT_TRUE(writer.finish()) << qPrintable(writer.errorString());
        EXPECT_EQ(writer.videoFramesWritten(), frames);
    }
    const std::vector<QByteArray> decoded = decodedFrames(path);
    // An equal count shows no frame was dropped or written twice.
    ASSERT_EQ(int(decoded.size()), frames);
    for (int i = 0; i < frames; ++i) {
        // The pixel's bytes start at ((24 × 64) + 32) × 3 = 4704 in each decoded frame, where the
        // first byte is red.
        const QColor want = colorOf(i);
        // The middle pixel, away from any chroma edge.
        const auto *p = reinterpret_cast<const uchar *>(decoded[size_t(i)].constData()) +
                        ((height / 2) * width + width / 2) * 3;
        // A drift of up to 6 per channel is allowed for lossy encoding. The neighbouring colours
        // differ by far more, so a frame out of place still fails.
        EXPECT_LE(std::abs(p[0] - want.red()), 6) << "frame " << i;
        EXPECT_LE(std::abs(p[1] - want.green()), 6) << "frame " << i;
        EXPECT_LE(std::abs(p[2] - want.blue()), 6) << "frame " << i;
    }
}

TEST(AvMediaWriterTest, AWrongSizedFrameFailsTheMovie) {
    AvMediaWriter writer;
    ASSERT_TRUE(writer.open(moviePath(QStringLiteral("writer-size.mp4")), movieSettings()));
    QImage good(width, height, QImage::Format_RGBA8888);
    good.fill(Qt::red);
    EXPECT_TRUE(writer.appendVideo(good));
    // A frame 66 pixels wide fails, and the writer stays failed: the good frame and finish() below
    // are refused too.
    EXPECT_FALSE(writer.appendVideo(QImage(width + 2, height, QImage::Format_RGBA8888)));
    EXPECT_EQ(writer.errorString(),
              QStringLiteral("A frame of the wrong size was handed to the writer."));
    EXPECT_FALSE(writer.appendVideo(good));
    EXPECT_FALSE(writer.finish());
}

// Stopping with pictures still waiting for the encoder neither hangs nor writes after the stop;
// appending afterwards is refused.
TEST(AvMediaWriterTest, AbandonWithFramesWaiting) {
    // Five frames are appended and abandon() is called at once, while some of them may still be
    // waiting for the encoder.
    AvMediaWriter writer;
    ASSERT_TRUE(writer.open(moviePath(QStringLiteral("writer-abandon.mp4")), movieSettings()));
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int i = 0; i < 5; ++i) {
        image.fill(colorOf(i));
        ASSERT_TRUE(writer.appendVideo(image));
    }
    writer.abandon();
    EXPECT_FALSE(writer.appendVideo(image));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.errorString(), QStringLiteral("Writing was stopped."));
}
