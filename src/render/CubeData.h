// Colour cube data: RGBA floats, red index fastest, then green, then blue; immutable and
// shared between caches, layers and frames.
#pragma once

#include <memory>
#include <vector>

using CubeData = std::shared_ptr<const std::vector<float>>;

// Points per axis of a cube holding `floats` numbers; 0 when it is not a whole cube.
int cubeDimension(const CubeData &cube);
