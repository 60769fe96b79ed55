/*
 * Checks how a source's colour encoding is detected from stream tags and transfer names, which
 * reader output each encoding asks for, the gamut matrices, the log-to-display cube and its use on
 * images, and the tone mapping of HLG and PQ to 8-bit SDR and of PQ to HLG. The helpers build
 * uniform 16-bit grey images from a normalised signal and read back one SDR grey, and pqSignal
 * turns light levels into PQ signals so that tests can be written in nits. The probed-file cases
 * encode short clips through makeMedia and then open them with AvAsset.
 */
#include "platform/av/SourceColor.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

QImage deepGrey(QSize size, double signal, quint16 alpha = 65535) {
    QImage image(size, QImage::Format_RGBA64);
    // The 0..1 signal is scaled to 16 bits and rounded; for example 0.75 gives lround(49151.25) =
    // 49151.
    const quint16 v = quint16(std::lround(signal * 65535));
    image.fill(QColor::fromRgba64(v, v, v, alpha));
    return image;
}

// The 8-bit SDR grey of an HDR grey signal.
int sdrGrey(SourceColor color, double signal) {
    // The 2x2 image is filled uniformly, so any pixel stands for all of them, and equal channels
    // show that a neutral grey stays neutral.
    const QImage out = SourceColor::toneMapToSdr(deepGrey(QSize(2, 2), signal), color);
    const QRgb p = out.pixel(1, 1);
    EXPECT_EQ(qRed(p), qGreen(p));
    EXPECT_EQ(qGreen(p), qBlue(p));
    return qGreen(p);
}

// ST 2084 inverse EOTF: the PQ signal of a light level.
double pqSignal(double nits) {
    // Worked values: at 10000 nits y = 1 and (c1 + c2) / (1 + c3) = 19.6875 / 19.6875 = 1. At 0
    // nits the result is c1^m2, about 7e-7, which rounds to 0 in deepGrey.
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

} // namespace

// The cases show a recognised log tag winning over the transfer name and its key matched without
// regard to case. "AppleLog" is not recognised, so the transfer decides, and the text "apple-log"
// inside another tag is ignored.
TEST(SourceColor, DetectsLogTagBeforeTransferFunction) {
    using Tags = QMap<QString, QString>;
    const struct {
        Tags tags;
        QString transfer;
        SourceColor expected;
    } cases[] = {
        {{{"LogTransferFunction", "Apple-Log"}}, "", SourceColor::appleLog},
        {{{"LogTransferFunction", "apple-log2"}}, "", SourceColor::appleLog2},
        {{{"LogTransferFunction", "com.apple.apple-log.wide-gamut"}}, "", SourceColor::appleLog2},
        {{{"LogTransferFunction", "AppleLog"}}, "arib-std-b67", SourceColor::hlg},
        {{{"LogTransferFunction", "AppleLog"}}, "", SourceColor::standard},
        {{{"LogTransferFunction", "apple-log"}}, "smpte2084", SourceColor::appleLog},
        {{{"logtransferfunction", "apple-log"}}, "bt709", SourceColor::appleLog},
        {{{"LogTransferFunction", ""}}, "smpte2084", SourceColor::pq},
        {{}, "arib-std-b67", SourceColor::hlg},
        {{}, "smpte2084", SourceColor::pq},
        {{{"encoder", "Lavc apple-log"}}, "bt709", SourceColor::standard},
        {{}, "", SourceColor::standard},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tags.value("LogTransferFunction").toStdString() + " / " +
                     c.transfer.toStdString());
        EXPECT_EQ(SourceColor::detect(c.tags, c.transfer).kind(), c.expected.kind());
    }
    // An audio stream with a PQ transfer still counts as standard.
    AvAsset::Stream audio;
    audio.kind = AvAsset::StreamKind::audio;
    audio.colorTransfer = "smpte2084";
    EXPECT_TRUE(SourceColor::detect(audio).isStandard());
}

TEST(SourceColor, DetectsTheColourOfProbedFiles) {
    // A 0.2 s 64x48 10-bit H.264 clip; each case adds the arguments that tag its colour.
    const QStringList clip{
        "-f",   "lavfi",   "-i",       "testsrc2=size=64x48:rate=30:duration=0.2",
        "-c:v", "libx264", "-pix_fmt", "yuv420p10le"};
    const struct {
        QString name;
        QStringList extra;
        SourceColor expected;
    } cases[] = {
        {"color-plain.mp4", {}, SourceColor::standard},
        {"color-hlg.mp4",
         {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
         SourceColor::hlg},
        {"color-pq.mp4",
         {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
         SourceColor::pq},
        // Matroska keeps any stream tag, so the log tag survives the round trip.
        {"color-log.mkv",
         {"-metadata:s:v:0", "LogTransferFunction=apple-log"},
         SourceColor::appleLog},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = makeMedia(c.name, clip + c.extra);
        ASSERT_FALSE(path.isEmpty());
        const AvAsset::Opened opened = AvAsset::open(path);
        ASSERT_TRUE(opened.asset && opened.asset->videoStream()) << opened.error.toStdString();
        EXPECT_EQ(SourceColor::detect(*opened.asset->videoStream()).kind(), c.expected.kind());
    }
}

// Standard sources read as 8-bit RGBA, HLG and PQ as the reader's BT.709 SDR output, and both log
// kinds as 16-bit RGBA.
TEST(SourceColor, ReadOutputFollowsTheEncoding) {
    using Output = AvVideoReader::Output;
    EXPECT_EQ(SourceColor(SourceColor::standard).sdrReadOutput(), Output::rgba8);
    EXPECT_EQ(SourceColor(SourceColor::hlg).sdrReadOutput(), Output::sdr709);
    EXPECT_EQ(SourceColor(SourceColor::pq).sdrReadOutput(), Output::sdr709);
    EXPECT_EQ(SourceColor(SourceColor::appleLog).sdrReadOutput(), Output::rgba64);
    EXPECT_EQ(SourceColor(SourceColor::appleLog2).sdrReadOutput(), Output::rgba64);
}

TEST(SourceColor, GamutMatricesKeepNeutralsAndMatchTheirPrimaries) {
    const struct {
        const SourceColor::Matrix3 &m;
        std::array<double, 3> firstRow;
    } cases[] = {
        {SourceColor::rec2020To709(), {1.660491, -0.587641, -0.072850}},
        {SourceColor::appleWideGamutTo709(), {1.707280, -0.519020, -0.188260}},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 3; ++i) {
            // Every row sums to 1, so equal R, G and B map to the same grey.
            EXPECT_NEAR(c.m[i][0] + c.m[i][1] + c.m[i][2], 1.0, 1e-12) << "row " << i;
            EXPECT_NEAR(c.m[0][i], c.firstRow[i], 5e-6) << "column " << i;
        }
    }
}

TEST(SourceColor, LogCubeMapsBlackWhiteAndGreysAsDisplayColour) {
    constexpr int n = SourceColor::logCubeDimension;
    const auto entry = [](const std::vector<float> &cube, int r, int g, int b) {
        // The cube stores four floats per entry with red varying fastest: entry (1,0,0) follows
        // (0,0,0) by 4 floats, and (0,1,0) follows it by 4n floats.
        const float *e = cube.data() + ((size_t(b) * n + g) * n + r) * 4;
        return std::array<float, 4>{e[0], e[1], e[2], e[3]};
    };
    for (const SourceColor color : {SourceColor::appleLog, SourceColor::appleLog2}) {
        SCOPED_TRACE(int(color.kind()));
        const std::vector<float> &cube = SourceColor::logCube(color);
        ASSERT_EQ(cube.size(), size_t(n) * n * n * 4);
        // Repeated calls return the same vector object, not a rebuilt copy.
        EXPECT_EQ(&SourceColor::logCube(color), &cube);
        for (int i = 0; i < n; ++i) {
            const auto e = entry(cube, i, i, i);
            EXPECT_FLOAT_EQ(e[0], e[1]) << i;
            EXPECT_FLOAT_EQ(e[1], e[2]) << i;
            EXPECT_EQ(e[3], 1.0f);
        }
        const auto black = entry(cube, 0, 0, 0);
        const auto white = entry(cube, n - 1, n - 1, n - 1);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(black[c], 0.0f, 1e-6);
            EXPECT_NEAR(white[c], 1.0f, 1e-6);
        }
        // Red index fastest: a red lattice step reddens the entry.
        const auto red = entry(cube, 40, 20, 20);
        // With red at lattice 40 and green and blue at 20, red has to dominate.
        EXPECT_GT(red[0], red[1]);
        EXPECT_GT(red[0], red[2]);
    }
    // Lattice entry 32 and logCubePoint at 32/63 agree to 1e-6, which places lattice entry i at
    // coordinate i/63.
    const auto grey = entry(SourceColor::logCube(SourceColor::appleLog), 32, 32, 32);
    EXPECT_NEAR(grey[0], 0.448722, 1e-5);
    EXPECT_NEAR(
        SourceColor::logCubePoint(SourceColor::appleLog, 32 / 63.0, 32 / 63.0, 32 / 63.0)[1],
        0.448722, 1e-6);
}

TEST(SourceColor, LogConversionKeepsSizeAlphaAndNeutralsAndLeavesOtherSourcesAlone) {
    // The odd 37x23 size and the read of the last pixel (36,22) catch size or stride slips; alpha
    // 0x8000 is about 0.5, so 128 in 8 bits.
    const QImage input = deepGrey(QSize(37, 23), 32 / 63.0, 0x8000);
    const QImage converted = SourceColor::applyLogConversion(input, SourceColor::appleLog);
    ASSERT_EQ(converted.size(), input.size());
    // The output is 8-bit RGBA even for 16-bit input.
    EXPECT_EQ(converted.format(), QImage::Format_RGBA8888);
    const QRgb p = converted.pixel(36, 22);
    // 0.448722 * 255 is about 114.4.
    EXPECT_NEAR(qRed(p), 0.448722 * 255, 1.0);
    EXPECT_EQ(qRed(p), qGreen(p));
    EXPECT_EQ(qGreen(p), qBlue(p));
    EXPECT_NEAR(qAlpha(p), 128, 1);

    // Between lattice points the cube is interpolated, and 8-bit pictures go through it too.
    QImage eight(4, 4, QImage::Format_RGBA8888);
    eight.fill(QColor(200, 100, 50));
    // 200, 100, 50 falls between lattice points; the tolerance of 3 covers interpolation and 8-bit
    // rounding.
    const QRgb q = SourceColor::applyLogConversion(eight, SourceColor::appleLog2).pixel(0, 0);
    const auto expected =
        SourceColor::logCubePoint(SourceColor::appleLog2, 200 / 255.0, 100 / 255.0, 50 / 255.0);
    EXPECT_NEAR(qRed(q), expected[0] * 255, 3);
    EXPECT_NEAR(qGreen(q), expected[1] * 255, 3);
    EXPECT_NEAR(qBlue(q), expected[2] * 255, 3);

    // For non-log kinds the image comes back equal to the input.
    for (const SourceColor color : {SourceColor::standard, SourceColor::hlg, SourceColor::pq})
        EXPECT_EQ(SourceColor::applyLogConversion(input, color), input);
}

TEST(SourceColor, ToneMapPutsReferenceWhiteNearSdrWhiteAndKeepsOrder) {
    // HLG 0.75 and PQ 203 nits are both the reference white of BT.2408.
    const int hlgWhite = sdrGrey(SourceColor::hlg, 0.75);
    const int pqWhite = sdrGrey(SourceColor::pq, pqSignal(203));
    EXPECT_GE(hlgWhite, 225);
    EXPECT_LT(hlgWhite, 255);
    EXPECT_NEAR(pqWhite, hlgWhite, 2);
    for (const SourceColor color : {SourceColor::hlg, SourceColor::pq}) {
        SCOPED_TRACE(int(color.kind()));
        // Zero signal maps to black and full signal to 255 for both kinds.
        EXPECT_EQ(sdrGrey(color, 0), 0);
        EXPECT_EQ(sdrGrey(color, 1), 255);
        int previous = 0;
        // The 65 signals i/64 must give non-decreasing greys.
        for (int i = 0; i <= 64; ++i) {
            const int grey = sdrGrey(color, i / 64.0);
            EXPECT_GE(grey, previous) << "signal " << i / 64.0;
            previous = grey;
        }
    }
    // Saturated BT.2020 green is out of BT.709 gamut: it stays green, with no NaN or wrap.
    QImage green(1, 1, QImage::Format_RGBA64);
    // 0xC000 is about 0.75 green. Through the matrix's negative coefficient (-0.587641 on green in
    // the first row) red goes below zero, and it has to come out as 0.
    green.fill(QColor::fromRgba64(0, 0xC000, 0));
    const QRgb g = SourceColor::toneMapToSdr(green, SourceColor::hlg).pixel(0, 0);
    EXPECT_GT(qGreen(g), 200);
    EXPECT_EQ(qRed(g), 0);
    EXPECT_EQ(qBlue(g), 0);
}

TEST(SourceColor, PqReferenceWhiteBecomesHlgReferenceWhite) {
    const struct {
        double nits;
        double hlg;
    } cases[] = {{0, 0}, {203, 0.75}};
    for (const auto &c : cases) {
        const QImage out = SourceColor::pqToHlg(deepGrey(QSize(3, 1), pqSignal(c.nits)));
        ASSERT_EQ(out.format(), QImage::Format_RGBA64);
        // The last pixel of the 3x1 image is read; 0.003 is about 197 steps at 16 bits.
        const QRgba64 p = out.pixelColor(2, 0).rgba64();
        EXPECT_NEAR(p.green() / 65535.0, c.hlg, 0.003) << c.nits << " nits";
        EXPECT_EQ(p.red(), p.green());
        EXPECT_EQ(p.blue(), p.green());
    }
}
