// The speed-ramp graph's model: a clip's ramp as positions over its source span and speeds,
// the logarithmic 10%...1000% scale, the handles and their hit test, and the shapes that a
// drag, a mode pick or a typed starting speed make. Pure functions; any thread.
#pragma once

#include "editor/inspector/graphs/GraphFrame.h"

#include <QList>
#include <QPointF>

#include <optional>

struct Clip;

// Positions are fractions 0...1 of the clip's source span; speeds are rates, 1 = normal.
struct RampShape {
    double mid = 1; // the clip's speed, between the ramps
    double p1 = 0;  // in-ramp start
    double p2 = 0;  // in-ramp end
    double p3 = 1;  // out-ramp start
    double p4 = 1;  // out-ramp end
    double start = 1;
    double end = 1;

    bool hasIn() const { return p2 - p1 > 0.001; }
    bool hasOut() const { return p4 - p3 > 0.001; }
    bool isFinite() const;
    friend bool operator==(const RampShape &, const RampShape &) = default;
};

enum class RampMode { rampIn, inOut };
enum class RampPart { inStart, inEnd, outStart, outEnd, line, startLine, endLine };

struct RampHandle {
    RampPart part;
    double position;
    double speed;
};

// What a drag step sends: the shape and, for a horizontal drag, the dragged point's position.
struct RampDrag {
    RampShape shape;
    std::optional<double> position;
};

namespace SpeedRampMath {

RampShape shapeOf(const Clip &clip);
// In/Out unless the shape is an in-ramp alone.
RampMode modeOf(const RampShape &shape);
QString title(RampMode mode);
QString help(RampMode mode);

// 0 at 10% and below, 0.5 at 100%, 1 at 1000% and above.
double levelOf(double speed);
QList<RampHandle> handles(const RampShape &shape, RampMode mode);
std::optional<RampPart> hitTest(const RampShape &shape, RampMode mode, QPointF at, double w,
                                double h);
// The curve playback follows: a log-space smoothstep over each section.
double speedAt(const RampShape &shape, double f);
// The speed under y: 10% below the area, 1000% above, exactly 1 within about 94%...106%.
std::optional<double> speedOfY(double y, double h);
// None when the event carries nothing (an area without size) or would store a non-number.
std::optional<RampDrag> dragged(const RampShape &drawn, RampPart part, graphs::DragAxis axis,
                                QPointF at, double w, double h);
// The level a part's value label shows, and the label's centre.
double labelSpeed(const RampShape &shape, RampPart part);
QPointF labelCentre(const RampShape &shape, RampPart part, double w, double h);
QString percentText(double speed);

// The shape a mode pick sends; none when the mode is the current one.
std::optional<RampShape> picked(const RampShape &shown, RampMode pick);
// The shape a typed starting speed ("50%", "50", " 50 ") sends; none for unreadable text.
std::optional<RampShape> typedFrom(const RampShape &shown, const QString &text);

} // namespace SpeedRampMath
