/*
 * Checks the helpers that compare a frame's colours with six expected bands and print FORMAT
 * report lines. A local helper paints the expected colours as six vertical bands, so the sampling
 * tests can read back exactly those colours. The other tests pin down each helper's exact output:
 * sample positions, per-patch deviations, line shapes, name prefixes, matrix text and audio codes.
 */
#include "diagnostics/formatcheck/FormatColours.h"

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using FormatCheck::Sample;
using FormatCheck::Samples;

namespace {

// Six bands of the expected colours, left to right.
QImage formatColoursBands(int width, int height) {
    // Each column x falls in band x*6/width; for a width of 48, columns 0 to 7 take colour 0 and
    // columns 40 to 47 take colour 5. The min keeps the index at 5 or below.
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int x = 0; x < width; ++x) {
        const Sample &c = FormatCheck::expectedColours()[std::min(x * 6 / width, 5)];
        for (int y = 0; y < height; ++y)
            image.setPixelColor(x, y, QColor(c.r, c.g, c.b));
    }
    return image;
}

} // namespace

TEST(FormatColours, SamplePointsAreBandCentresHeldInsideTheFrame) {
    struct Row {
        int width, height;
        std::array<int, 6> x;
        int y;
    };
    // The rows fit x = floor((2k+1)*width/12) for band k and y = height*3/10; for width 4 that
    // gives 0.33, 1, 1.67, 2.33, 3, 3.67, floored to {0,1,1,2,3,3}.
    const Row rows[] = {
        {1920, 1080, {160, 480, 800, 1120, 1440, 1760}, 324},
        {4, 10, {0, 1, 1, 2, 3, 3}, 3},
        {1, 1, {0, 0, 0, 0, 0, 0}, 0},
        {11, 3, {0, 2, 4, 6, 8, 10}, 0},
    };
    for (const Row &row : rows) {
        const auto points = FormatCheck::samplePoints(row.width, row.height);
        ASSERT_TRUE(points) << row.width;
        EXPECT_EQ(points->x, row.x) << row.width;
        EXPECT_EQ(points->y, row.y) << row.width;
    }
    // A zero width or height gives no points at all, not a point at 0.
    EXPECT_FALSE(FormatCheck::samplePoints(0, 10));
    EXPECT_FALSE(FormatCheck::samplePoints(10, 0));
}

TEST(FormatColours, DeviationIsTheLargestChannelOffPerPatch) {
    Samples measured = FormatCheck::expectedColours();
    EXPECT_EQ(FormatCheck::worstDeviation(measured), 0);
    // Against the expected 200,40,40, the offsets are 3, 0 and 2, so patch 2 reports its largest
    // offset, 3.
    measured[2] = {203, 40, 38};
    EXPECT_EQ(FormatCheck::deviations(measured, FormatCheck::expectedColours()),
              (QList<int>{0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(FormatCheck::worstDeviation(measured), 3);
    // Only as many pairs as the shorter list holds; none gives 0.
    EXPECT_EQ(FormatCheck::deviations({{0, 0, 0}}, FormatCheck::expectedColours()),
              QList<int>{235 - 117});
    // An empty measurement has no pairs and reports a worst deviation of 0.
    EXPECT_EQ(FormatCheck::worstDeviation({}), 0);
}

TEST(FormatColours, FrameAndMixedLinesTakeTheirShapes) {
    Samples samples = FormatCheck::expectedColours();
    // Patch 0 ends up one step below its expected grey, so a colour-named file reports "worst off
    // by 1" and lists all six measured samples.
    samples[0] = {117, 117, 117};
    struct Row {
        QString label;
        std::optional<Samples> samples;
        QString name;
        QString expected;
    };
    const QString bracket =
        u"[117,117,117  235,235,235  200,40,40  40,170,60  40,60,200  224,172,105]"_s;
    const Row rows[] = {
        {u"playback"_s, samples, u"sdr_bands.mp4"_s,
         u"FORMAT sdr_bands.mp4: playback worst off by 1  "_s + bracket},
        {u"playback"_s, samples, u"HLG_x.mov"_s, u"FORMAT HLG_x.mov: playback frame ok"_s},
        {u"preview at 0.2s "_s, std::nullopt, u"hlg_x.mov"_s,
         u"FORMAT hlg_x.mov: preview at 0.2s  NO FRAME"_s},
        {u"reversed"_s, samples, u"clip.mp4"_s, u"FORMAT clip.mp4: reversed frame ok"_s},
    };
    // Only a colour-named file prints numbers; "HLG_x.mov" fails the case-sensitive prefix and
    // prints "frame ok". A missing frame prints NO FRAME whatever the name.
    for (const Row &row : rows)
        EXPECT_EQ(FormatCheck::frameLine(row.label, row.samples, row.name,
                                         FormatCheck::isColourNamed(row.name)),
                  row.expected);
    EXPECT_EQ(FormatCheck::mixedLine(u"pq_bands.mov"_s, samples),
              u"FORMAT mixed timeline, pq_bands.mov: worst off by 1  "_s + bracket);
    EXPECT_EQ(FormatCheck::mixedLine(u"a.mp4"_s, samples),
              u"FORMAT mixed timeline, a.mp4: frame ok"_s);
    EXPECT_EQ(FormatCheck::mixedLine(u"sdr_a.mp4"_s, std::nullopt),
              u"FORMAT mixed timeline, sdr_a.mp4: NO FRAME"_s);
}

TEST(FormatColours, ColourNamesArePlainCaseSensitivePrefixes) {
    // The prefix must begin the name and include its underscore: "x_sdr_.mp4" and "sdr.mp4" are
    // rejected, and the bare "hlg_" is accepted.
    const std::pair<QString, bool> rows[] = {
        {u"sdr_bands.mp4"_s, true},  {u"hlg_"_s, true},       {u"pq_x.mov"_s, true},
        {u"applelog_a.mov"_s, true}, {u"HLG_x.mov"_s, false}, {u"x_sdr_.mp4"_s, false},
        {u"sdr.mp4"_s, false},
    };
    for (const auto &[name, named] : rows)
        EXPECT_EQ(FormatCheck::isColourNamed(name), named) << name.toStdString();
}

TEST(FormatColours, MatrixTextPrintsRowsOfThreeDecimals) {
    const SourceColor::Matrix3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    EXPECT_EQ(FormatCheck::matrixText(identity),
              u"1.000 0.000 0.000 | 0.000 1.000 0.000 | 0.000 0.000 1.000"_s);
    const QStringList lines = FormatCheck::matrixLines();
    ASSERT_EQ(lines.size(), 2);
    // Only the start of each line is fixed: the first three coefficients of the first row, and the
    // label of the second matrix.
    EXPECT_TRUE(lines[0].startsWith(u"FORMAT matrix Rec.2020 to 709: 1.660 -0.588 -0.073 | "_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"FORMAT matrix Apple Wide Gamut to 709: "_s));
}

TEST(FormatColours, AudioCodesFollowTheCodec) {
    // Every pcm_ variant maps to "lpcm", and both mp3 decoders map to ".mp3". The aac code keeps a
    // trailing space to fill four characters, and unknown or empty codec names give "?".
    const std::pair<QString, QString> rows[] = {
        {u"aac"_s, u"aac "_s}, {u"pcm_s16le"_s, u"lpcm"_s}, {u"pcm_f32le"_s, u"lpcm"_s},
        {u"mp3"_s, u".mp3"_s}, {u"mp3float"_s, u".mp3"_s},  {u"vorbis"_s, u"?"_s},
        {QString(), u"?"_s},
    };
    for (const auto &[codec, code] : rows)
        EXPECT_EQ(FormatCheck::audioCode(codec), code) << codec.toStdString();
    EXPECT_EQ(FormatCheck::audioSummary(nullptr), u"none"_s);
}

TEST(FormatColours, ImagesAreSampledAtTheSixBands) {
    const QImage bands = formatColoursBands(48, 20);
    EXPECT_EQ(FormatCheck::rgbaSamples(bands), FormatCheck::expectedColours());
    // A 32-bit RGB image is sampled the same as RGBA, so imageSamples handles a format other than
    // the one rgbaSamples reads.
    EXPECT_EQ(FormatCheck::imageSamples(bands.convertToFormat(QImage::Format_RGB32)),
              FormatCheck::expectedColours());
    // Narrower than the grid: neighbouring columns coincide, six samples still.
    const auto narrow = FormatCheck::imageSamples(formatColoursBands(4, 4));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->size(), 6);
    // At width 4, bands 1 and 2 both sample column 1, as in the sample-point row for width 4.
    EXPECT_EQ((*narrow)[1], (*narrow)[2]);
    EXPECT_FALSE(FormatCheck::imageSamples(QImage()));
    // A tagged image is converted to sRGB: linear mid grey reads brighter.
    QImage linear(12, 10, QImage::Format_RGBA8888);
    linear.fill(QColor(118, 118, 118));
    linear.setColorSpace(QColorSpace(QColorSpace::SRgbLinear));
    const auto converted = FormatCheck::imageSamples(linear);
    ASSERT_TRUE(converted);
    // Linear 118 encoded to sRGB comes out near 181, well above the untouched 118, so the check
    // shows a conversion took place.
    EXPECT_GT((*converted)[0].r, 150);
}
