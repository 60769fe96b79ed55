/*
 * Tests the built-in grade looks. GradeRecipe::fromLook resolves an exact look name to a recipe
 * whose numeric fields or custom function decide what apply does to an RGB triple.
 * BuiltInLook::listed gives the menu entries, and LookMath converts between RGB and HSV. The
 * helpers apply a named look, compare triples within a tolerance, and sweep a 9 by 9 by 9 lattice
 * of colours.
 */
#include "model/BuiltInLook.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// A look that fails to resolve is reported and yields NaN, which every later comparison fails on.
RGB applyLook(const char *name, double r, double g, double b) {
    const auto recipe = GradeRecipe::fromLook(QString::fromUtf8(name));
    EXPECT_TRUE(recipe) << name;
    return recipe ? recipe->apply(r, g, b) : RGB{NAN, NAN, NAN};
}

::testing::AssertionResult near(const RGB &got, const RGB &want, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i) {
        // Written as a negated <= so a NaN component also fails.
        if (!(std::fabs(got[i] - want[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << "), want ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ")";
    }
    return ::testing::AssertionSuccess();
}

// A coarse lattice over the unit cube, corners included.
template <class F> void forLattice(F f) {
    for (int b = 0; b <= 8; ++b)
        for (int g = 0; g <= 8; ++g)
            for (int r = 0; r <= 8; ++r)
                f(r / 8.0, g / 8.0, b / 8.0);
}

} // namespace

TEST(BuiltInLook, ListedNamesInMenuOrder) {
    QStringList names;
    for (const auto &[name, recipe] : BuiltInLook::listed())
        names << name;
    EXPECT_EQ(names,
              (QStringList{u"Warm film"_s, u"Golden hour"_s, u"Film print"_s, u"Teal and orange"_s,
                           u"Pastel"_s, u"Bleach bypass"_s, u"Mono"_s, u"Cool night"_s}));
}

TEST(BuiltInLook, NamesResolveOnlyWhenExact) {
    // Faded is not among the listed names but still resolves.
    const auto faded = GradeRecipe::fromLook(u"Faded"_s);
    ASSERT_TRUE(faded);
    EXPECT_EQ(faded->contrast, -18);
    EXPECT_EQ(faded->saturation, -20);
    EXPECT_EQ(faded->fade, 0.07);
    EXPECT_FALSE(faded->custom);

    // Wrong case, a trailing space, an empty name and file paths all fail, so only an exact name
    // matches.
    for (const QString &other :
         {u"faded"_s, u"Mono "_s, u"mono"_s, u""_s, u"/Users/me/LUTs/Mono.cube"_s, u"Mono.cube"_s})
        EXPECT_FALSE(GradeRecipe::fromLook(other)) << other.toStdString();
}

TEST(BuiltInLook, PlainRecipeValues) {
    const auto warm = GradeRecipe::fromLook(u"Warm film"_s);
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->contrast, 8);
    EXPECT_EQ(warm->temperature, 18);
    EXPECT_EQ(warm->lift, (RGB{0.02, 0, -0.02}));
    EXPECT_EQ(warm->fade, 0.03);
    const auto cool = GradeRecipe::fromLook(u"Cool night"_s);
    ASSERT_TRUE(cool);
    EXPECT_EQ(cool->exposure, -0.25);
    EXPECT_EQ(cool->temperature, -22);
    // Cooler: a neutral grey comes out bluer than it is red.
    const RGB grey = cool->apply(0.5, 0.5, 0.5);
    EXPECT_GT(grey[2], grey[0]);
}

TEST(BuiltInLook, MonoGivesGrey) {
    forLattice([](double r, double g, double b) {
        const RGB out = applyLook("Mono", r, g, b);
        EXPECT_NEAR(out[0], out[1], 1e-12) << r << " " << g << " " << b;
        EXPECT_NEAR(out[1], out[2], 1e-12) << r << " " << g << " " << b;
    });
}

TEST(BuiltInLook, RecipesAreNotClamped) {
    const RGB black = applyLook("Teal and orange", 0, 0, 0);
    // Teal and orange pushes black below zero in every channel, and apply leaves that unclamped.
    for (double c : black)
        EXPECT_LT(c, 0);
}

TEST(BuiltInLook, CustomLooksAtBlackAndWhite) {
    EXPECT_TRUE(near(applyLook("Bleach bypass", 0, 0, 0), {0, 0, 0.008}));
    EXPECT_TRUE(near(applyLook("Bleach bypass", 1, 1, 1), {0.99, 1, 1}));
    EXPECT_TRUE(near(applyLook("Pastel", 1, 1, 1), {1, 1, 1}));
    for (double c : applyLook("Pastel", 0, 0, 0))
        EXPECT_GT(c, 0.14);
    EXPECT_TRUE(near(applyLook("Film print", 0, 0, 0), {0.035, 0.035, 0.035}));
    const RGB golden = applyLook("Golden hour", 0, 0, 0);
    EXPECT_EQ(golden[0], 0);
    EXPECT_EQ(golden[1], 0);
    EXPECT_GT(golden[2], 0);
    EXPECT_LT(golden[2], 0.05);
}

TEST(BuiltInLook, FilmPrintNeverBelowItsFloor) {
    forLattice([](double r, double g, double b) {
        for (double c : applyLook("Film print", r, g, b))
            EXPECT_GE(c, 0.035 - 1e-12) << r << " " << g << " " << b;
    });
    // The floor holds even for input outside 0 to 1 and for NaN.
    for (double c : applyLook("Film print", -3, NAN, 7))
        EXPECT_GE(c, 0.035 - 1e-12);
}

TEST(BuiltInLook, CustomFunctionReplacesNumbers) {
    auto recipe = *GradeRecipe::fromLook(u"Bleach bypass"_s);
    const RGB plain = recipe.apply(0.3, 0.6, 0.2);
    recipe.exposure = 2;
    recipe.contrast = 40;
    recipe.saturation = -100;
    recipe.lift = {0.5, 0.5, 0.5};
    recipe.fade = 0.5;
    // Bleach bypass gives the same result after every numeric field is changed, so its output
    // comes from its function alone.
    EXPECT_EQ(recipe.apply(0.3, 0.6, 0.2), plain);
}

TEST(LookMath, HsvAndRgbRoundTrip) {
    struct Case {
        RGB rgb;
        RGB hsv;
    };
    // Hue is in degrees, with saturation and value from 0 to 1, and grey and black take hue 0. For
    // 0.2, 0.4, 0.8, v is the maximum 0.8, s is (0.8 - 0.2) / 0.8 = 0.75, and with blue largest
    // the hue is 240 + 60 * (0.2 - 0.4) / 0.6 = 220.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 1}},
        {{0, 1, 0}, {120, 1, 1}},
        {{0, 0, 1}, {240, 1, 1}},
        {{1, 0, 0.5}, {330, 1, 1}},
        {{0.5, 0.5, 0.5}, {0, 0, 0.5}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0.2, 0.4, 0.8}, {220, 0.75, 0.8}},
    };
    for (const Case &c : cases) {
        // Each pair is checked both ways, hsv from rgb and rgb from hsv.
        EXPECT_TRUE(near(LookMath::hsv(c.rgb[0], c.rgb[1], c.rgb[2]), c.hsv)) << c.hsv[0];
        EXPECT_TRUE(near(LookMath::rgb(c.hsv[0], c.hsv[1], c.hsv[2]), c.rgb)) << c.hsv[0];
    }
}
