/*
 * Describes timed zoom and pan moves for a clip's transform and resolves the transform at a given
 * time. Each ZoomMove and AxisMove has a mode and four times, p1 to p4, in seconds from the clip
 * start: progress rises from p1 to p2 and falls from p3 to p4. Both move types share the templated
 * helpers here for progress, ordering and clamping, shifting, rescaling and JSON. Clip::trimStart
 * and Clip::trimEnd call shift and clamp on them. ClipTransform::resolved blends the static scale
 * and offsets with whichever moves exist, then keeps the offsets within the pan limit of the scale
 * in effect at that moment.
 */
#include "ClipTransform.h"

#include "ClipEffects.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

// The stored strings "in", "inOut" and "out" differ from the enum names. moveModeFromRaw must use
// the same three.
QString rawValue(MoveMode mode) {
    switch (mode) {
    case MoveMode::zoomIn:
        return u"in"_s;
    case MoveMode::inOut:
        return u"inOut"_s;
    case MoveMode::zoomOut:
        return u"out"_s;
    }
    return u"in"_s;
}

std::optional<MoveMode> moveModeFromRaw(const QString &raw) {
    if (raw == "in"_L1)
        return MoveMode::zoomIn;
    if (raw == "inOut"_L1)
        return MoveMode::inOut;
    if (raw == "out"_L1)
        return MoveMode::zoomOut;
    return std::nullopt;
}

namespace {

struct Points {
    double p1, p2, p3, p4;
};

// The ramp length `r` is a quarter of the duration, held between 0.5 and 2, then capped at half
// the duration. For example, with d = 4 and r = 1, zoomIn gives {0,1,4,4}, inOut {0,1,3,4} and
// zoomOut {0,0,3,4}. With d = 0.6, r = 0.3.
Points defaultPoints(MoveMode mode, double d) {
    double r = clamped(d * 0.25, 0.5, 2.0);
    r = std::min(r, d * 0.5);
    return {0, mode == MoveMode::zoomOut ? 0 : r, mode == MoveMode::zoomIn ? d : d - r, d};
}

// A span of a microsecond or less, or NaN, becomes a step that is 1 from `a` onward. When `smooth`
// is set, the linear fraction is reshaped with the same smoothstep as the S-curve fade.
double ramp(double t, double a, double b, bool smooth) {
    const double span = b - a;
    if (!(span > 0.000001))
        return t >= a ? 1 : 0;
    double u = clamped((t - a) / span, 0.0, 1.0);
    if (smooth)
        u = u * u * (3 - 2 * u);
    return u;
}

template <class Move> double progressOf(const Move &m, double t) {
    switch (m.mode) {
    case MoveMode::zoomIn:
        return ramp(t, m.p1, m.p2, m.smooth);
    case MoveMode::inOut:
        if (t < m.p3)
            return ramp(t, m.p1, m.p2, m.smooth);
        return 1 - ramp(t, m.p3, m.p4, m.smooth);
    case MoveMode::zoomOut:
        return 1 - ramp(t, m.p3, m.p4, m.smooth);
    }
    return 0;
}

// The time the move sits at full extent: p2 for zoomIn and inOut, just before p3 for zoomOut. It
// is kept between 0 and one millisecond before the clip's end.
template <class Move> double peakTimeOf(const Move &m, double duration) {
    const double e = std::max(duration - 0.001, 0.0);
    if (m.mode == MoveMode::zoomOut)
        return std::min(e, std::max(m.p3 - 0.001, 0.0));
    return std::min(e, std::max(m.p2, 0.0));
}

// Restores the order 0 ≤ p1 ≤ p2 ≤ p3 ≤ p4 ≤ d, each point clamped into 0 to d and then raised to
// at least its predecessor.
template <class Move> void clampPoints(Move &m, double d) {
    m.p1 = clamped(m.p1, 0.0, d);
    m.p2 = std::max(m.p1, clamped(m.p2, 0.0, d));
    m.p3 = std::max(m.p2, clamped(m.p3, 0.0, d));
    m.p4 = std::max(m.p3, clamped(m.p4, 0.0, d));
}

// For example, {0,1,3,4} shifted by 1 with clampTo 3 becomes {-1,0,2,3}, then {0,0,2,3}.
template <class Move> void shiftPoints(Move &m, double by, double clampTo) {
    m.p1 -= by;
    m.p2 -= by;
    m.p3 -= by;
    m.p4 -= by;
    clampPoints(m, clampTo);
}

// Scales every point by to/from, so the move keeps its proportions. For example, from 4 to 2 turns
// {0,1,3,4} into {0,0.5,1.5,2}. A non-positive or NaN `from`, or an unchanged length within 1e-9,
// returns the move untouched.
template <class Move> Move rescaledMove(Move m, double from, double to) {
    if (!(from > 0 && std::abs(from - to) > 0.000000001))
        return m;
    const double f = to / from;
    m.p1 *= f;
    m.p2 *= f;
    m.p3 *= f;
    m.p4 *= f;
    clampPoints(m, to);
    return m;
}

// Reads the keys both move types share. Each caller reads `from` itself, because it is optional
// for a zoom but required for an axis move.
template <class Move> void readPoints(Move &m, const json::Reader &in) {
    m.mode = in.enumeration("mode"_L1, moveModeFromRaw);
    m.p1 = in.number("p1"_L1);
    m.p2 = in.number("p2"_L1);
    m.p3 = in.number("p3"_L1);
    m.p4 = in.number("p4"_L1);
    m.smooth = in.boolean("smooth"_L1);
}

template <class Move> void writePoints(const Move &m, json::Writer &out) {
    out.number("p1"_L1, m.p1);
    out.number("p2"_L1, m.p2);
    out.number("p3"_L1, m.p3);
    out.number("p4"_L1, m.p4);
    out.boolean("smooth"_L1, m.smooth);
}

} // namespace

ZoomMove ZoomMove::make(MoveMode mode, double duration) {
    const Points p = defaultPoints(mode, duration);
    ZoomMove m;
    m.mode = mode;
    m.p1 = p.p1;
    m.p2 = p.p2;
    m.p3 = p.p3;
    m.p4 = p.p4;
    return m;
}

double ZoomMove::progress(double t) const { return progressOf(*this, t); }
double ZoomMove::peakTime(double duration) const { return peakTimeOf(*this, duration); }
void ZoomMove::clamp(double duration) { clampPoints(*this, duration); }
void ZoomMove::shift(double by, double clampTo) { shiftPoints(*this, by, clampTo); }
ZoomMove ZoomMove::rescaled(double from, double to) const { return rescaledMove(*this, from, to); }

ZoomMove ZoomMove::fromJson(const json::Reader &in) {
    ZoomMove m;
    readPoints(m, in);
    m.from = in.optNumber("from"_L1);
    return m;
}

QJsonObject ZoomMove::toJson() const {
    json::Writer out;
    out.string("mode"_L1, rawValue(mode));
    out.optNumber("from"_L1, from);
    writePoints(*this, out);
    return out.result();
}

AxisMove AxisMove::make(MoveMode mode, double from, double duration) {
    const Points p = defaultPoints(mode, duration);
    AxisMove m;
    m.mode = mode;
    m.from = from;
    m.p1 = p.p1;
    m.p2 = p.p2;
    m.p3 = p.p3;
    m.p4 = p.p4;
    return m;
}

double AxisMove::progress(double t) const { return progressOf(*this, t); }
double AxisMove::peakTime(double duration) const { return peakTimeOf(*this, duration); }

// The time the axis move sits at its `from` offset: p1 for zoomIn and inOut, p4 for zoomOut. It is
// bounded like peakTime.
double AxisMove::restTime(double duration) const {
    const double q = mode == MoveMode::zoomOut ? p4 : p1;
    return std::min(std::max(duration - 0.001, 0.0), std::max(q, 0.0));
}

void AxisMove::clamp(double duration) { clampPoints(*this, duration); }
void AxisMove::shift(double by, double clampTo) { shiftPoints(*this, by, clampTo); }
AxisMove AxisMove::rescaled(double from, double to) const { return rescaledMove(*this, from, to); }

AxisMove AxisMove::fromJson(const json::Reader &in) {
    AxisMove m;
    readPoints(m, in);
    m.from = in.number("from"_L1);
    return m;
}

QJsonObject AxisMove::toJson() const {
    json::Writer out;
    out.string("mode"_L1, rawValue(mode));
    out.number("from"_L1, from);
    writePoints(*this, out);
    return out.result();
}

// At a scale of 1.001 or less, or NaN, offsets are not limited. Above that, each offset stays
// within ±(scale − 1)/2; scale 1.5 allows ±0.25.
static double clampToPanLimit(double offset, double scale) {
    if (!(scale > 1.001))
        return offset;
    const double limit = (scale - 1) / 2;
    return clamped(offset, -limit, limit);
}

double ClipTransform::clampOffset(double offset) const { return clampToPanLimit(offset, scale); }

std::pair<double, double> ClipTransform::clampedOffsets() const {
    return {clampOffset(x), clampOffset(y)};
}

// Leaves the offsets as they are unless isZoomedIn holds. Otherwise it clamps the static offsets
// and the pan moves' starting offsets alike.
void ClipTransform::clampOffsets() {
    if (!isZoomedIn())
        return;
    x = clampOffset(x);
    y = clampOffset(y);
    if (xMove)
        xMove->from = clampOffset(xMove->from);
    if (yMove)
        yMove->from = clampOffset(yMove->from);
}

// For example, zoomed in at scale 2 the limit is 0.5, and at scale 0.5 it is 0.75.
double ClipTransform::offsetLimit() const {
    if (isZoomedIn())
        return std::max((scale - 1) / 2, 0.0);
    return (scale + 1) / 2;
}

std::optional<ClipTransform> ClipTransform::resolved(double t) const {
    ClipTransform r;
    if (!zoom && !xMove && !yMove) {
        r.scale = scale;
        r.x = clampOffset(x);
        r.y = clampOffset(y);
    } else {
        // The scale runs from the zoom's fromScale to the target `scale` as the zoom progresses.
        const double p = zoom ? zoom->progress(t) : 1.0;
        const double f = zoom ? zoom->fromScale() : scale;
        const double current = zoom ? f + p * (scale - f) : scale;
        const double targetX = clampOffset(x);
        const double targetY = clampOffset(y);
        double k = 1;
        // Axes without their own move follow the zoom by factor `k`. When both scales exceed
        // 1.001, the target offset is scaled by how much of the extra zoom has arrived. For
        // example, fromScale 1.5, scale 2 and p = 0.5 give current 1.75 and k = 0.75, so x = 0.4
        // becomes 0.3. Otherwise `k` is the raw zoom progress.
        if (zoom)
            k = scale > 1.001 && f > 1.001 ? (current - 1) / (scale - 1) : p;
        r.x = xMove ? xMove->from + (targetX - xMove->from) * xMove->progress(t) : targetX * k;
        r.y = yMove ? yMove->from + (targetY - yMove->from) * yMove->progress(t) : targetY * k;
        // A pan move can reach offsets the current scale cannot cover, so the result is clamped to
        // this instant's pan limit.
        r.x = clampToPanLimit(r.x, current);
        r.y = clampToPanLimit(r.y, current);
        r.scale = current;
    }
    // Gives no transform when the result is the identity, whether or not any moves exist.
    if (r.isIdentity())
        return std::nullopt;
    return r;
}

ClipTransform ClipTransform::fromJson(const json::Reader &in) {
    ClipTransform c;
    c.scale = in.number("scale"_L1);
    c.x = in.number("x"_L1);
    c.y = in.number("y"_L1);
    // Each move is read only when its object is present, so an absent key leaves that move empty.
    if (auto o = in.optObject("zoom"_L1))
        c.zoom = ZoomMove::fromJson(*o);
    if (auto o = in.optObject("xMove"_L1))
        c.xMove = AxisMove::fromJson(*o);
    if (auto o = in.optObject("yMove"_L1))
        c.yMove = AxisMove::fromJson(*o);
    return c;
}

QJsonObject ClipTransform::toJson() const {
    json::Writer out;
    out.number("scale"_L1, scale);
    out.number("x"_L1, x);
    out.number("y"_L1, y);
    if (zoom)
        out.value("zoom"_L1, zoom->toJson());
    if (xMove)
        out.value("xMove"_L1, xMove->toJson());
    if (yMove)
        out.value("yMove"_L1, yMove->toJson());
    return out.result();
}
