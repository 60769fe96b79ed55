/*
 * Maps an RGB colour through a named look. fromLook finds a recipe by exact name, first among the
 * listed looks and then the unlisted ones. apply either hands the colour to the recipe's custom
 * function or runs the parametric grade. The custom functions combine shared helpers: an S-curve,
 * saturation about Rec. 709 luma, shadow and highlight tints weighted by luma, and hue bands
 * worked in HSV. The helpers clamp channels to 0 to 1, but apply returns its parametric result
 * unclamped.
 */
#include "BuiltInLook.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace {

// Rec. 709 luma weights, used to split shadows from highlights and as the grey point that saturate
// moves colours around.
double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// NaN counts as 0.
double clamp01(double x) {
    if (std::isnan(x))
        return 0;
    return std::clamp(x, 0.0, 1.0);
}

// Blends x toward the smoothstep 3x² − 2x³ by 2k: k = 0.5 gives the full smoothstep and a negative
// k lowers contrast. For example, x = 0.25 and k = 0.1 give 0.25 + 0.2 × (0.15625 − 0.25) ≈ 0.231,
// while 0.5 is always left unchanged.
double sCurve(double x, double k) {
    const double c = clamp01(x);
    return clamp01(c + 2 * k * (c * c * (3 - 2 * c) - c));
}

RGB sCurve(const RGB &c, double k) { return {sCurve(c[0], k), sCurve(c[1], k), sCurve(c[2], k)}; }

// Moves each channel away from the pixel's luma by factor s: below 1 moves toward grey, 0 gives
// grey, and above 1 strengthens colour. The results are clamped.
RGB saturate(const RGB &c, double s) {
    const double y = luma(c[0], c[1], c[2]);
    return {clamp01(y + s * (c[0] - y)), clamp01(y + s * (c[1] - y)), clamp01(y + s * (c[2] - y))};
}

RGB clampedRGB(const RGB &c) { return {clamp01(c[0]), clamp01(c[1]), clamp01(c[2])}; }

struct HueBand {
    double centre;
    double halfWidth;
    double hueShift;
    double saturationGain;
    double valueGain;
};

// Only colours whose hue lies within halfWidth degrees of centre are changed. Distance is measured
// the short way round the circle, so hues 356 and 4 are 8 apart.
RGB hueBand(const RGB &c, const HueBand &band) {
    auto [h, s, v] = LookMath::hsv(c[0], c[1], c[2]);
    double d = std::fabs(h - band.centre);
    if (d > 180)
        d = 360 - d;
    if (!(d < band.halfWidth))
        return c;
    // Strength falls as a raised cosine from 1 at the band's centre to 0 at its edge. It is also
    // scaled by saturation up to 0.4, so pale colours are barely moved and grey not at all.
    const double k =
        std::min(2.5 * s, 1.0) * (0.5 + 0.5 * std::cos(std::numbers::pi * d / band.halfWidth));
    // Adding 360 before fmod keeps a negative shift from producing a negative hue.
    h = std::fmod(h + k * band.hueShift + 360, 360);
    s = clamp01(s * (1 + k * band.saturationGain));
    v = clamp01(v * (1 + k * band.valueGain));
    return LookMath::rgb(h, s, v);
}

GradeRecipe custom(RGB (*function)(double, double, double)) {
    GradeRecipe recipe;
    recipe.custom = function;
    return recipe;
}

} // namespace

std::optional<GradeRecipe> GradeRecipe::fromLook(const QString &look) {
    // Listed looks are searched first, so a name present in both lists resolves to the listed
    // recipe.
    for (const auto *list : {&BuiltInLook::listed(), &BuiltInLook::unlisted()}) {
        for (const auto &[name, recipe] : *list) {
            if (name == look)
                return recipe;
        }
    }
    return std::nullopt;
}

RGB GradeRecipe::apply(double r, double g, double b) const {
    // A custom function ignores every parametric field of the recipe.
    if (custom)
        return custom(r, g, b);
    // Exposure is in stops, so 1 doubles every channel. Temperature 50 adds 0.12 to red and takes
    // 0.12 from blue, and tint 50 takes 0.1 from green.
    const double e = std::pow(2.0, exposure);
    const double t = 0.12 * temperature / 50;
    const double n = 0.1 * tint / 50;
    const RGB c1{r * e + t, g * e - n, b * e - t};
    const double y = clamp01(luma(c1[0], c1[1], c1[2]));
    // Shadow, midtone and highlight weights come from the clamped luma: at y = 0.5 they are 0.5, 1
    // and 0.5. Midtones peak there, while shadows and highlights trade off linearly.
    const double wS = 1 - y;
    const double wM = 4 * y * (1 - y);
    const double wH = y;
    // Contrast scales each channel's distance from 0.5: 50 multiplies it by 1.6 and −50 by 0.4.
    const double k = 1 + 0.6 * contrast / 50;
    RGB c3;
    for (int i = 0; i < 3; ++i) {
        const double c2 =
            (c1[i] + lift[i] + wH * highlights[i] + wS * shadows[i] + wM * midtones[i] - 0.5) * k +
            0.5;
        // Fade raises the black point: with fade 0.03 a channel at 0 comes out at 0.03, while 1
        // stays 1.
        c3[i] = fade != 0 ? fade + (1 - fade) * c2 : c2;
    }
    const double y3 = luma(c3[0], c3[1], c3[2]);
    // Saturation is a percentage: −100 gives grey (as Mono uses) and +10 strengthens colour by a
    // tenth. This last step is not clamped.
    const double s = 1 + saturation / 100;
    return {y3 + s * (c3[0] - y3), y3 + s * (c3[1] - y3), y3 + s * (c3[2] - y3)};
}

const QList<std::pair<QString, GradeRecipe>> &BuiltInLook::listed() {
    // Built once on the first call; every later caller gets the same static list.
    static const QList<std::pair<QString, GradeRecipe>> looks = [] {
        GradeRecipe warmFilm;
        warmFilm.contrast = 8;
        warmFilm.saturation = -8;
        warmFilm.temperature = 18;
        warmFilm.lift = {0.02, 0, -0.02};
        warmFilm.fade = 0.03;

        GradeRecipe tealAndOrange;
        tealAndOrange.contrast = 12;
        tealAndOrange.saturation = 10;
        tealAndOrange.shadows = {-0.05, 0.01, 0.05};
        tealAndOrange.highlights = {0.06, 0.01, -0.05};

        GradeRecipe mono;
        mono.contrast = 14;
        mono.saturation = -100;

        GradeRecipe coolNight;
        coolNight.exposure = -0.25;
        coolNight.contrast = 6;
        coolNight.saturation = -15;
        coolNight.temperature = -22;

        return QList<std::pair<QString, GradeRecipe>>{
            {u"Warm film"_s, warmFilm},
            {u"Golden hour"_s, custom(LookMath::goldenHour)},
            {u"Film print"_s, custom(LookMath::filmPrint)},
            {u"Teal and orange"_s, tealAndOrange},
            {u"Pastel"_s, custom(LookMath::pastel)},
            {u"Bleach bypass"_s, custom(LookMath::bleachBypass)},
            {u"Mono"_s, mono},
            {u"Cool night"_s, coolNight},
        };
    }();
    return looks;
}

const QList<std::pair<QString, GradeRecipe>> &BuiltInLook::unlisted() {
    static const QList<std::pair<QString, GradeRecipe>> looks = [] {
        GradeRecipe faded;
        faded.contrast = -18;
        faded.saturation = -20;
        faded.fade = 0.07;
        return QList<std::pair<QString, GradeRecipe>>{{u"Faded"_s, faded}};
    }();
    return looks;
}

RGB LookMath::goldenHour(double r, double g, double b) {
    // Shadows, weighted by squared darkness, get less red and more blue. Highlights, weighted by
    // squared brightness, get more red and green and less blue. A little contrast and saturation
    // are then added.
    const double y = clamp01(luma(r, g, b));
    const double sh = (1 - y) * (1 - y);
    const double hi = y * y;
    r = clamp01(r - 0.012 * sh);
    g = clamp01(g);
    b = clamp01(b + 0.03 * sh);
    r = clamp01(r + 0.085 * hi);
    g = clamp01(g + 0.04 * hi);
    // Blue is left unclamped here because sCurve clamps every channel next.
    b = b - 0.06 * hi;
    return saturate(sCurve({r, g, b}, 0.08), 1.08);
}

RGB LookMath::filmPrint(double r, double g, double b) {
    RGB c = clampedRGB({r, g, b});
    // Raises each channel's floor, and a gamma below 1 then lifts the midtones before the hue
    // bands act.
    c = {std::min(c[0] + 0.126, 1.0), std::min(c[1] + 0.0872, 1.0), std::min(c[2] + 0.113, 1.0)};
    for (double &v : c)
        v = std::pow(v, 0.9273);
    c = hueBand(c, {28, 22, 4.3723, 0.1754, 0});
    c = hueBand(c, {110, 60, -6.7912, -0.1007, 0});
    c = hueBand(c, {210, 45, -3.0058, 0.0943, 0});
    const double y = clamp01(luma(c[0], c[1], c[2]));
    const double sh = (1 - y) * (1 - y);
    const double hi = y * y;
    c = {clamp01(clamp01(c[0] - 0.2338 * sh) - 0.1016 * hi),
         clamp01(clamp01(c[1] - 0.1982 * sh) - 0.0275 * hi),
         clamp01(clamp01(c[2] - 0.2908 * sh) - 0.071 * hi)};
    c = saturate(sCurve(c, 0.1846), 0.8248);
    c = hueBand(c, {356, 20, 0, 0.0324, 0.0304});
    // The final lift maps 0 to 0.035 and keeps 1 at 1.
    for (double &v : c)
        v = 0.965 * v + 0.035;
    return c;
}

RGB LookMath::pastel(double r, double g, double b) {
    RGB c = clampedRGB({r, g, b});
    for (double &v : c)
        v = std::pow(v, 0.8);
    c = sCurve(c, -0.36);
    for (double &v : c)
        v = 0.86 * v + 0.14;
    const double y = clamp01(luma(c[0], c[1], c[2]));
    const double sh = (1 - y) * (1 - y);
    const double hi = y * y;
    c = {clamp01(clamp01(c[0] + 0.03 * sh) + 0.01 * hi), clamp01(c[1]),
         clamp01(clamp01(c[2] + 0.05 * sh) + 0.012 * hi)};
    return saturate(c, 0.8);
}

RGB LookMath::bleachBypass(double r, double g, double b) {
    // Keeps 42% of the colour's distance from grey, then adds contrast, and finally tilts red down
    // and blue up very slightly.
    RGB c = sCurve(saturate(clampedRGB({r, g, b}), 0.42), 0.42);
    return {clamp01(c[0] - 0.01), c[1], clamp01(c[2] + 0.008)};
}

// Hue is in degrees from 0 to 360, and saturation and value run from 0 to 1. A nearly grey colour,
// with a spread below 0.000001, gets hue 0, and black gets saturation 0.
RGB LookMath::hsv(double r, double g, double b) {
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double d = maxC - minC;
    double hue = 0;
    if (d > 0.000001) {
        if (maxC == r)
            hue = 60 * std::fmod((g - b) / d, 6.0);
        else if (maxC == g)
            hue = 60 * ((b - r) / d + 2);
        else
            hue = 60 * ((r - g) / d + 4);
        if (hue < 0)
            hue += 360;
    }
    return {hue, maxC > 0 ? d / maxC : 0, maxC};
}

RGB LookMath::rgb(double hue, double saturation, double value) {
    const double ch = value * saturation;
    // Inverse of hsv for a hue in [0, 360). The sextant places the chroma and the secondary
    // component, and m adds the grey back to all three channels.
    const double x = ch * (1 - std::fabs(std::fmod(hue / 60, 2.0) - 1));
    const double m = value - ch;
    RGB c;
    if (hue < 60)
        c = {ch, x, 0};
    else if (hue < 120)
        c = {x, ch, 0};
    else if (hue < 180)
        c = {0, ch, x};
    else if (hue < 240)
        c = {0, x, ch};
    else if (hue < 300)
        c = {x, 0, ch};
    else
        c = {ch, 0, x};
    return {c[0] + m, c[1] + m, c[2] + m};
}
