/*
 * Computes where a clip's rectangular mask sits on screen and how handle drags reshape it.
 * MaskFrame::of reads the clip's transform at the playhead into a scale and point offsets. usable
 * rejects non-finite or non-positive sizes and scales at or below 1e-6, and the drag functions
 * return nothing for such frames. viewPoint maps mask-local offsets through the mask's centre and
 * rotation and the clip's scale and offset. editClipMask writes a result back by replacing a copy
 * of the clip.
 */
#include "ui/viewer/MaskGeometry.h"

#include "model/Project.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

bool maskPositive(double v) { return std::isfinite(v) && v > 0; }

// Scales below this collapse the picture; dividing by them gives nothing usable.
constexpr double minimumScale = 1e-6;

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

} // namespace

// With no transform, the frame keeps scale 1 and zero offsets. The transform is resolved at the
// clip-local time playhead − start; if nothing resolves, a default ClipTransform is used. Offsets
// are fractions of the picture: x 0.1 on a 1920-wide picture gives 192 points.
MaskFrame MaskFrame::of(const Clip &clip, double playhead, double w, double h) {
    MaskFrame frame{w, h};
    if (clip.transform) {
        const ClipTransform r =
            clip.transform->resolved(playhead - clip.start).value_or(ClipTransform());
        frame.scale = r.scale;
        frame.tx = r.x * w;
        frame.ty = r.y * h;
    }
    return frame;
}

bool MaskFrame::usable() const {
    return maskPositive(w) && maskPositive(h) && std::isfinite(scale) && scale > minimumScale &&
           std::isfinite(tx) && std::isfinite(ty);
}

namespace MaskGeometry {

QPointF viewPoint(const ClipMask &mask, const MaskFrame &frame, double a, double b) {
    const double s = frame.scale;
    const double theta = radians(mask.rotation);
    // The mask centre is scaled about the picture centre, then shifted. Example: w 1000, mask.x
    // 0.7, s 0.5, tx 0 gives 500 + 0.5 × 200 = 600.
    const double cx = frame.w / 2 + s * (mask.x * frame.w - frame.w / 2) + frame.tx;
    const double cy = frame.h / 2 + s * (mask.y * frame.h - frame.h / 2) + frame.ty;
    return {cx + s * (a * std::cos(theta) - b * std::sin(theta)),
            cy + s * (a * std::sin(theta) + b * std::cos(theta))};
}

double halfWidth(const ClipMask &mask, const MaskFrame &frame) { return mask.width * frame.w / 2; }

double halfHeight(const ClipMask &mask, const MaskFrame &frame) {
    return mask.height * frame.h / 2;
}

// Example: a 1600 × 900 picture with width 0.5625 and height 1 gives 900 against 900, so the mask
// is square.
bool isSquare(const ClipMask &mask, double w, double h) {
    return std::abs(mask.width * w - mask.height * h) < 0.5;
}

std::optional<ClipMask> resizeEdge(const ClipMask &start, double dx, double dy, int sx, int sy,
                                   const MaskFrame &frame) {
    if (!frame.usable() || !std::isfinite(dx) || !std::isfinite(dy))
        return std::nullopt;
    const double s = frame.scale;
    const double w = frame.w;
    const double h = frame.h;
    const double theta = radians(start.rotation);
    // The drag is rotated back into the mask's axes and divided by the clip scale, so lx and ly
    // are picture points along the mask's width and height.
    const double lx = (dx * std::cos(theta) + dy * std::sin(theta)) / s;
    const double ly = (dy * std::cos(theta) - dx * std::sin(theta)) / s;
    ClipMask out = start;
    if (sx != 0) {
        // The resize is about the centre, so the width grows by twice the edge's travel, and sx
        // flips the sign for the left edge. Example: w 1000, s 1, a 50-point drag right adds 0.1.
        // The result is clamped to 0.02–2.
        double width = std::clamp(start.width + sx * 2 * lx / w, 0.02, 2.0);
        const double square = start.height * h / w;
        // The width snaps to the value that makes the mask square once the on-screen difference is
        // under 6 points.
        if (s * w * std::abs(width - square) < 6)
            width = square;
        out.width = width;
    }
    if (sy != 0) {
        double height = std::clamp(start.height + sy * 2 * ly / h, 0.02, 2.0);
        const double square = start.width * w / h;
        if (s * h * std::abs(height - square) < 6)
            height = square;
        out.height = height;
    }
    if (!std::isfinite(out.width) || !std::isfinite(out.height))
        return std::nullopt;
    return out;
}

std::optional<ClipMask> moveCenter(const ClipMask &start, double dx, double dy,
                                   const MaskFrame &frame) {
    if (!frame.usable())
        return std::nullopt;
    ClipMask out = start;
    // Dividing by the picture's on-screen size turns points into the mask's fractional
    // coordinates.
    out.x = start.x + dx / (frame.scale * frame.w);
    out.y = start.y + dy / (frame.scale * frame.h);
    if (!std::isfinite(out.x) || !std::isfinite(out.y))
        return std::nullopt;
    return out;
}

void editClipMask(Project &project, const QUuid &clipID,
                  const std::function<void(ClipMask &)> &change) {
    const std::optional<qsizetype> index = project.clipIndex(clipID);
    if (!index || !project.clips[*index].mask)
        return;
    // A missing clip or maskless clip was returned above. The edit copies the clip, changes the
    // copy's mask and puts the copy back at the same index.
    Clip clip = project.clips[*index];
    change(*clip.mask);
    project.clips.replace(*index, clip);
}

} // namespace MaskGeometry
