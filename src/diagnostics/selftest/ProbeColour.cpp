/*
 * Turns colour results into plain numbers for the checks: raw bytes into floats, LUT diagonal
 * reads, a levels curve, baked grade values and film-print errors. An out-of-range index or input,
 * or a missing cube, mostly yields −1.
 */
#include "diagnostics/selftest/ProbeColour.h"

#include "model/BuiltInLook.h"
#include "render/ClipEffects.h"
#include "render/GradeBaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SelfTest {

namespace {

// Red of entry (i, i, i) of a cube `size` points a side stored as RGBA floats.
double diagonalRed(const std::vector<float> &cube, int index, int size) {
    if (index < 0 || index >= size)
        return -1;
    // Entry (i, i, i) lies at i + i·size + i·size², which is index·(size² + size + 1). With size
    // 32 and index 1 that is entry 1057, whose red sits at float 4228.
    const qint64 entry = qint64(index) * (qint64(size) * size + size + 1);
    if (entry * 4 >= qint64(cube.size()))
        return -1;
    return cube[size_t(entry * 4)];
}

} // namespace

std::optional<QList<float>> floats(const std::optional<QByteArray> &data) {
    if (!data)
        return std::nullopt;
    // Any trailing bytes short of a whole float are dropped.
    QList<float> values(data->size() / qsizetype(sizeof(float)));
    std::memcpy(values.data(), data->constData(), size_t(values.size()) * sizeof(float));
    return values;
}

double cubeDiagonal(const QList<float> &cube, int index, int size) {
    if (cube.isEmpty() || size < 1)
        return -1;
    return diagonalRed(std::vector<float>(cube.begin(), cube.end()), index, size);
}

std::optional<bool> hasNeutralGamma(const std::optional<LevelsAdjust> &levels) {
    if (!levels)
        return std::nullopt;
    return levels->gamma() == 1.0;
}

std::optional<bool> isIdentityCube(const std::shared_ptr<const CubeLUT> &cube) {
    if (!cube)
        return std::nullopt;
    const std::array<double, 3> c = cube->sample(0.25, 0.5, 0.75);
    // Sampling at (0.25, 0.5, 0.75) must return the same point, within 1e-6 summed over the three
    // channels.
    return std::abs(c[0] - 0.25) + std::abs(c[1] - 0.5) + std::abs(c[2] - 0.75) < 1e-6;
}

QList<double> colourErrors(const QList<ColourRow> &rows) {
    QList<double> errors;
    for (const ColourRow &row : rows) {
        const RGB got = LookMath::filmPrint(row.input[0], row.input[1], row.input[2]);
        double worst = 0;
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(got[size_t(c)] - row.expected[size_t(c)]));
        errors.append(worst);
    }
    return errors;
}

double levelsCurve(double x) {
    if (!(x >= 0 && x <= 1))
        return -1;
    LevelsAdjust levels;
    levels.on = true;
    levels.black = 64;
    levels.white = 191;
    const CubeData cube = ClipEffects::adjustCube(std::nullopt, levels);
    if (!cube)
        return -1;
    // x picks the diagonal index round(x·31), so x = 0.5 gives 15.5, which rounds to index 16.
    return diagonalRed(*cube, int(std::round(x * 31)), ClipEffects::cubeDimension);
}

double cubeValue(const ColorGrade &grade, int index) {
    if (index < 0 || index >= GradeBaker::cubeDimension)
        return -1;
    const CubeData cube = GradeBaker::cubeData(grade);
    // Without a baked cube the grade counts as identity, giving index/31.
    if (!cube)
        return index / 31.0;
    return diagonalRed(*cube, index, GradeBaker::cubeDimension);
}

bool hasCube(const ColorGrade &grade) { return GradeBaker::cubeData(grade) != nullptr; }

} // namespace SelfTest
