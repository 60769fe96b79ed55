// Shared helpers of the render tests: pixels read back in canvas coordinates and compared
// with a tolerance.
#pragma once

#include "render/Image.h"

#include <gtest/gtest.h>

#include <cmath>

inline ::testing::AssertionResult pixelNear(const Image &image, int x, int y, const Pixel &want,
                                            float tolerance = 1.0f / 255) {
    const Pixel got = image.pixel(x, y);
    for (int c = 0; c < 4; ++c) {
        if (!(std::fabs(got[c] - want[c]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is (" << got[0] << ", " << got[1] << ", "
                   << got[2] << ", " << got[3] << "), want (" << want[0] << ", " << want[1] << ", "
                   << want[2] << ", " << want[3] << ")";
    }
    return ::testing::AssertionSuccess();
}
