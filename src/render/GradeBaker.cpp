#include "render/GradeBaker.h"

#include "model/BuiltInLook.h"
#include "platform/LockedCache.h"
#include "render/CubeLUT.h"
#include "render/LookFiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int cubeCacheLimit = 200;

LockedCache<ColorGrade, CubeData> &cubeCache() {
    static LockedCache<ColorGrade, CubeData> cache(cubeCacheLimit);
    return cache;
}

// NaN counts as 0.
double clamp01(double x) {
    if (std::isnan(x))
        return 0;
    return std::clamp(x, 0.0, 1.0);
}

std::array<double, 3> toneOffset(const WheelPoint &wheel, double level) {
    auto offset = GradeBaker::wheelOffset(wheel.x, wheel.y);
    const double lift = GradeBaker::levelOffset(level);
    for (double &c : offset)
        c += lift;
    return offset;
}

// The look file the bake samples, if any: at intensity 0 the look changes nothing, so it need
// not be read.
std::optional<QString> lookFile(const ColorGrade &grade) {
    if (grade.look && clamp01(grade.lookIntensity) > 0 && !GradeRecipe::fromLook(*grade.look))
        return grade.look;
    return std::nullopt;
}

// `table` is the look file's table; without one the look is left out.
CubeData bake(const ColorGrade &grade, const std::shared_ptr<const CubeLUT> &table) {
    const double intensity = clamp01(grade.lookIntensity);
    std::optional<GradeRecipe> recipe;
    if (grade.look && intensity > 0)
        recipe = GradeRecipe::fromLook(*grade.look);

    const double e = std::pow(2.0, grade.exposure);
    const double t = 0.12 * grade.temperature / 50;
    const double n = 0.1 * grade.tint / 50;
    const double k = 1 + 0.6 * grade.contrast / 50;
    const double s = 1 + grade.saturation / 100;
    const auto sh = toneOffset(grade.shadows, grade.shadowsLevel);
    const auto mi = toneOffset(grade.midtones, grade.midtonesLevel);
    const auto hi = toneOffset(grade.highlights, grade.highlightsLevel);

    constexpr int dim = GradeBaker::cubeDimension;
    auto cube = std::make_shared<std::vector<float>>(size_t(4) * dim * dim * dim, 1.0f);
    float *out = cube->data();
    for (int ib = 0; ib < dim; ++ib) {
        for (int ig = 0; ig < dim; ++ig) {
            for (int ir = 0; ir < dim; ++ir) {
                std::array<double, 3> c{ir / 31.0, ig / 31.0, ib / 31.0};
                if (recipe || table) {
                    const auto looked =
                        recipe ? recipe->apply(c[0], c[1], c[2]) : table->sample(c[0], c[1], c[2]);
                    for (int i = 0; i < 3; ++i)
                        c[i] += intensity * (looked[i] - c[i]);
                }
                const std::array<double, 3> c1{c[0] * e + t, c[1] * e - n, c[2] * e - t};
                const double y = clamp01(0.2126 * c1[0] + 0.7152 * c1[1] + 0.0722 * c1[2]);
                const double wS = 1 - y;
                const double wM = 4 * y * (1 - y);
                const double wH = y;
                std::array<double, 3> c2;
                for (int i = 0; i < 3; ++i)
                    c2[i] = (c1[i] + wS * sh[i] + wM * mi[i] + wH * hi[i] - 0.5) * k + 0.5;
                const double y2 = 0.2126 * c2[0] + 0.7152 * c2[1] + 0.0722 * c2[2];
                for (int i = 0; i < 3; ++i)
                    *out++ = float(clamp01(y2 + s * (c2[i] - y2)));
                *out++ = 1.0f;
            }
        }
    }
    return cube;
}

} // namespace

namespace GradeBaker {

std::array<double, 3> wheelOffset(double x, double y) {
    const double rho = std::sqrt(x * x + y * y);
    const double a = rho >= 1 ? 0.22 : 0.22 * rho;
    if (!(a > 0))
        return {0, 0, 0};
    const double t = std::atan2(y, x);
    constexpr double third = 2 * std::numbers::pi / 3;
    return {a * std::cos(t), a * std::cos(t - third), a * std::cos(t + third)};
}

double levelOffset(double level) {
    if (level >= -100)
        return 0.2 * std::min(level, 100.0) / 100;
    return -0.2;
}

namespace {

CubeData cachedCube(const ColorGrade &grade) { return cubeCache().find(grade).value_or(nullptr); }

// Another thread may have baked the same grade meanwhile: then that cube is the one kept.
CubeData remember(const ColorGrade &grade, CubeData cube) { return cubeCache().keep(grade, cube); }

} // namespace

CubeData cubeData(const std::optional<ColorGrade> &grade) {
    if (!grade || grade->isNeutral() || grade->off)
        return nullptr;
    if (CubeData cube = cachedCube(*grade))
        return cube;
    // Baked outside the lock so that other threads' lookups don't wait for it.
    const std::optional<QString> file = lookFile(*grade);
    if (!file)
        return remember(*grade, bake(*grade, nullptr));
    // A failure noted at the file's current version is not read again for every bake.
    const auto known = CubeLUT::known(*file);
    const auto table = known ? *known : CubeLUT::cached(*file);
    // A look that could not be read is not remembered in the cube: once the file is fixed, the
    // same grade bakes with it.
    if (!table)
        return bake(*grade, nullptr);
    return remember(*grade, bake(*grade, table));
}

Baked cubeDataWithoutWaiting(const std::optional<ColorGrade> &grade) {
    if (!grade || grade->isNeutral() || grade->off)
        return {};
    if (CubeData cube = cachedCube(*grade))
        return {cube, std::nullopt};
    const std::optional<QString> file = lookFile(*grade);
    if (!file)
        return {remember(*grade, bake(*grade, nullptr)), std::nullopt};
    const auto table = LookFiles::table(*file);
    // Not remembered: once the file is in, the same grade bakes with its look.
    if (!table)
        return {bake(*grade, nullptr), file};
    // Nor when it could not be read: once it is fixed, the next build reads it again.
    if (!*table)
        return {bake(*grade, nullptr), std::nullopt};
    return {remember(*grade, bake(*grade, *table)), std::nullopt};
}

int cacheCount() { return cubeCache().count(); }

void clearCache() { cubeCache().clear(); }

} // namespace GradeBaker
