/*
 * Tests ClipEffects, which makes the per-clip pieces a render uses. adjustCube builds colour cubes
 * for hue/saturation followed by levels, and keyCube builds cubes for a green or blue key.
 * maskImage draws Grayscale8 masks of a placed, turned, rounded and feathered rectangle.
 * applyGreenScreen, applyMask and dropShadow apply these to an Image. Cubes are flat RGBA float
 * lattices with red changing fastest; masks are stored top row first, while Image coordinates
 * count up from the bottom. The adjust, key and mask caches empty whole past their limits, and NaN
 * settings read as 0 where tested, so the fixture clears every cache around each test.
 */
#include "render/ClipEffects.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Range = HueSaturation::Range;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A HueSaturation with a single shift on one range.
HueSaturation shifted(Range range, HueSaturation::Shift shift) {
    HueSaturation hs;
    hs.shifts.insert(range, shift);
    return hs;
}

LevelsAdjust levels(double black, double white) {
    LevelsAdjust l;
    l.black = black;
    l.white = white;
    return l;
}

// The output of lattice point (ir, ig, ib).
std::array<float, 4> entry(const CubeData &cube, int n, int ir, int ig, int ib) {
    // Point (ir, ig, ib) starts at float 4 * (ir + n * (ig + n * ib)): red fastest, blue slowest.
    // With n 32, point (31, 0, 0) starts at float 124.
    const float *p = cube->data() + 4 * (ir + n * (ig + n * ib));
    return {p[0], p[1], p[2], p[3]};
}

// Centred, 60% of each side: 1152x648 from (384, 216) on a 1920x1080 canvas.
ClipMask centredMask() {
    ClipMask m;
    m.x = 0.5;
    m.y = 0.5;
    m.width = 0.6;
    m.height = 0.6;
    return m;
}

// The mask value at column x of row `row` counted from the top.
int value(const QImage &mask, int x, int row) { return mask.constScanLine(row)[x]; }

class ClipEffectsTest : public ::testing::Test {
  protected:
    void SetUp() override { ClipEffects::clearCaches(); }
    void TearDown() override { ClipEffects::clearCaches(); }
};

TEST_F(ClipEffectsTest, AdjustCubeIsNoneForNeutralSettingsOnly) {
    // Null means no cube is needed. No settings, zero shifts, and levels of 0 to 255 all change
    // nothing.
    EXPECT_FALSE(ClipEffects::adjustCube(std::nullopt, std::nullopt));
    EXPECT_FALSE(ClipEffects::adjustCube(shifted(Range::reds, {}), std::nullopt));
    EXPECT_FALSE(ClipEffects::adjustCube(std::nullopt, levels(0, 255)));
    EXPECT_FALSE(ClipEffects::adjustCube(shifted(Range::master, {}), levels(0, 255)));
    // Unreadable document values count as 0 (and an unreadable midtone as none).
    LevelsAdjust unreadable = levels(nan, 255);
    unreadable.midtones = nan;
    EXPECT_FALSE(ClipEffects::adjustCube(shifted(Range::master, {nan, nan, nan}), unreadable));

    // Switched off but holding a 30° shift, it still returns a full cube, so only neutral settings
    // give null.
    HueSaturation off = shifted(Range::master, {30, 0, 0});
    off.on = false;
    const CubeData cube = ClipEffects::adjustCube(off, std::nullopt);
    ASSERT_TRUE(cube);
    // 32 points per axis, 4 floats each: 131072 floats.
    EXPECT_EQ(cube->size(), size_t(32 * 32 * 32 * 4));
    EXPECT_EQ(cubeDimension(cube), ClipEffects::cubeDimension);
}

TEST_F(ClipEffectsTest, LevelsStretchBetweenBlackAndWhite) {
    // Black 64 and white 191 spread 127 input steps over the whole output range; below black gives
    // 0, above white gives 1.
    const CubeData cube = ClipEffects::adjustCube(std::nullopt, levels(64, 191));
    ASSERT_TRUE(cube);
    for (int i = 0; i < 32; ++i) {
        const double in = i / 31.0;
        const auto out = entry(cube, 32, i, i, i);
        double want = (in - 64.0 / 255) / (127.0 / 255);
        if (in <= 64.0 / 255)
            want = 0;
        if (in >= 191.0 / 255)
            want = 1;
        EXPECT_NEAR(out[0], want, 1e-5) << "grey " << i;
        // Greys stay grey and alpha stays opaque.
        EXPECT_FLOAT_EQ(out[0], out[1]);
        EXPECT_FLOAT_EQ(out[0], out[2]);
        EXPECT_FLOAT_EQ(out[3], 1.0f);
    }
    // Lattice point 16: 16/31 = 0.516, less 0.251, divided by 0.498, gives 0.532.
    EXPECT_NEAR(entry(cube, 32, 16, 16, 16)[0], (16.0 / 31 - 64.0 / 255) / (127.0 / 255), 1e-5);
}

TEST_F(ClipEffectsTest, WhiteBelowBlackRisesWithinOneStep) {
    const CubeData cube = ClipEffects::adjustCube(std::nullopt, levels(100, 50));
    ASSERT_TRUE(cube);
    for (int i = 0; i < 32; ++i) {
        // No lattice grey lies within the one step between 100/255 and 101/255.
        const float want = i / 31.0 <= 100.0 / 255 ? 0.0f : 1.0f;
        EXPECT_EQ(entry(cube, 32, i, i, i)[0], want) << "grey " << i;
    }
}

TEST_F(ClipEffectsTest, HueSaturationFollowsTheRangeWeights) {
    // Reds weight by hue. {1, 1/6, 0} is hue 10°, which 60° moves fully to 70°, giving {5/6, 1,
    // 0}. Hue 30° moves half as far, to yellow. Hues 45° and 315° lie outside the range.
    struct Case {
        const char *what;
        HueSaturation hs;
        std::array<double, 3> in;
        std::array<double, 3> want;
    };
    // The shifts act in HSL. Saturation -100 leaves lightness (0.8 + 0.1) / 2 = 0.45, and hue 120
    // carries red at 0° to green at 120°.
    const Case cases[] = {
        {"master hue 120 turns red green",
         shifted(Range::master, {120, 0, 0}),
         {1, 0, 0},
         {0, 1, 0}},
        {"master saturation -100 greys",
         shifted(Range::master, {0, -100, 0}),
         {0.8, 0.3, 0.1},
         {0.45, 0.45, 0.45}},
        {"master lightness 100 whitens",
         shifted(Range::master, {0, 0, 100}),
         {0.2, 0.6, 0.4},
         {1, 1, 1}},
        {"master lightness -100 blackens",
         shifted(Range::master, {0, 0, -100}),
         {0.2, 0.6, 0.4},
         {0, 0, 0}},
        {"reds act fully on hue 10",
         shifted(Range::reds, {60, 0, 0}),
         {1, 1.0 / 6, 0},
         {5.0 / 6, 1, 0}},
        {"reds act half on hue 30", shifted(Range::reds, {60, 0, 0}), {1, 0.5, 0}, {1, 1, 0}},
        {"reds leave hue 45", shifted(Range::reds, {60, 0, 0}), {1, 0.75, 0}, {1, 0.75, 0}},
        {"reds leave hue 315", shifted(Range::reds, {60, 0, 0}), {1, 0, 0.75}, {1, 0, 0.75}},
        {"grey counts as red for master saturation",
         shifted(Range::master, {0, 50, 0}),
         {0.5, 0.5, 0.5},
         {0.75, 0.25, 0.25}},
        {"grey counts as red for reds saturation",
         shifted(Range::reds, {0, 50, 0}),
         {0.5, 0.5, 0.5},
         {0.75, 0.25, 0.25}},
        {"reds lightness lifts greys",
         shifted(Range::reds, {0, 0, 50}),
         {0.5, 0.5, 0.5},
         {0.75, 0.75, 0.75}},
        {"greens leave greys",
         shifted(Range::greens, {0, 50, 50}),
         {0.5, 0.5, 0.5},
         {0.5, 0.5, 0.5}},
        {"hue shifts of several turns wrap",
         shifted(Range::master, {-1000, 0, 0}),
         {1, 0, 0},
         {2.0 / 3, 1, 0}},
        {"unreadable shift counts as 0",
         shifted(Range::master, {nan, nan, nan}),
         {1, 0.5, 0},
         {1, 0.5, 0}},
    };
    // Hue -1000 wraps to 80° (-1000 + 3 * 360), turning red into {2/3, 1, 0}. Greys have hue 0, so
    // master saturation and the reds range treat them as red.
    for (const Case &c : cases) {
        const auto got = ClipEffects::applyHueSaturation(c.hs, c.in[0], c.in[1], c.in[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.what << ", channel " << i;
    }
}

TEST_F(ClipEffectsTest, AdjustCubeAppliesHueSaturationBeforeLevels) {
    const HueSaturation hs = shifted(Range::master, {0, 0, -50});
    const CubeData cube = ClipEffects::adjustCube(hs, levels(0, 127.5));
    ASSERT_TRUE(cube);
    // White darkened to 0.5 first, then stretched back to 1 by the levels.
    EXPECT_NEAR(entry(cube, 32, 31, 31, 31)[0], 1.0, 1e-5);
    // The pure red corner must equal the hue/saturation result doubled by the levels and capped at
    // 1, which pins down the order of the two steps.
    const auto red = ClipEffects::applyHueSaturation(hs, 1, 0, 0);
    EXPECT_NEAR(entry(cube, 32, 31, 0, 0)[0], std::min(red[0] * 2, 1.0), 1e-5);
}

TEST_F(ClipEffectsTest, DefaultGreenKeyRemovesGreenAndKeepsGreys) {
    const ChromaKey key; // green, threshold 40, feather 10: inner 0.212, outer 0.252
    const CubeData cube = ClipEffects::keyCube(key);
    ASSERT_TRUE(cube);
    // The probes below use 47ths, so the lattice here has 48 points per axis.
    constexpr int n = ClipEffects::keyCubeDimension;
    EXPECT_EQ(cube->size(), size_t(n * n * n * 4));

    const auto green = entry(cube, n, 0, n - 1, 0);
    // Fully keyed green is transparent and, being premultiplied, all zero.
    EXPECT_EQ(green, (std::array<float, 4>{0, 0, 0, 0}));
    // Greys pass unchanged and opaque; every seventh level is probed.
    for (int i = 0; i < n; i += 7) {
        const float v = i / float(n - 1);
        EXPECT_EQ(entry(cube, n, i, i, i), (std::array<float, 4>{v, v, v, 1})) << "grey " << i;
    }
    // Green excess 9/47 (0.191) lies below inner, 12/47 (0.255) beyond outer.
    EXPECT_FLOAT_EQ(entry(cube, n, 0, 9, 0)[3], 1.0f);
    EXPECT_FLOAT_EQ(entry(cube, n, 0, 12, 0)[3], 0.0f);
    // 11/47 (0.234) lies in the edge: e = 0.551, alpha = 1 - e²(3 - 2e).
    const auto edge = entry(cube, n, 0, 11, 0);
    EXPECT_NEAR(edge[3], 0.4237, 0.001);
    // Spill: green pulled down by d s²(3 - 2s), s = d / outer, and premultiplied.
    EXPECT_NEAR(edge[1], (11.0 / 47 - 0.2306) * edge[3], 0.0005);
}

TEST_F(ClipEffectsTest, BlueKeyRemovesBlueAndKeepsGreen) {
    ChromaKey key;
    key.blue = true;
    const CubeData cube = ClipEffects::keyCube(key);
    constexpr int n = ClipEffects::keyCubeDimension;
    // With blue chosen, the blue corner is transparent and the green corner is untouched.
    EXPECT_EQ(entry(cube, n, 0, 0, n - 1)[3], 0.0f);
    EXPECT_EQ(entry(cube, n, 0, n - 1, 0), (std::array<float, 4>{0, 1, 0, 1}));
}

TEST_F(ClipEffectsTest, GreenScreenKeysPicturesThroughTheCube) {
    Image picture(QRect(0, 0, 2, 1));
    picture.mutableRow(0)[1] = 1; // green at x = 0
    picture.mutableRow(0)[3] = 1;
    for (int c = 4; c < 8; ++c)
        picture.mutableRow(0)[c] = c == 7 ? 1.0f : 0.5f; // grey at x = 1
    const Image keyed = ClipEffects::applyGreenScreen(ChromaKey(), picture);
    // The picture is keyed through the cube: green disappears and grey stays.
    EXPECT_TRUE(pixelNear(keyed, 0, 0, {0, 0, 0, 0}));
    EXPECT_TRUE(pixelNear(keyed, 1, 0, {0.5f, 0.5f, 0.5f, 1}));
}

TEST_F(ClipEffectsTest, UnreadableKeySettingsCountAsZero) {
    ChromaKey unreadable;
    unreadable.threshold = nan;
    unreadable.feather = nan;
    ChromaKey zero;
    zero.threshold = 0;
    zero.feather = 0;
    // NaN threshold and feather equal zero, and the single cache entry shows both calls used the
    // same key.
    EXPECT_EQ(ClipEffects::keyCube(unreadable), ClipEffects::keyCube(zero));
    EXPECT_EQ(ClipEffects::keyCacheCount(), 1);
}

TEST_F(ClipEffectsTest, MaskIsTheCentredRectangle) {
    // No picture rectangle, so only the 1920x1080 canvas limits the shape.
    const QImage mask = ClipEffects::maskImage(centredMask(), std::nullopt, 1920, 1080);
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(mask.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(mask.size(), QSize(1920, 1080));
    // 1152 x 648 from (384, 216) to (1536, 864), top row first.
    struct Probe {
        int x, row, want;
    };
    // Edges are inclusive: 384 and 1535 lie inside, 383 and 1536 just outside; the same holds for
    // rows 216 to 863.
    const Probe probes[] = {{384, 216, 255}, {1535, 863, 255}, {960, 540, 255},
                            {383, 540, 0},   {1536, 540, 0},   {960, 215, 0},
                            {960, 864, 0},   {0, 0, 0},        {1919, 1079, 0}};
    for (const Probe &p : probes)
        EXPECT_EQ(value(mask, p.x, p.row), p.want) << "at " << p.x << ", " << p.row;

    ClipMask outside = centredMask();
    outside.keepOutside = true;
    const QImage inverse = ClipEffects::maskImage(outside, std::nullopt, 1920, 1080);
    ASSERT_EQ(inverse.size(), mask.size());
    // keepOutside inverts exactly: on a sampled grid, the two masks' values sum to 255.
    for (int row = 0; row < 1080; row += 7)
        for (int x = 0; x < 1920; x += 5)
            ASSERT_EQ(value(mask, x, row) + value(inverse, x, row), 255) << x << ", " << row;
}

TEST_F(ClipEffectsTest, MaskPlacesAndTurnsTheShape) {
    ClipMask m = centredMask();
    m.x = 0.25;
    m.y = 0.25; // measured from the top
    m.width = 0.1;
    m.height = 0.4;
    // Centre (480, 270), 192 px wide and 432 tall. 200 px down stays inside, while 150 px across
    // passes the half width of 96.
    const QImage placed = ClipEffects::maskImage(m, std::nullopt, 1920, 1080);
    EXPECT_EQ(value(placed, 480, 270), 255);
    EXPECT_EQ(value(placed, 480, 270 + 200), 255);
    EXPECT_EQ(value(placed, 480 + 150, 270), 0);

    m.rotation = 90; // tall becomes wide
    // Turned 90°, the same pixel rectangle lies 432 wide and 192 tall, so the two probes swap.
    const QImage turned = ClipEffects::maskImage(m, std::nullopt, 1920, 1080);
    EXPECT_EQ(value(turned, 480 + 150, 270), 255);
    EXPECT_EQ(value(turned, 480, 270 + 200), 0);
}

TEST_F(ClipEffectsTest, MaskShowsNothingOutsideThePicture) {
    // The picture covers only the left half, x below 960, so the shape is cut off there.
    const QImage left = ClipEffects::maskImage(centredMask(), QRectF(0, 0, 960, 1080), 1920, 1080);
    EXPECT_EQ(value(left, 959, 540), 255);
    for (int x = 960; x < 1920; x += 3)
        ASSERT_EQ(value(left, x, 540), 0) << x;

    ClipMask outside = centredMask();
    outside.keepOutside = true;
    // y-up: the lower half of the canvas is the bottom rows of the bitmap.
    const QImage lower = ClipEffects::maskImage(outside, QRectF(0, 0, 1920, 540.5), 1920, 1080);
    // keepOutside with a picture limit keeps pixels outside the rectangle and inside the lower
    // 540.5 rows, which are bitmap rows from 539.5 down.
    EXPECT_EQ(value(lower, 10, 1070), 255);
    EXPECT_EQ(value(lower, 10, 539), 255); // the partial pixel row is kept whole
    EXPECT_EQ(value(lower, 10, 538), 0);
    EXPECT_EQ(value(lower, 10, 10), 0);

    // A picture wholly off the canvas keeps nothing.
    const QImage off = ClipEffects::maskImage(outside, QRectF(2000, 100, 300, 300), 1920, 1080);
    ASSERT_FALSE(off.isNull());
    // Still a full-size mask, all zero, rather than null.
    EXPECT_EQ(off.size(), QSize(1920, 1080));
    for (int row = 0; row < 1080; row += 9)
        for (int x = 0; x < 1920; x += 9)
            ASSERT_EQ(value(off, x, row), 0);
}

TEST_F(ClipEffectsTest, MaskIsNullForUnusableCanvases) {
    // Zero, NaN and overly large canvas sides give null.
    EXPECT_TRUE(ClipEffects::maskImage(centredMask(), std::nullopt, 0, 1080).isNull());
    EXPECT_TRUE(ClipEffects::maskImage(centredMask(), std::nullopt, nan, 1080).isNull());
    EXPECT_TRUE(ClipEffects::maskImage(centredMask(), std::nullopt, 1920, 1e300).isNull());
}

TEST_F(ClipEffectsTest, RoundestCornersMakeAStadium) {
    ClipMask m = centredMask();
    m.corners = 100;
    const QImage stadium = ClipEffects::maskImage(m, std::nullopt, 1920, 1080);
    // Radius 324, half the shorter side: the ends are half circles.
    EXPECT_EQ(value(stadium, 384, 216), 0);
    EXPECT_EQ(value(stadium, 384 + 20, 540), 255);
    EXPECT_EQ(value(stadium, 960, 216 + 1), 255);
    // The arc's centre is (708, 540), and 229 is 324 / √2. Stepping 5 px either way along the
    // diagonal lands about 331 px from the centre, outside, or 317 px, inside.
    EXPECT_EQ(value(stadium, 384 + 324 - 229 - 5, 540 - 229 - 5), 0); // outside the arc
    EXPECT_EQ(value(stadium, 384 + 324 - 229 + 5, 540 - 229 + 5), 255);

    // Corners are capped at 100, so 150 draws the same stadium.
    m.corners = 150;
    EXPECT_EQ(ClipEffects::maskImage(m, std::nullopt, 1920, 1080), stadium);
}

TEST_F(ClipEffectsTest, FeatherErodesThenBlurs) {
    ClipMask m = centredMask();
    m.feather = 0.4; // 0.4 pixels: too little to feather
    EXPECT_EQ(ClipEffects::maskImage(m, std::nullopt, 1920, 1080),
              ClipEffects::maskImage(centredMask(), std::nullopt, 1920, 1080));

    // On 2160 lines feather 10 is radius 20 and sigma 10; the rectangle's left edge is at
    // x = 768, so the eroded edge lies at 788 and the blur spreads it over ±2 sigma.
    m.feather = 10;
    const QImage feathered = ClipEffects::maskImage(m, std::nullopt, 3840, 2160);
    const int row = 1080;
    struct Probe {
        int x;
        double want;
    };
    // The probes follow a normal curve centred on 788. It is 0.52 at the eroded edge, 0.16 and
    // 0.84 one sigma either side, and 0.0256 and 0.974 two sigma away. Little is left at the
    // original edge, 768.
    const Probe probes[] = {{748, 0},    {768, 0.0256}, {778, 0.16},  {787, 0.48},
                            {788, 0.52}, {798, 0.84},   {808, 0.974}, {900, 1}};
    for (const Probe &p : probes)
        EXPECT_NEAR(value(feathered, p.x, row), p.want * 255, 4) << "at " << p.x;
}

TEST_F(ClipEffectsTest, FeatherKeepsAMaskThatReachesTheCanvasEdge) {
    ClipMask whole;
    whole.width = 1;
    whole.height = 1;
    whole.feather = 10;
    // A mask filling the canvas stays 255 at the corners: the canvas border does not count as a
    // shape edge for the erosion.
    const QImage mask = ClipEffects::maskImage(whole, std::nullopt, 640, 360);
    for (const QPoint p : {QPoint(0, 0), QPoint(639, 0), QPoint(0, 359), QPoint(320, 180)})
        EXPECT_EQ(value(mask, p.x(), p.y()), 255) << p.x() << ", " << p.y();
}

TEST_F(ClipEffectsTest, HugeFeatherIsLimitedToTheCanvas) {
    ClipMask m = centredMask();
    // Feather 1e12 is capped to the canvas. The erosion then removes the centred rectangle
    // entirely, while a full-canvas shape survives.
    m.feather = 1e12;
    const QImage gone = ClipEffects::maskImage(m, std::nullopt, 1920, 1080);
    ASSERT_EQ(gone.size(), QSize(1920, 1080));
    EXPECT_EQ(value(gone, 960, 540), 0);

    ClipMask whole = m;
    whole.width = 1;
    whole.height = 1;
    const QImage kept = ClipEffects::maskImage(whole, std::nullopt, 1920, 1080);
    EXPECT_EQ(value(kept, 960, 540), 255);
    EXPECT_EQ(value(kept, 0, 0), 255);
}

TEST_F(ClipEffectsTest, UnreadableMaskSettingsCountAsZero) {
    ClipMask unreadable = centredMask();
    unreadable.feather = nan;
    unreadable.rotation = nan;
    unreadable.corners = nan;
    // NaN feather, rotation and corners give exactly the plain mask.
    EXPECT_EQ(ClipEffects::maskImage(unreadable, std::nullopt, 640, 360),
              ClipEffects::maskImage(centredMask(), std::nullopt, 640, 360));

    ClipMask noWhere = centredMask();
    noWhere.x = nan;
    noWhere.width = std::numeric_limits<double>::infinity();
    const QImage mask = ClipEffects::maskImage(noWhere, std::nullopt, 640, 360);
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(value(mask, 0, 180), 255); // centred on the left edge, as wide as can be
    EXPECT_EQ(value(mask, 639, 180), 255);
}

TEST_F(ClipEffectsTest, ApplyMaskKeepsThePictureInsideTheShape) {
    // A red picture from x -100 to 960: it starts off the left of the canvas and ends short of the
    // right.
    const Image picture = Image::filled(QRect(-100, 0, 1060, 1080), Pixel{1, 0, 0, 1});
    const Image masked = ClipEffects::applyMask(centredMask(), picture, QSizeF(1920, 1080));
    EXPECT_TRUE(pixelNear(masked, 500, 540, {1, 0, 0, 1}));
    // x 300 is left of the shape's 384, row 100 lies below it (origins count from the bottom), and
    // x 1200 is beyond the picture.
    EXPECT_TRUE(pixelNear(masked, 300, 540, {0, 0, 0, 0}));
    EXPECT_TRUE(pixelNear(masked, 500, 100, {0, 0, 0, 0}));
    EXPECT_TRUE(pixelNear(masked, 1200, 540, {0, 0, 0, 0}));
}

TEST_F(ClipEffectsTest, HardShadowLiesStraightBelowByTheScaledDistance) {
    const Image square = Image::filled(QRect(100, 300, 100, 100), Pixel{1, 1, 1, 1});
    TextShadow shadow;
    shadow.color = {1, 0, 0, 0.2}; // its own alpha is not used
    shadow.opacity = 0.5;
    shadow.blur = 0;
    shadow.distance = 5;
    // Red at opacity 0.5, premultiplied: {0.5, 0, 0, 0.5}.
    const Pixel shade{0.5f, 0, 0, 0.5f};
    const Pixel clear{0, 0, 0, 0};
    struct Case {
        double canvasHeight;
        int drop;
    };
    // The distance scales with canvas height over 1080: 5 px at 1080 lines, 10 at 2160. Down means
    // lower y, below the square's bottom row, 300.
    for (const Case c : {Case{1080, 5}, Case{2160, 10}}) {
        SCOPED_TRACE(c.canvasHeight);
        const Image result = ClipEffects::dropShadow(square, shadow, c.canvasHeight);
        // The picture stays on top of its own shadow.
        EXPECT_TRUE(pixelNear(result, 150, 350, {1, 1, 1, 1}));
        EXPECT_TRUE(pixelNear(result, 100, 300, {1, 1, 1, 1}));
        EXPECT_TRUE(pixelNear(result, 150, 300 - c.drop, shade));
        EXPECT_TRUE(pixelNear(result, 150, 299, shade));
        // One row past the drop is clear.
        EXPECT_TRUE(pixelNear(result, 150, 300 - c.drop - 1, clear));
        EXPECT_TRUE(pixelNear(result, 99, 298, clear)); // never sideways
        EXPECT_TRUE(pixelNear(result, 200, 298, clear));
    }

    // 2.5 pixels on 540 lines: the fractional row is resampled.
    const Image result = ClipEffects::dropShadow(square, shadow, 540);
    EXPECT_TRUE(pixelNear(result, 150, 298, shade, 0.01f));
    // Row 297 is half covered: half of the shade's 0.5.
    EXPECT_TRUE(pixelNear(result, 150, 297, {0.25f, 0, 0, 0.25f}, 0.01f));
    EXPECT_TRUE(pixelNear(result, 150, 296, clear, 0.01f));
}

TEST_F(ClipEffectsTest, ShadowBlurSoftensTheEdge) {
    const Image square = Image::filled(QRect(200, 400, 400, 400), Pixel{1, 1, 1, 1});
    TextShadow shadow;
    shadow.color = RGBA::black();
    shadow.opacity = 1;
    shadow.blur = 14; // sigma 7, at half resolution
    shadow.distance = 100;
    const Image result = ClipEffects::dropShadow(square, shadow, 1080);
    // The silhouette's lower edge is at y = 300: half covered there, clear 3 sigma away.
    EXPECT_NEAR(result.pixel(400, 300)[3], 0.5, 0.08);
    // At 310, 10/7 ≈ 1.43 sigma inside the edge, a normal curve gives about 0.92; at 290 it gives
    // 0.08.
    EXPECT_NEAR(result.pixel(400, 310)[3], 0.92, 0.06);
    EXPECT_NEAR(result.pixel(400, 290)[3], 0.08, 0.06);
    EXPECT_LT(result.pixel(400, 278)[3], 0.01);
    EXPECT_NEAR(result.pixel(400, 350)[3], 1, 0.01);
}

TEST_F(ClipEffectsTest, ShadowValuesBeyondReasonStayBounded) {
    const Image square = Image::filled(QRect(100, 300, 100, 100), Pixel{1, 1, 1, 1});
    TextShadow shadow;
    shadow.blur = 1e12;
    shadow.distance = 1e15;
    const Image far = ClipEffects::dropShadow(square, shadow, 1080);
    EXPECT_EQ(far.extent(), square.extent()); // moved off every canvas: left out

    shadow.distance = nan;
    shadow.blur = nan;
    shadow.opacity = 1;
    // NaN distance and blur read as 0, so the shadow sits exactly under the picture; the extent
    // and the top pixel are unchanged.
    const Image under = ClipEffects::dropShadow(square, shadow, 1080);
    EXPECT_EQ(under.extent(), square.extent());
    EXPECT_TRUE(pixelNear(under, 150, 350, {1, 1, 1, 1}));

    // Limited to the canvas: sigma 108 on a 108-line canvas, kept near the picture.
    const Image small = Image::filled(QRect(40, 40, 20, 20), Pixel{1, 1, 1, 1});
    shadow.distance = 5;
    shadow.blur = 1e12;
    const Image wide = ClipEffects::dropShadow(small, shadow, 108);
    EXPECT_TRUE(pixelNear(wide, 50, 50, {1, 1, 1, 1}));
    // Five rows below the square's bottom the shadow is almost clear, since sigma 108 spreads it
    // thin.
    EXPECT_LT(wide.pixel(50, 35)[3], 0.05);
    // The result lies within the square grown by 108 on each side and 5 more downward.
    EXPECT_TRUE(QRect(40 - 108, 40 - 108 - 5, 20 + 216, 20 + 216 + 5).contains(wide.extent()));
}

// A picture with soft edges whose colours follow `tint`: premultiplied, alpha by position only.
Image clipEffectsShadowPicture(QRect extent, float tint) {
    QImage pixels(extent.size(), Image::storageFormat);
    for (int y = 0; y < pixels.height(); ++y) {
        auto *row = reinterpret_cast<float *>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // Alpha rises over 8 pixels from each edge and depends on position only; tint changes
            // red and green, never alpha.
            const float a = std::min({1.0f, (x + 1) / 8.0f, (y + 1) / 8.0f,
                                      (pixels.width() - x) / 8.0f, (pixels.height() - y) / 8.0f});
            const float c = a * std::fmod(tint + 0.01f * float(x + y), 1.0f);
            row[4 * x] = c;
            row[4 * x + 1] = a - c;
            row[4 * x + 2] = a * 0.5f;
            row[4 * x + 3] = a;
        }
    }
    return Image(pixels, extent.topLeft());
}

bool clipEffectsSameImage(const Image &a, const Image &b) {
    // The same place and identical pixel bytes.
    return a.extent() == b.extent() && a.pixels() == b.pixels();
}

TEST_F(ClipEffectsTest, ShadowIsReusedForTheSameCoverageOnly) {
    TextShadow shadow;
    shadow.color = RGBA::black();
    shadow.opacity = 0.6;
    shadow.blur = 30;
    shadow.distance = 9.5; // a fractional drop at 720 lines
    const QRect place(300, 200, 160, 90);
    // This first shadow fills one cache entry.
    const Image first = clipEffectsShadowPicture(place, 0.2f);
    ClipEffects::dropShadow(first, shadow, 720);
    ASSERT_EQ(ClipEffects::shadowCacheCount(), 1);

    Image holed = clipEffectsShadowPicture(place, 0.2f);
    // Changes one pixel's alpha and nothing else.
    holed.mutableRow(250)[4 * 80 + 3] = 0.5f;
    TextShadow bluer = shadow;
    bluer.color = {0, 0, 1, 1};
    struct Case {
        const char *name;
        Image picture;
        TextShadow shadow;
        bool reused;
    };
    // A shadow is reused only when coverage, place and shadow settings all match; the picture's
    // colours alone do not count.
    const Case cases[] = {
        {"other colours, same coverage", clipEffectsShadowPicture(place, 0.7f), shadow, true},
        {"one pixel's coverage changed", holed, shadow, false},
        {"moved by a pixel", clipEffectsShadowPicture(place.translated(1, 0), 0.2f), shadow, false},
        {"another shadow colour", first, bluer, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty cache plus the first shadow, so the count shows whether
        // the case reused it. A shadow made with an empty cache must then match it byte for byte.
        ClipEffects::clearCaches();
        ClipEffects::dropShadow(first, shadow, 720);
        const Image kept = ClipEffects::dropShadow(c.picture, c.shadow, 720);
        EXPECT_EQ(ClipEffects::shadowCacheCount(), c.reused ? 1 : 2);
        ClipEffects::clearCaches();
        const Image fresh = ClipEffects::dropShadow(c.picture, c.shadow, 720);
        EXPECT_TRUE(clipEffectsSameImage(kept, fresh)) << "differs from a shadow made afresh";
    }
}

TEST_F(ClipEffectsTest, CachesEmptyWholeAboveTheirLimits) {
    // 33 distinct hue shifts fill the adjust cache. A repeat is a hit, and the 34th empties the
    // cache and stores itself.
    for (int i = 1; i <= 33; ++i)
        ClipEffects::adjustCube(shifted(Range::master, {double(i), 0, 0}), std::nullopt);
    EXPECT_EQ(ClipEffects::adjustCacheCount(), 33);
    ClipEffects::adjustCube(shifted(Range::master, {1, 0, 0}), std::nullopt); // a hit
    EXPECT_EQ(ClipEffects::adjustCacheCount(), 33);
    ClipEffects::adjustCube(shifted(Range::master, {34, 0, 0}), std::nullopt);
    EXPECT_EQ(ClipEffects::adjustCacheCount(), 1);

    // The key cache holds 17; the 18th starts it over.
    for (int i = 1; i <= 17; ++i) {
        ChromaKey key;
        key.threshold = i;
        ClipEffects::keyCube(key);
    }
    EXPECT_EQ(ClipEffects::keyCacheCount(), 17);
    ChromaKey eighteenth;
    eighteenth.threshold = 18;
    ClipEffects::keyCube(eighteenth);
    EXPECT_EQ(ClipEffects::keyCacheCount(), 1);

    for (int i = 1; i <= 25; ++i) {
        ClipMask m = centredMask();
        m.x = i / 100.0;
        ClipEffects::maskImage(m, std::nullopt, 64, 36);
    }
    EXPECT_EQ(ClipEffects::maskCacheCount(), 25);
    // The mask cache holds 25. A picture rectangle makes a new key, the 26th, and empties it.
    ClipEffects::maskImage(centredMask(), QRectF(0, 0, 32, 36), 64, 36);
    EXPECT_EQ(ClipEffects::maskCacheCount(), 1);
}

TEST_F(ClipEffectsTest, ConcurrentCallersShareEqualResults) {
    // Reference results, made before the caches are cleared, so the threads must rebuild them.
    const QImage mask = ClipEffects::maskImage(centredMask(), std::nullopt, 320, 180);
    const CubeData key = ClipEffects::keyCube(ChromaKey());
    const std::vector<float> adjust =
        *ClipEffects::adjustCube(shifted(Range::reds, {10, 0, 0}), std::nullopt);
    ClipEffects::clearCaches();

    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                ClipMask other = centredMask();
                // Feathers 2 to 31 make 30 distinct masks, more than the 25 the cache holds, so it
                // empties while other threads read it.
                other.feather = 2 + (t * 20 + i) % 30; // fills and empties the cache
                ClipEffects::maskImage(other, std::nullopt, 320, 180);
                if (ClipEffects::maskImage(centredMask(), std::nullopt, 320, 180) != mask)
                    ++failures[t];
                if (*ClipEffects::keyCube(ChromaKey()) != *key)
                    ++failures[t];
                if (*ClipEffects::adjustCube(shifted(Range::reds, {10, 0, 0}), std::nullopt) !=
                    adjust)
                    ++failures[t];
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    // However the threads interleave, the cache never ends above its limit.
    EXPECT_LE(ClipEffects::maskCacheCount(), 25);
}

} // namespace
