// The per-clip picture effects other than the grade: hue/saturation and levels baked into an
// adjust cube, the green or blue screen key cube, the rectangular mask and the drop shadow.
// Cube data and mask bitmaps are kept in three process-wide caches behind one lock.
#pragma once

#include "model/ClipEffects.h"
#include "render/CubeData.h"
#include "render/Image.h"

#include <QImage>
#include <QRect>

#include <array>
#include <optional>

namespace ClipEffects {

constexpr int cubeDimension = 32;
constexpr int keyCubeDimension = 48;

// None when both are absent or neutral.
CubeData adjustCube(const std::optional<HueSaturation> &hueSaturation,
                    const std::optional<LevelsAdjust> &levels);
std::array<double, 3> applyHueSaturation(const HueSaturation &hs, double red, double green,
                                         double blue);
CubeData keyCube(const ChromaKey &key);
Image applyGreenScreen(const ChromaKey &key, const Image &image);

// The image kept inside the mask on a canvas of `size` pixels.
Image applyMask(const ClipMask &mask, const Image &image, QSizeF size);
// The 8-bit grey mask (Format_Grayscale8, exactly width × height, top row first) of a mask
// over the whole-pixel picture rectangle `picture` (canvas, y-up; none: the whole canvas);
// null when none can be made.
QImage maskImage(const ClipMask &mask, const std::optional<QRectF> &picture, double width,
                 double height);

// The image standing on its shadow (straight down, blurred) on a canvas `canvasHeight` high.
// The last few shadows are kept by the coverage that casts them and reused.
Image dropShadow(const Image &image, const TextShadow &shadow, double canvasHeight);

// For tests.
int adjustCacheCount();
int keyCacheCount();
int maskCacheCount();
int shadowCacheCount();
void clearCaches();

} // namespace ClipEffects
