// The zoom-move and axis-move graphs' model. Both draw a move's amount over the clip's
// duration between a from level and a target level; the zoom graph on a logarithmic scale
// whose range fits the values (and grows, never shrinks, while shown), the axis graph on a
// fixed linear scale of offsets. Times snap to the project's frames. Pure functions; any thread.
#pragma once

#include "editor/inspector/graphs/GraphFrame.h"
#include "model/ClipTransform.h"

#include <QList>
#include <QPointF>

#include <optional>

// `line` is the target level (the axis graph's end line).
enum class MovePart { p1, p2, p3, p4, startLine, line };

struct MoveHandle {
    MovePart part;
    double time;  // seconds from the clip's start
    double level; // normalised height 0...1
};

// The parts of a move the two graphs share: mode and times.
struct MoveTimes {
    MoveMode mode = MoveMode::zoomIn;
    double p1 = 0;
    double p2 = 0;
    double p3 = 0;
    double p4 = 0;
};

namespace MoveGraphMath {

QString title(MoveMode mode);
QString zoomHelp(MoveMode mode);
QString axisHelp(MoveMode mode);
// "To" when the move ends at its from value, else "From".
QString fieldCaption(MoveMode mode);

QList<MoveHandle> handles(const MoveTimes &move, double fromLevel, double targetLevel);
// Knobs nearest first, then the target level, then the from level.
std::optional<MovePart> hitTest(const MoveTimes &move, double fromLevel, double targetLevel,
                                double duration, QPointF at, double w, double h);
// The time under x on the project's frame grid; none without a frame rate or width.
std::optional<double> timeOfX(double x, double w, double duration, double fps);
// A knob's new time, neighbours kept a frame apart and the ends within 0...duration.
void moveKnob(MoveTimes &move, MovePart part, double t, double duration, double fps);
double knobTime(const MoveTimes &move, MovePart part);

} // namespace MoveGraphMath

// The zoom graph: scales from `from` (1 when absent) to the transform's scale.
struct ZoomValue {
    ZoomMove move;
    double scale = 1;
    friend bool operator==(const ZoomValue &, const ZoomValue &) = default;
};

struct ZoomRange {
    double lo = 1;
    double top = 3;
    friend bool operator==(const ZoomRange &, const ZoomRange &) = default;
};

struct ZoomDrag {
    ZoomValue value;
    double time; // where the viewer shows the dragged point
};

namespace ZoomGraphMath {

// The top a move and scale need by themselves: 3, 5 or 10.
double naturalTop(const ZoomValue &value);
ZoomRange range(const ZoomValue &value, double keptTop);
double levelOf(double scale, ZoomRange range);
QList<MoveHandle> handles(const ZoomValue &value, ZoomRange range);
std::optional<MovePart> hitTest(const ZoomValue &value, ZoomRange range, double duration,
                                QPointF at, double w, double h);
double scaleAt(const ZoomValue &value, ZoomRange range, double t);
// The scale under y: 1 when within 0.04 of it, else hundredths, at least 0.05.
std::optional<double> scaleOfY(double y, double h, ZoomRange range);
std::optional<ZoomDrag> dragged(const ZoomValue &drawn, MovePart part, graphs::DragAxis axis,
                                QPointF at, double w, double h, double duration, double fps,
                                ZoomRange range);
// The largest top kept after a drag ends.
double keptTopAfter(double keptTop, const ZoomValue &drawn, ZoomRange dragBounds);

QString percentText(double scale);
std::optional<ZoomMove> picked(const ZoomMove &move, MoveMode pick, double duration);
std::optional<ZoomMove> typedFrom(const ZoomMove &move, const QString &text);
std::optional<ZoomMove> eased(const ZoomMove &move, bool smooth);

} // namespace ZoomGraphMath

// The axis graph: offsets in frame widths or heights, shown in pixels of the frame.
struct AxisValue {
    AxisMove move;
    double target = 0;
    friend bool operator==(const AxisValue &, const AxisValue &) = default;
};

struct AxisScale {
    double reach = 0.3;   // half the span shown; at least 0.05
    double dimension = 0; // frame pixels along the axis
    double sign = 1;      // -1 flips drawing, reading and text
};

struct AxisDrag {
    AxisValue value;
    double time;
};

namespace AxisGraphMath {

double span(const AxisScale &scale); // R
double levelOf(double offset, const AxisScale &scale);
QList<MoveHandle> handles(const AxisValue &value, const AxisScale &scale);
std::optional<MovePart> hitTest(const AxisValue &value, const AxisScale &scale, double duration,
                                QPointF at, double w, double h);
double offsetAt(const AxisValue &value, double t);
// The offset under y, in whole pixels of the frame, within -R...R.
std::optional<double> offsetOfY(double y, double h, const AxisScale &scale);
std::optional<AxisDrag> dragged(const AxisValue &drawn, MovePart part, graphs::DragAxis axis,
                                QPointF at, double w, double h, double duration, double fps,
                                const AxisScale &scale);

QString pixelText(double offset, const AxisScale &scale);
std::optional<AxisMove> picked(const AxisMove &move, MoveMode pick, double duration);
std::optional<AxisMove> typedFrom(const AxisMove &move, const QString &text,
                                  const AxisScale &scale);
std::optional<AxisMove> eased(const AxisMove &move, bool smooth);

} // namespace AxisGraphMath
