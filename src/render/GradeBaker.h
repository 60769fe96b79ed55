// A clip's colour grade baked once into a 32³ colour cube, which the compositor applies to
// every frame of the clip. Baked cubes are kept in a process-wide cache under a lock.
#pragma once

#include "model/ColorGrade.h"
#include "render/CubeData.h"

#include <QString>
#include <array>

#include <optional>

namespace GradeBaker {

constexpr int cubeDimension = 32;

// None for an absent, neutral or switched-off grade. Reads the look file on a miss: a call
// for a worker, or for a grade without a file.
CubeData cubeData(const std::optional<ColorGrade> &grade);

struct Baked {
    CubeData cube;
    std::optional<QString> lookReading; // the look file left out while it is being read
};
// As cubeData, but never waits for the look file: while it is being read the rest of the grade
// is baked without it (and not kept).
Baked cubeDataWithoutWaiting(const std::optional<ColorGrade> &grade);
std::array<double, 3> wheelOffset(double x, double y);
double levelOffset(double level);

// For tests.
int cacheCount();
void clearCache();

} // namespace GradeBaker
