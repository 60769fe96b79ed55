// The timeline's geometry as pure functions of a project, its layout and the viewport: clip
// rectangles, the zones of a clip under a point, lanes, caption blocks, snapping, ruler ticks,
// cursors and the overlay positions. The canvas asks these; tests ask them without a widget.
//
// View coordinates: y grows downwards, the top 26 points are the ruler; a time t lies at
// x = t × pps − scrollX and a content y at view y = 26 + y − scrollY.
#pragma once

#include "model/Project.h"
#include "model/Timecode.h"
#include "ui/timeline/TimelineLayout.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>

#include <optional>

struct TimelineViewport {
    double pps = 80;
    double scrollX = 0;
    double scrollY = 0;
    double width = 0;
    double height = 0;

    double x(double t) const { return t * pps - scrollX; }
    double time(double x) const { return (x + scrollX) / pps; }
    double viewY(double contentY) const { return TimelineLayout::rulerHeight + contentY - scrollY; }
    double contentY(double viewY) const { return viewY - TimelineLayout::rulerHeight + scrollY; }
};

enum class TimelineZone { body, left, right, fadeIn, fadeOut, gain, transitionEdge };

struct TimelineHit {
    Clip clip; // for a transition edge: the incoming clip
    TimelineZone zone = TimelineZone::body;
    QRectF rect; // the clip's, or the transition region's
};

struct TimelineLane {
    enum class Kind { track, newVideo, newAudio, none };
    Kind kind = Kind::none;
    std::optional<Track> track;
    qsizetype index = 0;
};

// A transition shown over one lane: the incoming clip's own, or its linked sound's crossfade.
struct TransitionRegion {
    Clip clip; // the incoming picture clip
    QRectF rect;
    double cut = 0;
    bool dip = false;
};

// What the cursor shows over a place of the canvas.
enum class CanvasCursor { arrow, resizeLeftRight, pointingHand, resizeUpDown, scissors };

// The fade handles of a clip's body, one rule for hit testing and drawing: shown on bodies
// wider than 36 points with a fade, each inside the body by at least 6 points.
struct FadeHandles {
    static constexpr double minBodyWidth = 36;
    static constexpr double inset = 6;
    static constexpr double centreDrop = 8; // below the body's top
    static constexpr double hitBand = 17;   // from the clip rectangle's top
    static constexpr double reach = 7;
    std::optional<double> inX;
    std::optional<double> outX;
    double centreY = 0;
};

struct SnapResult {
    double delta = 0;
    double target = 0;
    friend bool operator==(const SnapResult &, const SnapResult &) = default;
};

struct TickStep {
    double step = 1;
    int subdivisions = 4;
    friend bool operator==(const TickStep &, const TickStep &) = default;
};

struct CutHover {
    QUuid id;
    double time = 0;
    friend bool operator==(const CutHover &, const CutHover &) = default;
};

struct Hover {
    QUuid id;
    TimelineZone zone = TimelineZone::body;
    friend bool operator==(const Hover &, const Hover &) = default;
};

namespace TimelineGeometry {

constexpr double rulerHeight = TimelineLayout::rulerHeight;
// Snap reach in points: clip moves, trims and drops; everything else.
constexpr double clipSnapDistance = 8;
constexpr double pointSnapDistance = 6;

std::optional<QRectF> clipRect(const Clip &clip, const TimelineLayout &layout,
                               const TimelineViewport &view);
// The drawn body: 2 points in at top and bottom, up to half a point in at the sides.
QRectF bodyRect(const QRectF &clipRect);
std::optional<FadeHandles> fadeHandles(const Clip &clip, const QRectF &body, double pps);
double trimEdgeWidth(double clipWidth);
// The gain line's place below the top of a body, as a fraction of its height.
double gainLineFraction(double gainDB);
// The zone of a clip under a point inside its rectangle.
TimelineZone zoneAt(const Clip &clip, const QRectF &rect, QPointF point, double pps);
IDSet lockedTrackIDs(const Project &project);

TimelineLane laneAtY(const TimelineLayout &layout, const TimelineViewport &view, double y);
// The last block (in list order) whose rectangle, widened by 2 points, holds the point.
std::optional<CaptionBlock> captionBlockAt(const QList<CaptionBlock> &blocks,
                                           const TimelineLayout &layout,
                                           const TimelineViewport &view, QPointF point);
QRectF captionBlockRect(const CaptionBlock &block, double captionY, const TimelineViewport &view);

// The closest pair within `distance` points; the first on ties; none when snapping is off.
std::optional<SnapResult> snap(const QList<double> &candidates, const QList<double> &targets,
                               double distance, double pps, bool snappingOn);
// Snapping follows the setting, inverted while Ctrl is held.
bool snappingOn(bool setting, bool ctrlHeld);

TickStep tickStep(double pps, double fps);
QString tickLabel(double t, const TickStep &step, double fps, TimeStyle style);

CanvasCursor cursorFor(TimelineZone zone);
// Where the cut tool would split the hit clip for a pointer at time t; none within half a
// frame of the clip's edges.
std::optional<double> cutTime(const Project &project, const Clip &clip, double t, double playhead,
                              double pps, bool snappingOn);

struct HoverState {
    std::optional<Hover> hover;
    std::optional<CutHover> cutHover;
    CanvasCursor cursor = CanvasCursor::arrow;
};
// The pointer state for a point, given what the hit test found there.
HoverState hoverAt(QPointF point, bool cutTool, const std::optional<TimelineHit> &hit,
                   const Project &project, double playhead, const TimelineViewport &view,
                   bool snappingOn);

// Overlay origins on the half-point grid; none when the overlay is out of view.
double halfPointRound(double v);
std::optional<double> playheadOrigin(double x, double width);
std::optional<double> skimLineOrigin(std::optional<double> skimTime, const TimelineViewport &view);

// The clip that the accessibility actions select next to the selection; none at either end.
std::optional<Clip> adjacentClip(const Project &project, const IDSet &selection, bool next);

} // namespace TimelineGeometry
