/*
 * Checks that ImageOps::colorCube agrees with ffmpeg's lut3d filter using trilinear interpolation.
 * A nonlinear grade is sampled on a 33-point grid and written both as a .cube text file and as an
 * in-memory RGBA float cube in the same r-fastest order. A gradient image is graded by ffmpeg from
 * the file and by colorCube from the floats, and every 8-bit channel must differ by at most 1.
 */
#include "render/Image.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A grade that bends, mixes and tints: far from the identity and different on every axis.
std::array<float, 3> look(float r, float g, float b) {
    // Rec. 709 luma weights; each output channel is clamped to [0, 1], so the cube stays within
    // the range a .cube file holds.
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    return {std::clamp(std::pow(r, 0.8f) * 0.85f + 0.1f * g, 0.0f, 1.0f),
            std::clamp(0.6f * g + 0.4f * luma * luma + 0.03f, 0.0f, 1.0f),
            std::clamp(1.0f - 0.7f * b + 0.2f * r * g, 0.0f, 1.0f)};
}

} // namespace

TEST(LutMatchTest, ColorCubeMatchesFfmpegLut3dTrilinear) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Must equal the LUT_3D_SIZE written in the header below.
    constexpr int n = 33;

    std::vector<float> cube;
    QByteArray text = "TITLE \"test look\"\nLUT_3D_SIZE 33\n";
    char line[96];
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Grid index i maps to i / 32; for example index 16 gives 0.5.
                const auto out = look(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                // Written at full float precision so both sides read the same numbers.
                std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", out[0], out[1], out[2]);
                text += line;
                // The fourth float, 1, pads each entry to the four floats colorCube reads.
                cube.insert(cube.end(), {out[0], out[1], out[2], 1.0f});
            }
    const QString cubePath = dir.filePath("look.cube");
    QFile cubeFile(cubePath);
    ASSERT_TRUE(cubeFile.open(QIODevice::WriteOnly));
    cubeFile.write(text);
    cubeFile.close();

    // Red equals x, so the 256 columns cover every 8-bit value; green runs from 0 on the first row
    // to 255 on the last (95 * 255 / 95); blue (3x + 7y) mod 256 mixes both axes.
    QImage gradients(256, 96, QImage::Format_RGBA8888);
    for (int y = 0; y < gradients.height(); ++y)
        for (int x = 0; x < gradients.width(); ++x) {
            uchar *p = gradients.scanLine(y) + 4 * x;
            p[0] = uchar(x);
            p[1] = uchar((y * 255) / (gradients.height() - 1));
            p[2] = uchar((x * 3 + y * 7) % 256);
            p[3] = 255;
        }
    const QString inputPath = dir.filePath("gradients.png");
    const QString outputPath = dir.filePath("graded.png");
    // Saved without alpha, so ffmpeg reads plain RGB and its rgb24 output compares channel for
    // channel.
    ASSERT_TRUE(gradients.convertToFormat(QImage::Format_RGB888).save(inputPath, "PNG"));

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -y overwrites any earlier output, and only one frame is produced.
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", inputPath, "-vf",
                            "lut3d=file=" + cubePath + ":interp=trilinear", "-pix_fmt", "rgb24",
                            "-frames:v", "1", outputPath});
    // A run longer than 60 s counts as a failure.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    QImage theirs(outputPath);
    ASSERT_FALSE(theirs.isNull());
    // Converted to RGBA8888 so the 4 * x + c byte offsets line up with ours.
    theirs = theirs.convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(theirs.size(), gradients.size());

    const Image ours = ImageOps::colorCube(Image(gradients), cube.data(), n);
    const QImage mine = ours.toQImage(QRect(0, 0, 256, 96), QImage::Format_RGBA8888);
    // The largest channel difference and its pixel are kept so a failure shows where the two
    // disagree.
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < mine.height(); ++y)
        for (int x = 0; x < mine.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int difference =
                    std::abs(mine.constScanLine(y)[4 * x + c] - theirs.constScanLine(y)[4 * x + c]);
                if (difference > worst) {
                    worst = difference;
                    worstAt = QPoint(x, y);
                }
            }
    EXPECT_LE(worst, 1) << "largest difference at scanline " << worstAt.y() << ", column "
                        << worstAt.x();
}
