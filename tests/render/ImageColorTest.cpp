/*
 * Tests the colour operations of ImageOps on one-row images: lookup through a 3D colour cube, HLG
 * to and from the working space, and Rec.709 and sRGB to linear BT.2020. The helpers build a cube
 * by sampling a function on an n×n×n grid, and build a row image by premultiplying straight
 * colours, because image rows hold colour times alpha. Results are compared with expected
 * premultiplied pixels through pixelNear tolerances. The cube tests also check against a reference
 * eight-corner trilinear lookup, and check that a pixel's result does not depend on where it
 * stands in a row.
 */
#include "render/Image.h"

#include "RenderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Samples f at r / (n - 1) and so on, so grid index 0 is 0 and index n - 1 is 1. Red varies
// fastest, then green, then blue, with four floats per entry; n = 33 gives 33³ × 4 = 143748
// floats. n must be at least 2, since n = 1 divides 0 by 0.
std::vector<float> cubeOf(int n, const std::function<Pixel(float, float, float)> &f) {
    std::vector<float> cube;
    // Reserving exactly n³ entries of four floats means the inserts below never reallocate.
    cube.reserve(size_t(n) * n * n * 4);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const Pixel p = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                cube.insert(cube.end(), p.begin(), p.end());
            }
    return cube;
}

// One row of straight colours as an image starting at (0, 0).
Image rowOf(const std::vector<Pixel> &straight) {
    // Each channel is stored premultiplied, so (0.33, 0.71, 0.02, 0.5) becomes (0.165, 0.355,
    // 0.01, 0.5).
    Image image(QRect(0, 0, int(straight.size()), 1));
    float *row = image.mutableRow(0);
    for (size_t i = 0; i < straight.size(); ++i) {
        const Pixel &p = straight[i];
        row[4 * i + 0] = p[0] * p[3];
        row[4 * i + 1] = p[1] * p[3];
        row[4 * i + 2] = p[2] * p[3];
        row[4 * i + 3] = p[3];
    }
    return image;
}

// Scales all four channels; applied to a look result with alpha 1, this gives the premultiplied
// pixel expected at that alpha.
Pixel times(const Pixel &p, float a) { return {p[0] * a, p[1] * a, p[2] * a, p[3] * a}; }

} // namespace

// An identity cube must give back each stored pixel to 1e-5, including alpha 0 (which must stay
// all zero) and alpha 0.01 (whose colour must not be amplified by unpremultiplying).
TEST(ImageColorTest, IdentityCubeReproducesTheInput) {
    const std::vector<float> identity = cubeOf(33, [](float r, float g, float b) {
        return Pixel{r, g, b, 1};
    });
    const std::vector<Pixel> colours{{0, 0, 0, 1},
                                     {1, 1, 1, 1},
                                     {0.1f, 0.5f, 0.9f, 1},
                                     {0.33f, 0.71f, 0.02f, 0.5f},
                                     {0.8f, 0.2f, 0.6f, 0.01f},
                                     {0.4f, 0.4f, 0.4f, 0}};
    const Image image = rowOf(colours);
    const Image result = ImageOps::colorCube(image, identity.data(), 33);
    ASSERT_EQ(result.extent(), image.extent());
    for (int x = 0; x < int(colours.size()); ++x)
        EXPECT_TRUE(pixelNear(result, x, 0, image.pixel(x, 0), 1e-5f)) << "pixel " << x;
}

TEST(ImageColorTest, CubeLooksUpStraightColourAndMultipliesByAlpha) {
    // Linear in each axis, so trilinear interpolation reproduces it exactly.
    const auto look = [](float r, float g, float b) {
        return Pixel{1 - r, 0.5f * g + 0.25f, b, 1};
    };
    // Case three clamps red 1.5 to 1 and green -0.5 to 0 before the lookup, then multiplies the
    // result by alpha 0.25.
    const std::vector<float> cube = cubeOf(17, look);
    const struct {
        Pixel straight;
        Pixel want;
    } cases[] = {
        {{0.2f, 0.4f, 0.6f, 0.5f}, times(look(0.2f, 0.4f, 0.6f), 0.5f)},
        {{0.2f, 0.4f, 0.6f, 1}, look(0.2f, 0.4f, 0.6f)},
        {{1.5f, -0.5f, 0.3f, 0.25f}, times(look(1, 0, 0.3f), 0.25f)}, // inputs clamped
        {{0.2f, 0.4f, 0.6f, 0}, {0, 0, 0, 0}},                        // nothing stays nothing
        // A colour that is not a number counts as 0 instead of reading outside the cube.
        {{std::nanf(""), 0.4f, 0.6f, 1}, look(0, 0.4f, 0.6f)},
        {{0.2f, std::numeric_limits<float>::infinity(), 0.6f, 1}, look(0.2f, 1, 0.6f)},
    };
    for (const auto &c : cases) {
        const Image result = ImageOps::colorCube(rowOf({c.straight}), cube.data(), 17);
        EXPECT_TRUE(pixelNear(result, 0, 0, c.want, 1e-5f))
            << "straight (" << c.straight[0] << ", " << c.straight[1] << ", " << c.straight[2]
            << ", " << c.straight[3] << ")";
    }
}

TEST(ImageColorTest, HlgReferenceWhiteIsWorkingWhite) {
    // The second pixel is stored as (0.375, 0.375, 0.375, 0.5); expecting 0.5 in every channel
    // shows the conversion works on straight colour and premultiplies again afterwards.
    const Image hlg = rowOf({{0.75f, 0.75f, 0.75f, 1}, {0.75f, 0.75f, 0.75f, 0.5f}});
    const Image working = ImageOps::hlgToWorking(hlg);
    EXPECT_TRUE(pixelNear(working, 0, 0, {1, 1, 1, 1}, 1e-5f));
    EXPECT_TRUE(pixelNear(working, 1, 0, {0.5f, 0.5f, 0.5f, 0.5f}, 1e-5f));
    const Image back = ImageOps::workingToHlg(rowOf({{1, 1, 1, 1}}));
    EXPECT_TRUE(pixelNear(back, 0, 0, {0.75f, 0.75f, 0.75f, 1}, 1e-5f));
    // HLG 1.0 is the 1000 cd/m² peak: 1000 / 203 of SDR white, give or take rounding of 203.
    const Pixel peak = ImageOps::hlgToWorking(rowOf({{1, 1, 1, 1}})).pixel(0, 0);
    // 1000 / 203 is about 4.926; the 0.01 tolerance allows for the rounding of 203.
    EXPECT_NEAR(peak[0], 1000.0 / 203.0, 0.01);
}

TEST(ImageColorTest, HlgRoundTripsWithinATenThousandth) {
    const std::vector<Pixel> colours{{0, 0, 0, 1},
                                     {1, 1, 1, 1},
                                     {0.02f, 0.03f, 0.01f, 1},
                                     {0.5f, 0.5f, 0.5f, 1},
                                     {0.9f, 0.2f, 0.1f, 1},
                                     {0.1f, 0.8f, 0.4f, 0.5f},
                                     {0.3f, 0.0f, 0.95f, 1},
                                     {0.6f, 0.55f, 0.7f, 0.2f}};
    const Image hlg = rowOf(colours);
    // The round trip includes black, full signal and partly transparent pixels, so alpha handling
    // and both ends of the curve are checked together.
    const Image back = ImageOps::workingToHlg(ImageOps::hlgToWorking(hlg));
    for (int x = 0; x < int(colours.size()); ++x)
        EXPECT_TRUE(pixelNear(back, x, 0, hlg.pixel(x, 0), 1e-4f)) << "pixel " << x;
}

TEST(ImageColorTest, Rec709IsLinearisedAndMovedToBt2020Primaries) {
    const Image sdr = rowOf({{1, 1, 1, 1}, {1, 0, 0, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}});
    const Image working = ImageOps::rec709ToWorking(sdr);
    EXPECT_TRUE(pixelNear(working, 0, 0, {1, 1, 1, 1}, 1e-5f));
    // Pure Rec.709 red in BT.2020 coordinates, halved because its alpha is 0.5.
    EXPECT_TRUE(pixelNear(working, 1, 0, times({0.6274f, 0.0691f, 0.0164f, 1}, 0.5f), 1e-4f));
    // BT.709 inverse OETF of 0.5: ((0.5 + 0.099) / 1.099)^(1 / 0.45).
    EXPECT_TRUE(pixelNear(working, 2, 0, {0.2596f, 0.2596f, 0.2596f, 1}, 1e-4f));
    // Black must map exactly to zero, so a tolerance of 0 is used.
    EXPECT_TRUE(pixelNear(working, 3, 0, {0, 0, 0, 1}, 0));
}

TEST(ImageColorTest, SrgbColoursBecomeLinearBt2020) {
    const struct {
        Pixel srgb;
        Pixel want;
    } cases[] = {
        {{1, 1, 1, 0.5f}, {1, 1, 1, 0.5f}},
        {{0, 0, 0, 1}, {0, 0, 0, 1}},
        {{0.5f, 0.5f, 0.5f, 1}, {0.2140f, 0.2140f, 0.2140f, 1}},
        {{0, 1, 0, 1}, {0.3293f, 0.9195f, 0.0880f, 1}},
    };
    for (const auto &c : cases) {
        // Converts a single straight Pixel rather than an image; alpha passes through unchanged,
        // as in the first case.
        const Pixel got = ImageOps::srgbToWorking(c.srgb);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], c.want[k], 1e-4) << "channel " << k;
    }
}

TEST(ImageColorTest, CubeStaysWithinAnEightBitStepOfATrilinearLookup) {
    // Bends, mixes and tints every axis, like a strong look; a lookup blending four corners
    // must land where the eight-corner blend does, within one 8-bit step.
    const auto look = [](float r, float g, float b) {
        const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        return Pixel{std::clamp(std::pow(r, 0.8f) * 0.85f + 0.1f * g, 0.0f, 1.0f),
                     std::clamp(0.6f * g + 0.4f * luma * luma + 0.03f, 0.0f, 1.0f),
                     std::clamp(1.0f - 0.7f * b + 0.2f * r * g, 0.0f, 1.0f), 1};
    };
    // 32 points a side, so cell edges lie at multiples of 1/31.
    constexpr int n = 32;
    const std::vector<float> cube = cubeOf(n, look);
    const auto trilinear = [&](const Pixel &straight) {
        Pixel out{};
        float t[3];
        int i[3];
        for (int c = 0; c < 3; ++c) {
            // v lies in [0, n - 1]; capping i at n - 2 keeps i + 1 inside the cube. For straight
            // 1, v = 31, i = 30 and t = 1, so the top corner gets the whole weight.
            const float v = std::clamp(straight[c], 0.0f, 1.0f) * (n - 1);
            i[c] = std::min(int(v), n - 2);
            t[c] = v - float(i[c]);
        }
        // Bit c of corner chooses the low or high neighbour on axis c; the weight is the product
        // of t or 1 - t, and the index adds (i + bit) × n^c, matching cubeOf's red-fastest layout.
        for (int corner = 0; corner < 8; ++corner) {
            float weight = 1;
            int at = 0;
            for (int c = 0, step = 1; c < 3; ++c, step *= n) {
                const int bit = (corner >> c) & 1;
                weight *= bit ? t[c] : 1 - t[c];
                at += (i[c] + bit) * step;
            }
            for (int k = 0; k < 4; ++k)
                out[k] += weight * cube[size_t(at) * 4 + size_t(k)];
        }
        // The look is applied to straight colour, so the blend is premultiplied by the input alpha
        // afterwards.
        return times(out, straight[3]);
    };
    std::vector<Pixel> colours;
    for (int k = 0; k < 4096; ++k) {
        // Spread over the cube, cell edges and the clamped outside included.
        const float r = float((k * 37) % 101) / 97.0f - 0.02f;
        const float g = float((k * 61) % 103) / 101.0f;
        const float b = float((k * 17) % 89) / 88.0f;
        colours.push_back({r, g, b, k % 5 == 0 ? 0.5f : 1.0f});
    }
    const Image result = ImageOps::colorCube(rowOf(colours), cube.data(), n);
    float worst = 0;
    for (int x = 0; x < int(colours.size()); ++x) {
        const Pixel got = result.pixel(x, 0);
        const Pixel want = trilinear(colours[size_t(x)]);
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(got[c] - want[c]));
    }
    // One 8-bit step is 1/255; the message reports the worst difference in those steps.
    EXPECT_LT(worst, 1.0f / 255) << "largest difference " << worst * 255 << " of an 8-bit step";
}

// Rows are looked up four pixels at a time with a one-pixel tail: a pixel comes out the same
// wherever it stands in a row.
TEST(ImageColorTest, CubeGivesAPixelTheSameValueWhereverItStandsInARow) {
    // Nine pixels make a row with two four-pixel blocks and a one-pixel tail. The cases include
    // NaN, alpha 0 and out-of-range input, and results are compared bit for bit with one-pixel
    // rows.
    const std::vector<float> cube = cubeOf(32, [](float r, float g, float b) {
        return Pixel{std::sqrt(r), g * g, 0.3f + 0.6f * b * r, 1};
    });
    const std::vector<Pixel> colours{{0.1f, 0.5f, 0.9f, 1},
                                     {1, 1, 1, 1},
                                     {0, 0, 0, 1},
                                     {0.33f, 0.71f, 0.02f, 0.5f},
                                     {std::nanf(""), 0.2f, 0.3f, 1},
                                     {0.5f, 0.5f, 0.5f, 0},
                                     {1.5f, -0.5f, 0.3f, 0.25f},
                                     {0.25f, 0.25f, 0.75f, 1},
                                     {0.999f, 0.001f, 0.5f, 0.01f}};
    const Image all = ImageOps::colorCube(rowOf(colours), cube.data(), 32);
    for (int x = 0; x < int(colours.size()); ++x) {
        const Image alone = ImageOps::colorCube(rowOf({colours[size_t(x)]}), cube.data(), 32);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(all.pixel(x, 0)[c], alone.pixel(0, 0)[c])
                << "pixel " << x << " channel " << c;
    }
}
