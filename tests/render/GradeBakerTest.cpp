/*
 * Tests GradeBaker, which turns a ColorGrade into a lattice of RGBA floats, and the cache that
 * shares those lattices. The cases cover when nothing is baked, identity for inert looks, exposure
 * and levels, how out-of-range inputs are clamped, wheel and level offsets, a table look read from
 * a .cube file and blended by intensity, a mono look, cache reuse and eviction, and baking from
 * several threads at once. everyEntry walks every lattice point and compares it with an expected
 * function of that point's input colour. bake clears the cache first, so each comparison looks at
 * freshly baked contents.
 */
#include "render/GradeBaker.h"
#include "render/CubeLUT.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int dim = GradeBaker::cubeDimension;

// Four floats per entry, with red varying fastest, then green, then blue. For example, entry(1, 0,
// 0) is 4 and entry(0, 1, 0) is 4 × dim.
size_t entry(int ir, int ig, int ib) { return 4 * size_t(ir + dim * (ig + dim * ib)); }

// Every lattice entry compared with want(r, g, b) of its input colour.
::testing::AssertionResult
everyEntry(const CubeData &cube,
           const std::function<std::array<double, 3>(double, double, double)> &want,
           double tolerance = 1e-6) {
    // An input index i stands for the colour i / 31, which fits the lattice only when it has 32
    // points per axis.
    if (!cube)
        return ::testing::AssertionFailure() << "no cube";
    if (cube->size() != size_t(4) * dim * dim * dim)
        return ::testing::AssertionFailure() << cube->size() << " floats";
    for (int ib = 0; ib < dim; ++ib)
        for (int ig = 0; ig < dim; ++ig)
            for (int ir = 0; ir < dim; ++ir) {
                const float *e = cube->data() + entry(ir, ig, ib);
                const auto w = want(ir / 31.0, ig / 31.0, ib / 31.0);
                for (int c = 0; c < 3; ++c) {
                    // The test is written as "not within tolerance" so that a NaN channel fails
                    // rather than passing.
                    if (!(std::fabs(e[c] - w[c]) <= tolerance))
                        return ::testing::AssertionFailure()
                               << "entry (" << ir << ", " << ig << ", " << ib << ") channel " << c
                               << " is " << e[c] << ", want " << w[c];
                }
                // Alpha must be exactly 1 in every entry.
                if (e[3] != 1.0f)
                    return ::testing::AssertionFailure() << "alpha " << e[3];
            }
    return ::testing::AssertionSuccess();
}

std::array<double, 3> unchangedColour(double r, double g, double b) { return {r, g, b}; }

// Starts from a default grade and applies the edit, so each case states only what it changes.
template <class Edit> ColorGrade grade(Edit edit) {
    ColorGrade g;
    edit(g);
    return g;
}

// Fresh bakes, so that two grades are compared by what they bake and not by the cache.
CubeData bake(const ColorGrade &g) {
    GradeBaker::clearCache();
    return GradeBaker::cubeData(g);
}

::testing::AssertionResult sameCube(const CubeData &a, const CubeData &b) {
    if (!a || !b)
        return ::testing::AssertionFailure() << "missing cube";
    if (*a != *b)
        return ::testing::AssertionFailure() << "cubes differ";
    return ::testing::AssertionSuccess();
}

} // namespace

// No cube is expected when there is no grade, when the grade is the default, when there is an
// intensity without a look, or when the grade is off, even with exposure and a look set.
TEST(GradeBaker, NothingToBakeGivesNone) {
    EXPECT_FALSE(GradeBaker::cubeData(std::nullopt));
    EXPECT_FALSE(GradeBaker::cubeData(ColorGrade()));
    EXPECT_FALSE(GradeBaker::cubeData(grade([](ColorGrade &g) { g.lookIntensity = 0.2; })));
    EXPECT_FALSE(GradeBaker::cubeData(grade([](ColorGrade &g) {
        g.off = true;
        g.exposure = 1;
        g.look = u"Mono"_s;
    })));
}

// A look at intensity 0, or a look path that cannot be read, still bakes a cube, and that cube
// leaves every colour unchanged.
TEST(GradeBaker, UnusedOrUnreadableLookBakesIdentity) {
    EXPECT_TRUE(everyEntry(bake(grade([](ColorGrade &g) {
                               g.look = u"Mono"_s;
                               g.lookIntensity = 0;
                           })),
                           unchangedColour));
    EXPECT_TRUE(everyEntry(bake(grade([](ColorGrade &g) { g.look = u"/nowhere/missing.cube"_s; })),
                           unchangedColour));
}

// Exposure 1 doubles each channel and clamps at 1, so an input of 0.6 gives 1.
TEST(GradeBaker, ExposureDoublesAndClamps) {
    EXPECT_TRUE(everyEntry(
        bake(grade([](ColorGrade &g) { g.exposure = 1; })), [](double r, double g, double b) {
            return std::array<double, 3>{std::min(2 * r, 1.0), std::min(2 * g, 1.0),
                                         std::min(2 * b, 1.0)};
        }));
}

// Shadows at 60 must lift the dark point (4, 4, 4) above its input, and highlights at −60 must
// lower the bright point (28, 28, 28) below its input.
TEST(GradeBaker, LevelsLiftTheirOwnTones) {
    const auto shadows = bake(grade([](ColorGrade &g) { g.shadowsLevel = 60; }));
    ASSERT_TRUE(shadows);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT((*shadows)[entry(4, 4, 4) + c], 4 / 31.0);
    const auto highlights = bake(grade([](ColorGrade &g) { g.highlightsLevel = -60; }));
    ASSERT_TRUE(highlights);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT((*highlights)[entry(28, 28, 28) + c], 28 / 31.0);
}

// The expected limits are: intensity held to 0 to 1, levels held to −100 to 100, and a wheel point
// of length 5 at (3, 4) pulled onto the unit circle at (0.6, 0.8).
TEST(GradeBaker, OutOfRangeValuesBakeLikeTheirLimits) {
    struct Case {
        const char *what;
        ColorGrade beyond;
        ColorGrade limit;
    };
    const Case cases[] = {
        {"intensity 2", grade([](ColorGrade &g) {
             g.look = u"Teal and orange"_s;
             g.lookIntensity = 2;
         }),
         grade([](ColorGrade &g) {
             g.look = u"Teal and orange"_s;
             g.lookIntensity = 1;
         })},
        {"intensity -1", grade([](ColorGrade &g) {
             g.look = u"Teal and orange"_s;
             g.lookIntensity = -1;
         }),
         grade([](ColorGrade &g) {
             g.look = u"Teal and orange"_s;
             g.lookIntensity = 0;
         })},
        {"wheel outside the disc", grade([](ColorGrade &g) {
             g.midtones = {3, 4};
         }),
         grade([](ColorGrade &g) {
             g.midtones = {0.6, 0.8};
         })},
        {"level 150", grade([](ColorGrade &g) { g.highlightsLevel = 150; }),
         grade([](ColorGrade &g) { g.highlightsLevel = 100; })},
        {"level -150", grade([](ColorGrade &g) { g.shadowsLevel = -150; }),
         grade([](ColorGrade &g) { g.shadowsLevel = -100; })},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(sameCube(bake(c.beyond), bake(c.limit))) << c.what;
}

TEST(GradeBaker, WheelOffsetsPointAtTheirHue) {
    struct Case {
        double x, y;
        std::array<double, 3> offset;
    };
    // Full length gives +0.22 toward the wheel's hue and −0.11 for the other two channels, so
    // every offset sums to zero. Half length halves the offset. At 120° the offset favours green.
    // The point at 240°, of length 5, is held to full length and favours blue.
    const Case cases[] = {
        {0, 0, {0, 0, 0}},
        {1, 0, {0.22, -0.11, -0.11}},
        {0.5, 0, {0.11, -0.055, -0.055}},
        {-0.5, std::sqrt(3.0) / 2, {-0.11, 0.22, -0.11}},
        {-2.5, -2.5 * std::sqrt(3.0), {-0.11, -0.11, 0.22}},
    };
    for (const Case &c : cases) {
        const auto got = GradeBaker::wheelOffset(c.x, c.y);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.offset[i], 1e-12) << c.x << ", " << c.y << " channel " << i;
    }
    // Levels map to ±0.2 per 100, so 50 gives 0.1, and any value beyond ±100 stays at ±0.2.
    EXPECT_EQ(GradeBaker::levelOffset(50), 0.1);
    EXPECT_EQ(GradeBaker::levelOffset(-100), -0.2);
    EXPECT_EQ(GradeBaker::levelOffset(-1e9), -0.2);
    EXPECT_EQ(GradeBaker::levelOffset(1e9), 0.2);
}

TEST(GradeBaker, TableLookBlendsByIntensity) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"rotate.cube"_s);
    // A lattice with two points per axis, red varying fastest. Each line maps (r, g, b) to (g, b,
    // 1 − r), a linear map that interpolation reproduces exactly at every point of the baked
    // lattice.
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(g) + ' ' + QByteArray::number(b) + ' ' +
                        QByteArray::number(1 - r) + '\n';
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    EXPECT_TRUE(everyEntry(bake(grade([&](ColorGrade &g) { g.look = path; })),
                           [](double r, double g, double b) {
                               return std::array<double, 3>{g, b, 1 - r};
                           }));
    // At intensity 0.5, each entry lies halfway between its input and the table's output. For
    // example, (1, 0, 0) maps to (0, 0, 0) and bakes to (0.5, 0, 0).
    EXPECT_TRUE(
        everyEntry(bake(grade([&](ColorGrade &g) {
                       g.look = path;
                       g.lookIntensity = 0.5;
                   })),
                   [](double r, double g, double b) {
                       return std::array<double, 3>{(r + g) / 2, (g + b) / 2, (b + 1 - r) / 2};
                   }));
    // Cleared because the temporary file is deleted when dir goes out of scope.
    CubeLUT::clearCache();
}

TEST(GradeBaker, MonoLookBakesGrey) {
    const auto cube = bake(grade([](ColorGrade &g) { g.look = u"Mono"_s; }));
    ASSERT_TRUE(cube);
    // All three colour channels of each entry must agree to within 1e-6.
    for (size_t i = 0; i < cube->size(); i += 4) {
        ASSERT_NEAR((*cube)[i], (*cube)[i + 1], 1e-6) << i / 4;
        ASSERT_NEAR((*cube)[i + 1], (*cube)[i + 2], 1e-6) << i / 4;
    }
}

TEST(GradeBaker, CacheReturnsTheBakedCubeAndEmptiesWhenFull) {
    GradeBaker::clearCache();
    const auto exposed = [](int i) {
        return grade([i](ColorGrade &g) { g.exposure = i / 100.0; });
    };
    const CubeData first = GradeBaker::cubeData(exposed(1));
    ASSERT_TRUE(first);
    // Pointer equality: an equal grade returns the same cached cube.
    EXPECT_EQ(GradeBaker::cubeData(exposed(1)), first);
    ColorGrade negativeZero = exposed(1);
    // A tint of −0.0 must count as the same grade as a tint of 0.
    negativeZero.tint = -0.0;
    EXPECT_EQ(GradeBaker::cubeData(negativeZero), first);
    EXPECT_EQ(GradeBaker::cacheCount(), 1);

    // 201 distinct grades fit in the cache, and the first is still cached.
    for (int i = 2; i <= 201; ++i)
        GradeBaker::cubeData(exposed(i));
    EXPECT_EQ(GradeBaker::cacheCount(), 201);
    EXPECT_EQ(GradeBaker::cubeData(exposed(1)), first);

    // A 202nd distinct grade empties the cache and leaves only itself, so grade 1 is then baked
    // again under a new pointer.
    const CubeData last = GradeBaker::cubeData(exposed(202));
    EXPECT_EQ(GradeBaker::cacheCount(), 1);
    EXPECT_EQ(GradeBaker::cubeData(exposed(202)), last);
    EXPECT_EQ(GradeBaker::cacheCount(), 1);
    EXPECT_NE(GradeBaker::cubeData(exposed(1)), first); // baked afresh
    GradeBaker::clearCache();
}

TEST(GradeBaker, BakesFromSeveralThreadsAtOnce) {
    GradeBaker::clearCache();
    std::vector<std::thread> threads;
    std::vector<std::vector<CubeData>> results(4);
    // The contrast (i × 7) mod 240 − 120 gives 60 distinct values from −120 to 119, since 7 shares
    // no factor with 240. Each of the four threads bakes all of them in the same order.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &results] {
            for (int i = 0; i < 60; ++i)
                results[t].push_back(GradeBaker::cubeData(
                    grade([i](ColorGrade &g) { g.contrast = (i * 7) % 240 - 120; })));
        });
    for (auto &thread : threads)
        thread.join();
    // The threads' cubes are compared by content, not by pointer. The cache must stay within its
    // 201 entries.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(results[0][i]);
        for (int t = 1; t < 4; ++t)
            EXPECT_TRUE(sameCube(results[0][i], results[t][i])) << i;
    }
    EXPECT_LE(GradeBaker::cacheCount(), 201);
    GradeBaker::clearCache();
}
