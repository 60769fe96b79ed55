/*
 * Tests the self-test frame probes. Byte-level frame differences and pixel matches run on plain
 * RGBA buffers, and pixel counters and solid-image builders run on QImage. Also covered: one
 * composited pixel from a timeline instruction, and colour helpers for levels curves, grade cubes
 * and float buffers. A fixture makes a short ffmpeg test clip once per suite, and the grab tests
 * pull exact frames from it asynchronously through QCoro::waitFor.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/ProbeColour.h"
#include "diagnostics/selftest/ProbeFrame.h"
#include "model/BuiltInLook.h"
#include "platform/av/AvFrameGrabber.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns a buffer of size bytes, each set to value.
QByteArray probeFrameBytes(qsizetype size, char value) { return QByteArray(size, value); }

// 999 is the answer when there is nothing to compare: empty buffers, unequal lengths, or, for the
// sampled form, fewer than seven bytes. The expected 15 for 15 bytes fits samples at bytes 0, 7
// and 14 (sum 30) divided by two whole sevenths.
TEST(ProbeFrameDifference, SampledEverySeventhByteOverWholeSevenths) {
    const struct {
        const char *name;
        QByteArray a, b;
        double mean, sampled;
    } rows[] = {
        {"14 bytes 10 apart", probeFrameBytes(14, 0), probeFrameBytes(14, 10), 10, 10},
        {"15 bytes 10 apart", probeFrameBytes(15, 0), probeFrameBytes(15, 10), 10, 15},
        {"equal", probeFrameBytes(21, 7), probeFrameBytes(21, 7), 0, 0},
        {"bytes read unsigned", probeFrameBytes(7, char(200)), probeFrameBytes(7, 0), 200, 200},
        {"6 bytes", probeFrameBytes(6, 0), probeFrameBytes(6, 10), 10, 999},
        {"empty", {}, {}, 999, 999},
        {"unequal lengths", probeFrameBytes(14, 0), probeFrameBytes(15, 0), 999, 999},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(SelfTest::meanDifference(row.a, row.b), row.mean) << row.name;
        EXPECT_EQ(SelfTest::meanDifferenceSampled(row.a, row.b), row.sampled) << row.name;
    }
}

TEST(ProbeFrameDifference, PixelsMatchWithinThirteenOnColourBytes) {
    // A 1280×720 RGBA frame where byte (y·1280 + x)·4 + channel holds that channel of pixel (x,
    // y). The lambda changes one channel of one pixel by delta.
    const QByteArray base = probeFrameBytes(1280 * 720 * 4, 100);
    const auto changed = [&](QPoint p, int channel, int delta) {
        QByteArray bytes = base;
        bytes[(qsizetype(p.y()) * 1280 + p.x()) * 4 + channel] = char(100 + delta);
        return bytes;
    };
    const QList<QPoint> points{{640, 40}, {640, 680}, {300, 360}, {980, 360}};
    const struct {
        const char *name;
        QList<QPoint> points;
        QByteArray other;
        bool match;
    } rows[] = {
        {"13 on red", points, changed({640, 680}, 0, 13), true},
        {"14 on blue", points, changed({980, 360}, 2, -14), false},
        {"alpha any amount", points, changed({300, 360}, 3, 120), true},
        {"a pixel not looked at", points, changed({0, 0}, 0, 100), true},
        {"no points", {}, changed({640, 40}, 0, 100), true},
        {"past the end", {{0, 720}}, base, false},
        {"x past the row", {{1280, 0}}, base, false},
        {"negative", {{-1, 0}}, base, false},
        {"short second buffer", points, base.left(100), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::pixelsMatch(row.points, base, row.other), row.match) << row.name;
}

TEST(ProbeFramePixels, CountsAndSinglePixels) {
    // Only row 360, the middle of 720, is written, with alternating values over columns 500–799.
    // Every other byte stays zero.
    QByteArray frame = probeFrameBytes(1280 * 720 * 4, 0);
    const qsizetype row = qsizetype(360) * 1280 * 4;
    for (int x = 500; x < 800; ++x)
        frame[row + x * 4] = char(x % 2 ? 71 : 185); // odd columns in the band
    EXPECT_EQ(SelfTest::countMidRow(frame), 80);
    // A buffer one byte short of covering row 360, or an empty one, gives −1 instead of a count.
    EXPECT_EQ(SelfTest::countMidRow(frame.left(row + 1280 * 4 - 1)), -1);
    EXPECT_EQ(SelfTest::countMidRow({}), -1);

    QImage transparent(8, 8, QImage::Format_RGBA8888);
    transparent.fill(Qt::transparent);
    QImage black(4, 4, QImage::Format_RGBA8888);
    black.fill(Qt::black);
    QImage grey(4, 4, QImage::Format_RGBA8888);
    grey.fill(QColor(40, 40, 40));
    // A fully transparent image counts no dark pixels even though its colour bytes are zero.
    EXPECT_EQ(SelfTest::darkPixelCount(transparent), 0);
    EXPECT_EQ(SelfTest::darkPixelCount(black), 4);
    EXPECT_EQ(SelfTest::darkPixelCount(grey), 0); // 120 is not below 120
    // An absent or null image gives −1.
    EXPECT_EQ(SelfTest::darkPixelCount(std::nullopt), -1);
    EXPECT_EQ(SelfTest::darkPixelCount(QImage()), -1);

    // The solid image is 200×100. Reading a pixel outside it, or from a null image, gives (−1, −1)
    // for red and alpha.
    const QImage solid = SelfTest::solidImage(1, 0.5, 0);
    EXPECT_EQ(solid.size(), QSize(200, 100));
    EXPECT_EQ(SelfTest::redAndAlpha(solid, 199, 99), (std::pair<double, double>{1.0, 1.0}));
    EXPECT_EQ(SelfTest::redAndAlpha(solid, 200, 0), (std::pair<double, double>{-1, -1}));
    EXPECT_EQ(SelfTest::redAndAlpha(QImage(), 0, 0), (std::pair<double, double>{-1, -1}));
    const QImage rect = SelfTest::solidRect(QColor(0, 0, 255, 128), QRect(10, 10, 3, 2));
    EXPECT_EQ(rect.size(), QSize(3, 2));
    EXPECT_NEAR(SelfTest::redAndAlpha(rect, 2, 1).second, 128 / 255.0, 1e-9);
}

// Builds a layer of one colour that fills the canvas from start to end. The fade bounds equal the
// layer bounds, so no fade is applied.
RenderLayer probeFrameColourLayer(double start, double end, RGBA colour) {
    RenderLayer layer;
    layer.start = layer.fadeStart = start;
    layer.end = layer.fadeEnd = end;
    layer.source = RenderLayer::Color{colour};
    layer.fillsCanvas = true;
    return layer;
}

TEST(ProbeFramePixels, CompositePixelOfAColourLayer) {
    // The instruction spans 0–10 s (6000 at a timescale of 600) at 64×36, with a red layer over
    // 0–2 s. At 1 s the pixel is opaque red, and at 3 s only the opaque black ground remains.
    const TimelineInstruction instruction(MediaRange{MediaTime(0, 600), MediaTime(6000, 600)},
                                          {probeFrameColourLayer(0, 2, {1, 0, 0, 1})}, {}, {},
                                          false, false, QSizeF(64, 36));
    EXPECT_EQ(SelfTest::compositePixel(instruction, 1), (std::array<quint8, 4>{255, 0, 0, 255}));
    EXPECT_EQ(SelfTest::compositePixel(instruction, 3),
              (std::array<quint8, 4>{0, 0, 0, 255})); // the black ground
}

TEST(ProbeColour, CubesCurvesAndFloats) {
    // The curve must give the same value at 0.5 and 0.51, map 0 and 1 to themselves, and return −1
    // for input outside 0–1.
    EXPECT_DOUBLE_EQ(SelfTest::levelsCurve(0.5), SelfTest::levelsCurve(0.51));
    EXPECT_NEAR(SelfTest::levelsCurve(0), 0, 1e-6);
    EXPECT_NEAR(SelfTest::levelsCurve(1), 1, 1e-6);
    EXPECT_LT(SelfTest::levelsCurve(0.3), 0.3); // black lifted to 64 darkens the low end
    EXPECT_EQ(SelfTest::levelsCurve(1.5), -1);

    const ColorGrade neutral;
    EXPECT_FALSE(SelfTest::hasCube(neutral));
    // A neutral grade has no cube, and its 32-entry ramp maps index i to i/31, so 31 gives 1.
    // Index 32 is past the ramp and gives −1.
    EXPECT_EQ(SelfTest::cubeValue(neutral, 31), 1);
    EXPECT_EQ(SelfTest::cubeValue(neutral, 0), 0);
    EXPECT_EQ(SelfTest::cubeValue(neutral, 32), -1);
    ColorGrade brighter;
    brighter.exposure = 1;
    EXPECT_TRUE(SelfTest::hasCube(brighter));
    EXPECT_GT(SelfTest::cubeValue(brighter, 10), 10 / 31.0);

    // A 2×2×2 grid of RGBA floats holds 32 values. A size-3 grid would need 108, so asking for
    // size 3 overruns the data and gives −1.
    const QList<float> cube(2 * 2 * 2 * 4, 0.5f);
    EXPECT_EQ(SelfTest::cubeDiagonal(cube, 1, 2), 0.5);
    EXPECT_EQ(SelfTest::cubeDiagonal({}, 0, 2), -1);
    EXPECT_EQ(SelfTest::cubeDiagonal(cube, 2, 2), -1); // past the grid
    EXPECT_EQ(SelfTest::cubeDiagonal(cube, 1, 3), -1); // past the data

    float two[2] = {1.5f, -2.0f};
    QByteArray bytes(reinterpret_cast<const char *>(two), sizeof two);
    // The two trailing bytes are fewer than one float, so they are dropped and only the two floats
    // come back.
    bytes.append("xy");
    EXPECT_EQ(SelfTest::floats(bytes), (QList<float>{1.5f, -2.0f}));
    EXPECT_EQ(SelfTest::floats(std::nullopt), std::nullopt);

    LevelsAdjust levels;
    EXPECT_EQ(SelfTest::hasNeutralGamma(levels), true);
    levels.midtones = 1.2;
    EXPECT_EQ(SelfTest::hasNeutralGamma(levels), false);
    EXPECT_EQ(SelfTest::hasNeutralGamma(std::nullopt), std::nullopt);
    EXPECT_EQ(SelfTest::isIdentityCube(nullptr), std::nullopt);
    // Eight rows for a size-2 cube with red varying fastest: the identity table.
    const auto identity = CubeLUT::fromText(u"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n"
                                            u"1 0 1\n0 1 1\n1 1 1\n"_s);
    ASSERT_TRUE(identity);
    EXPECT_EQ(SelfTest::isIdentityCube(identity), true);
    EXPECT_EQ(SelfTest::colourErrors({}).size(), 0);
    const RGB print = LookMath::filmPrint(0.5, 0.5, 0.5);
    // The output is compared with LookMath::filmPrint of the input. Shifting green by 0.1 gives an
    // error of 0.1.
    const QList<double> errors =
        SelfTest::colourErrors({{{0.5, 0.5, 0.5}, {print[0], print[1] + 0.1, print[2]}}});
    ASSERT_EQ(errors.size(), 1);
    EXPECT_NEAR(errors[0], 0.1, 1e-12);
}

// The suite makes one 2 s, 320×180 test clip at 10 frames per second. If ffmpeg fails, the path is
// cleared and SetUp skips every test instead of failing it.
class ProbeFrameGrabTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        s_clip = s_dir->filePath(u"clip.mp4"_s);
        if (!selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                          u"testsrc2=s=320x180:r=10:d=2"_s, u"-pix_fmt"_s,
                                          u"yuv420p"_s, s_clip}))
            s_clip.clear();
    }
    // Deleting the QTemporaryDir removes the folder and the clip inside it.
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (s_clip.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
    }
    static inline QTemporaryDir *s_dir = nullptr;
    static inline QString s_clip;
};

TEST_F(ProbeFrameGrabTest, GrabsExactFramesAsBytes) {
    // Thumbnails come back at half size, 160×90, with 4 bytes per pixel. A path that doesn't exist
    // gives empty bytes instead of an error.
    const QByteArray first = QCoro::waitFor(SelfTest::thumbnailBytes(s_clip, 0));
    const QByteArray later = QCoro::waitFor(SelfTest::thumbnailBytes(s_clip, 1.5));
    EXPECT_EQ(first.size(), 160 * 90 * 4);
    EXPECT_EQ(later.size(), first.size());
    EXPECT_GT(SelfTest::meanDifference(first, later), 1); // testsrc2 moves
    EXPECT_TRUE(
        QCoro::waitFor(SelfTest::thumbnailBytes(s_dir->filePath(u"none.mp4"_s), 0)).isEmpty());

    // The natural size reports the source's 320×180. The bytes are fitted to 90 wide, so the
    // height is about 90 × 180 / 320 = 50.6 rows of 360 bytes each.
    const SelfTest::FrameAndSize portrait = QCoro::waitFor(SelfTest::frameAtOneSecond(s_clip));
    EXPECT_EQ(portrait.naturalWidth, 320);
    EXPECT_EQ(portrait.naturalHeight, 180);
    // Fitted into the portrait box: 90 wide, about 51 high.
    EXPECT_EQ(portrait.bytes.size() % (90 * 4), 0);
    EXPECT_NEAR(double(portrait.bytes.size()) / (90 * 4), 50.6, 1);
    // A missing file gives empty bytes and a zero natural width.
    const SelfTest::FrameAndSize missing =
        QCoro::waitFor(SelfTest::frameAtOneSecond(s_dir->filePath(u"none.mp4"_s)));
    EXPECT_TRUE(missing.bytes.isEmpty());
    EXPECT_EQ(missing.naturalWidth, 0);

    // Grabbing from an AvFrameGrabber set to 64×36 returns 64 × 36 × 4 bytes.
    AvFrameGrabber grabber(s_clip, 0.0, QSize(64, 36));
    EXPECT_EQ(QCoro::waitFor(SelfTest::frameBytes(grabber, 0.5)).size(), 64 * 36 * 4);
}

} // namespace
