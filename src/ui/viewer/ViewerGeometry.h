// The viewer's arithmetic, kept apart from its widgets so it can be checked as tables: the
// picture's size and placement, the aspect test of frames, the clip a drag on the picture
// moves, and the offsets or text position such a drag gives. Results that would not be finite
// (a zero-sized picture or frame, a collapsed scale from a foreign document) are refused, so
// nothing that cannot be saved reaches a project.
#pragma once

#include "model/Project.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

namespace ViewerGeometry {

// A frame of `frame` pixels fits bounds of `bounds` points when their aspect ratios differ by
// less than 2 %; an empty size on either side accepts anything.
bool aspectMatches(QSizeF frame, QSizeF bounds);

// The picture's size in the area: fit (no zoom) or `zoom` project pixels per device pixel.
QSizeF pictureSize(QSizeF area, double aspect, std::optional<double> zoom, double projectWidth,
                   double devicePixelRatio);
// The picture no longer fits (half a point of slack) and goes into a scroll area.
bool scrolls(QSizeF picture, QSizeF area);

// The one selected clip that is not sound; none for no selection or several.
std::optional<Clip> selectedVisualClip(const Project &project, const IDSet &selection);

// A text clip's new position after a drag, each axis clamped to 0...1.
std::optional<QPointF> textPosition(QPointF start, QPointF translation, QSizeF picture);

// Where a drag of a transformable clip starts: the animated move's start value on an axis
// whose move begins right at the playhead, else the clamped resting offset.
struct MoveStart {
    QPointF start;
    bool editX = false;
    bool editY = false;
};
MoveStart moveStart(const Clip &clip, double playhead);
// The playhead that shows the end of the clip's animation, when the drag edits the end state
// and the playhead is not there yet.
std::optional<double> animationEndTime(const Clip &clip, double playhead);

// The offsets a drag gives: start + translation over the picture, snapped to the centre within
// 5 points, kept covering the frame when zoomed in, on whole project pixels.
std::optional<QPointF> dragOffsets(QPointF start, QPointF translation, QSizeF picture,
                                   const ClipTransform &transform, double projectWidth,
                                   double projectHeight);

// The live-edit changes; a clip that is gone (or lost what is edited) is left alone.
void applyOffsets(Project &project, const QUuid &clipID, QPointF offsets, bool editX, bool editY);
void applyTextPosition(Project &project, const QUuid &clipID, QPointF position);

struct ZoomChoice {
    const char *label;
    std::optional<double> zoom;
};
const std::array<ZoomChoice, 5> &zoomChoices();
// The label of the current zoom; "Fit" for a zoom not in the table.
QString zoomLabel(std::optional<double> zoom);

} // namespace ViewerGeometry
