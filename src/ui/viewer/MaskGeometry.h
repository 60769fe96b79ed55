// Where a clip's rectangular mask lies on the viewer's picture and how its handles reshape it:
// the mask follows the clip's scale and offset at the playhead and its own rotation; edge drags
// resize it about its centre (read along its rotated axes) and snap it square within 6 screen
// points; the centre handle moves it. Every change is computed from the mask as the drag found
// it and the drag's total translation, and refused when a divisor is not positive.
#pragma once

#include "model/Clip.h"

#include <QPointF>
#include <QUuid>

#include <functional>
#include <optional>

struct Project;

struct MaskFrame {
    double w = 0; // picture size in points
    double h = 0;
    double scale = 1; // the clip's own transform at the playhead
    double tx = 0;    // its offsets in points
    double ty = 0;

    static MaskFrame of(const Clip &clip, double playhead, double w, double h);
    bool usable() const;
};

namespace MaskGeometry {

// A mask-local offset (a, b) from the mask's centre along its rotated axes, on screen.
QPointF viewPoint(const ClipMask &mask, const MaskFrame &frame, double a, double b);
double halfWidth(const ClipMask &mask, const MaskFrame &frame);
double halfHeight(const ClipMask &mask, const MaskFrame &frame);
// Square on screen within half a point (the clip's scale does not enter).
bool isSquare(const ClipMask &mask, double w, double h);

// (sx, sy): (1, 0) right, (-1, 0) left, (0, 1) bottom, (0, -1) top.
std::optional<ClipMask> resizeEdge(const ClipMask &start, double dx, double dy, int sx, int sy,
                                   const MaskFrame &frame);
std::optional<ClipMask> moveCenter(const ClipMask &start, double dx, double dy,
                                   const MaskFrame &frame);

// Rewrites the clip's mask through `change` when the clip still exists and has a mask.
void editClipMask(Project &project, const QUuid &clipID,
                  const std::function<void(ClipMask &)> &change);

} // namespace MaskGeometry
