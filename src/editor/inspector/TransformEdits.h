// What the Transform and title position sections write: the Scale, X and Y rows over every
// clip of the section, the section menus, the zoom and axis graphs' moves carried to each clip
// by its duration, and the title's X and Y. Pure project changes plus the menus, which edit
// through the tab's model (main thread).
#pragma once

#include "editor/EditorModel.h"
#include "editor/inspector/SectionMenu.h"

#include <QList>

#include <optional>

namespace TransformEdits {

enum class Axis { x, y };

// Of the first clip's transform (the identity when absent): how far an offset may go either
// way, and -1 for a zoomed-in picture, whose shown offsets run opposite to the stored ones.
double reach(const ClipTransform &t);
double sign(const ClipTransform &t);
ClipTransform shownTransform(const QList<Clip> &clips);
// The row's value and range in project pixels.
double shownOffset(const ClipTransform &t, Axis axis, double dimension);
std::pair<double, double> offsetRange(const ClipTransform &t, double dimension);

// Each clip's transform (identity when absent) changed, stored absent when the identity.
void setScale(Project &project, const IDSet &ids, double percent);
// `sign` is the shown clip's; each clip clamps with its own scale.
void setOffset(Project &project, const IDSet &ids, Axis axis, double pixels, double sign,
               double dimension);

// The graphs' writes to every clip of `ids` that has that move, rescaled from the duration of
// the clip the graph shows; a reported scale or target is written too.
void applyZoom(Project &project, const IDSet &ids, const ZoomMove &move,
               std::optional<double> scale, double fromDuration);
void applyAxis(Project &project, const IDSet &ids, Axis axis, const AxisMove &move,
               std::optional<double> target, double fromDuration);

SectionMenu transformMenu(EditorModel &model, const QList<Clip> &clips);

// Title position: the shown value in pixels from the centre, and the write.
double titleOffset(const TextStyle &text, Axis axis, double dimension);
void setTitleOffset(Project &project, const QUuid &clip, Axis axis, double pixels,
                    double dimension);
bool isCentred(const TextStyle &text);
SectionMenu titleMenu(EditorModel &model, const Clip &clip);

} // namespace TransformEdits
