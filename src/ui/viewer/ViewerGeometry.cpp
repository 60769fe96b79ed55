/*
 * Pure functions on sizes, points and project values, with no widgets. Each one guards its inputs:
 * non-positive or non-finite sizes give an empty or absent result, and the apply functions change
 * nothing for a missing clip or a non-finite value. A drag runs in steps: selectedVisualClip picks
 * the clip, moveStart gives the drag's starting offsets and the animated axes it edits,
 * dragOffsets or textPosition turn the pointer translation into new values, and applyOffsets or
 * applyTextPosition write them into a copy of the clip that replaces the project's.
 */
#include "ui/viewer/ViewerGeometry.h"

#include <algorithm>
#include <cmath>

namespace ViewerGeometry {

namespace {

// NaN and infinities fail these tests and count as not positive.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// NaN becomes 0, since std::clamp would pass NaN through unchanged.
double unitClamp(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

} // namespace

bool aspectMatches(QSizeF frame, QSizeF bounds) {
    // The negated form also sends NaN sizes to true, because every comparison with NaN is false.
    if (!(frame.width() > 0 && frame.height() > 0 && bounds.width() > 0 && bounds.height() > 0))
        return true;
    const double ratio = (frame.width() / frame.height()) / (bounds.width() / bounds.height());
    // Example: a 1920 × 1080 frame in 1600 × 900 bounds gives a ratio of 1 and matches; in 1600 ×
    // 1000 it gives 1.111 and does not.
    return std::abs(ratio - 1) < 0.02;
}

QSizeF pictureSize(QSizeF area, double aspect, std::optional<double> zoom, double projectWidth,
                   double devicePixelRatio) {
    if (!positive(aspect))
        return {0, 0};
    const double dpr = positive(devicePixelRatio) ? devicePixelRatio : 2.0;
    // Fit takes the width the area's height allows or the area's width, whichever is less: area
    // 1000 × 500 at aspect 16/9 gives min(888.9, 1000) = 888.9 by 500. Zoom 1 on a 1920-wide
    // project at ratio 2 gives 960 points.
    double w = zoom ? *zoom * projectWidth / dpr : std::min(aspect * area.height(), area.width());
    // A negative or non-finite zoom or project width gives an empty picture.
    if (!std::isfinite(w) || w < 0)
        w = 0;
    return {w, w / aspect};
}

bool scrolls(QSizeF picture, QSizeF area) {
    return !(picture.width() <= area.width() + 0.5 && picture.height() <= area.height() + 0.5);
}

std::optional<Clip> selectedVisualClip(const Project &project, const IDSet &selection) {
    // Ids without a clip and audio clips are skipped; a second visual clip makes the result none
    // at once.
    std::optional<Clip> found;
    for (const QUuid &id : selection) {
        const Clip *clip = project.findClip(id);
        if (!clip || clip->kind == ClipKind::audio)
            continue;
        if (found)
            return std::nullopt;
        found = *clip;
    }
    return found;
}

std::optional<QPointF> textPosition(QPointF start, QPointF translation, QSizeF picture) {
    if (!positive(picture.width()) || !positive(picture.height()))
        return std::nullopt;
    // A translation in points becomes a fraction of the picture: 50 points across a 500-wide
    // picture moves x by 0.1.
    return QPointF(unitClamp(start.x() + translation.x() / picture.width()),
                   unitClamp(start.y() + translation.y() / picture.height()));
}

MoveStart moveStart(const Clip &clip, double playhead) {
    const ClipTransform t = clip.transform.value_or(ClipTransform());
    const double at = playhead - clip.start;
    const bool within = at >= -0.001 && at <= clip.duration + 0.001;
    MoveStart out;
    // An axis edits its move's starting value only when the playhead is within the clip, with
    // 0.001 of slack, and the move has not yet progressed past 0.001.
    out.editX = t.xMove && within && t.xMove->progress(at) <= 0.001;
    out.editY = t.yMove && within && t.yMove->progress(at) <= 0.001;
    const auto [cx, cy] = t.clampedOffsets();
    // Other axes start from the clamped resting offset.
    out.start = QPointF(out.editX ? t.xMove->from : cx, out.editY ? t.yMove->from : cy);
    return out;
}

std::optional<double> animationEndTime(const Clip &clip, double playhead) {
    if (!clip.transform)
        return std::nullopt;
    const ClipTransform &t = *clip.transform;
    const double at = playhead - clip.start;
    const bool inside = at >= 0 && at <= clip.duration;
    // With the playhead inside the clip and the move at 0.999 or more, the end is already shown
    // and no jump is needed.
    auto endOf = [&](const auto &move) -> std::optional<double> {
        if (inside && move.progress(at) >= 0.999)
            return std::nullopt;
        return clip.start + move.peakTime(clip.duration);
    };
    // Only the first present of zoom, xMove and yMove is consulted, in that order.
    if (t.zoom)
        return endOf(*t.zoom);
    if (t.xMove)
        return endOf(*t.xMove);
    if (t.yMove)
        return endOf(*t.yMove);
    return std::nullopt;
}

std::optional<QPointF> dragOffsets(QPointF start, QPointF translation, QSizeF picture,
                                   const ClipTransform &transform, double projectWidth,
                                   double projectHeight) {
    const double w = picture.width();
    const double h = picture.height();
    if (!positive(w) || !positive(h) || !positive(projectWidth) || !positive(projectHeight))
        return std::nullopt;
    double x = start.x() + translation.x() / w;
    double y = start.y() + translation.y() / h;
    // Within 5 points of centre snaps to 0: x 0.004 on a 1000-wide picture is 4 points, so it
    // becomes 0.
    if (std::abs(x) * w < 5)
        x = 0;
    if (std::abs(y) * h < 5)
        y = 0;
    if (transform.isZoomedIn()) {
        // At scale s the offset may go (s - 1) / 2 either way: scale 1.5 allows ±0.25.
        const double limit = (transform.scale - 1) * 0.5;
        x = std::clamp(x, -limit, limit);
        y = std::clamp(y, -limit, limit);
    }
    // Rounds to whole project pixels: x 0.1003 on 1920 wide is 192.576, so it becomes 193 / 1920 =
    // 0.10052.
    x = std::round(x * projectWidth) / projectWidth;
    y = std::round(y * projectHeight) / projectHeight;
    // Rounding cannot repair a non-finite value, so the result is refused here.
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

void applyOffsets(Project &project, const QUuid &clipID, QPointF offsets, bool editX, bool editY) {
    const std::optional<qsizetype> index = project.clipIndex(clipID);
    if (!index || !std::isfinite(offsets.x()) || !std::isfinite(offsets.y()))
        return;
    // The clip is copied, changed and put back with replace.
    Clip clip = project.clips[*index];
    ClipTransform t;
    if (clip.transform)
        t = *clip.transform;
    // Editing an animated axis moves its starting value; otherwise the static offset changes,
    // including when editX is set but there is no xMove.
    if (editX && t.xMove)
        t.xMove->from = offsets.x();
    else
        t.x = offsets.x();
    if (editY && t.yMove)
        t.yMove->from = offsets.y();
    else
        t.y = offsets.y();
    // A transform that changes nothing is stored as none.
    clip.transform = t.isIdentity() ? std::nullopt : std::optional(t);
    project.clips.replace(*index, clip);
}

void applyTextPosition(Project &project, const QUuid &clipID, QPointF position) {
    const std::optional<qsizetype> index = project.clipIndex(clipID);
    if (!index || !std::isfinite(position.x()) || !std::isfinite(position.y()))
        return;
    Clip clip = project.clips[*index];
    clip.text.x = position.x();
    clip.text.y = position.y();
    project.clips.replace(*index, clip);
}

const std::array<ZoomChoice, 5> &zoomChoices() {
    static const std::array<ZoomChoice, 5> choices{
        {{"Fit", std::nullopt}, {"25%", 0.25}, {"50%", 0.5}, {"100%", 1.0}, {"200%", 2.0}}};
    return choices;
}

QString zoomLabel(std::optional<double> zoom) {
    // Compared as optionals, so nullopt matches Fit; a zoom such as 0.75 that is not in the table
    // also gets Fit.
    for (const ZoomChoice &choice : zoomChoices())
        if (choice.zoom == zoom)
            return QString::fromLatin1(choice.label);
    return QStringLiteral("Fit");
}

} // namespace ViewerGeometry
