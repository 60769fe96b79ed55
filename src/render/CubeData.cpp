/*
 * Works out a colour cube's points per axis from its float count, four floats per point.
 */
#include "render/CubeData.h"

#include <cmath>

int cubeDimension(const CubeData &cube) {
    if (!cube || cube->size() % 4 != 0)
        return 0;
    const auto entries = qint64(cube->size() / 4);
    // The rounded cube root is checked by cubing back: 32768 points give 32, 32769 give 0.
    const auto n = qint64(std::llround(std::cbrt(double(entries))));
    return n * n * n == entries ? int(n) : 0;
}
