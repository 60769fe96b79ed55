// Sizes, hover-scrub times and the texts of library items, as pure functions the panel and its
// delegate share and tests read as tables. Logical pixels and seconds.
#pragma once

#include "model/MediaAsset.h"

#include <QString>

namespace LibraryGeometry {

// List rows' thumbnail width for a panel this wide: 64 up to 252, growing to 104.
double thumbWidth(double panelWidth);
// Height of a 16:9 picture this wide, halves rounded away from zero.
int thumbHeight(double width);
// Grid columns at least 88 wide, 8 apart, in this much width; at least one.
int gridColumns(double width);

// Where the pointer scrubs a thumbnail `width` wide over a video `duration` long: the fraction,
// the frame time asked of the store (on a 1/60 grid, so at most 61 per asset) and the time the
// viewer shows.
struct Scrub {
    double x = 0;
    double fraction = 0;
    double frameTime = 0;
    double viewerTime = 0;
    friend bool operator==(const Scrub &, const Scrub &) = default;
};
Scrub scrub(double pointerX, double width, double duration);

} // namespace LibraryGeometry

// "1:15" for a video, "1:15  ·  Audio" for sound, "Photo" for an image.
QString assetDetail(const MediaAsset &asset);
// "name · 1:15 · 1920×1080 · 29.97 fps".
QString assetTooltip(const MediaAsset &asset);
