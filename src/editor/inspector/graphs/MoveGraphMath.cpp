/*
 * Lays zoom and axis moves out on the shared graph and turns pointer drags, menu picks and typed
 * values into edited moves. MoveGraphMath works on the four times p1 … p4 common to both: which
 * knobs a mode shows, hit testing and frame-snapped knob moves. ZoomGraphMath places scales on a
 * log axis between a range's lo and top, and AxisGraphMath places offsets linearly within ±span,
 * with the sign deciding which way is up. Each dragged function starts from the drawn value and
 * returns the edited value together with a time for the viewer, or none for unusable input. The
 * picked, typedFrom and eased functions return none when nothing would change, so only real
 * changes come back.
 */
#include "MoveGraphMath.h"

#include <algorithm>
#include <cmath>

namespace {

using graphs::DragAxis;

// Only the two level lines are not knobs, so any other part counts as one of p1 … p4.
bool isKnob(MovePart part) { return part != MovePart::startLine && part != MovePart::line; }

// A level as a height, NaN counting as the bottom.
double finiteLevel(double v) { return std::isfinite(v) ? v : 0; }

// timesOf copies the mode with the times, but setTimes below writes back only the four times, so a
// drag never changes the mode.
template <class Move> MoveTimes timesOf(const Move &m) { return {m.mode, m.p1, m.p2, m.p3, m.p4}; }

template <class Move> void setTimes(Move &m, const MoveTimes &t) {
    m.p1 = t.p1;
    m.p2 = t.p2;
    m.p3 = t.p3;
    m.p4 = t.p4;
}

template <class Move> bool isFiniteMove(const Move &m) {
    return std::isfinite(m.p1) && std::isfinite(m.p2) && std::isfinite(m.p3) && std::isfinite(m.p4);
}

// Where the viewer shows a dragged part: the knob's time, or the time the move sits at the
// dragged level.
double zoomTimeOf(const ZoomMove &m, MovePart part, double duration) {
    // The start line's time is where the move rests at its start level, p4 when zooming out and p1
    // otherwise, clamped to 0 … duration − 0.001.
    if (part == MovePart::startLine) {
        const double p = m.mode == MoveMode::zoomOut ? m.p4 : m.p1;
        return std::min(std::max(duration - 0.001, 0.0), std::max(p, 0.0));
    }
    // The target line's time is p3 when zooming out and p2 otherwise.
    if (part == MovePart::line)
        return m.mode == MoveMode::zoomOut ? m.p3 : m.p2;
    return MoveGraphMath::knobTime(timesOf(m), part);
}

} // namespace

namespace MoveGraphMath {

QString title(MoveMode mode) {
    switch (mode) {
    case MoveMode::zoomIn:
        return QStringLiteral("In");
    case MoveMode::inOut:
        return QStringLiteral("In/Out");
    case MoveMode::zoomOut:
        return QStringLiteral("Out");
    }
    // Reached only for a value outside the enum; the same holds for the two help texts below.
    return {};
}

QString zoomHelp(MoveMode mode) {
    switch (mode) {
    case MoveMode::zoomIn:
        return QStringLiteral("Zoom in");
    case MoveMode::inOut:
        return QStringLiteral("Zoom in, hold, and back out");
    case MoveMode::zoomOut:
        return QStringLiteral("Zoom out");
    }
    return {};
}

QString axisHelp(MoveMode mode) {
    switch (mode) {
    case MoveMode::zoomIn:
        return QStringLiteral("Move from start to target");
    case MoveMode::inOut:
        return QStringLiteral("Move to target, hold, and back");
    case MoveMode::zoomOut:
        return QStringLiteral("Move from target back to start");
    }
    return {};
}

QString fieldCaption(MoveMode mode) {
    return mode == MoveMode::zoomOut ? QStringLiteral("To") : QStringLiteral("From");
}

// Zoom in shows p1 and p2, zoom out shows p3 and p4, and In/Out shows all four; p1 and p4 always
// sit on the start level and p2 and p3 on the target level.
QList<MoveHandle> handles(const MoveTimes &m, double fromLevel, double targetLevel) {
    QList<MoveHandle> list;
    if (m.mode != MoveMode::zoomOut) {
        list.append({MovePart::p1, m.p1, fromLevel});
        list.append({MovePart::p2, m.p2, targetLevel});
    }
    if (m.mode != MoveMode::zoomIn) {
        list.append({MovePart::p3, m.p3, targetLevel});
        list.append({MovePart::p4, m.p4, fromLevel});
    }
    return list;
}

// The nearest knob within knobRadius wins, and an exact tie keeps the earlier knob in handle
// order. Lines are tested only when no knob is hit, and the duration is floored at 1e-6 so
// positions never divide by zero.
std::optional<MovePart> hitTest(const MoveTimes &m, double fromLevel, double targetLevel,
                                double duration, QPointF at, double w, double h) {
    const double d = std::max(duration, 1e-6);
    const double x = at.x();
    const double y = at.y();
    std::optional<MovePart> best;
    double bestDistance = 0;
    for (const MoveHandle &handle : handles(m, fromLevel, targetLevel)) {
        const double distance = std::hypot(x - graphs::knobX(handle.time / d, w),
                                           y - graphs::yOfLevel(handle.level, h));
        if (distance < graphs::knobRadius && (!best || distance < bestDistance)) {
            best = handle.part;
            bestDistance = distance;
        }
    }
    if (best)
        return best;
    // A line is hit strictly between its two ends' knob positions and within lineReach of its
    // level.
    auto over = [&](double a, double b, double level) {
        return graphs::knobX(a / d, w) < x && x < graphs::knobX(b / d, w) &&
               std::abs(y - graphs::yOfLevel(level, h)) < graphs::lineReach;
    };
    // Each mode's target line spans its hold, and its start line spans the time before p1 or after
    // p4; In/Out has a start line at both ends.
    switch (m.mode) {
    case MoveMode::zoomIn:
        if (over(m.p2, d, targetLevel))
            return MovePart::line;
        if (over(0, m.p1, fromLevel))
            return MovePart::startLine;
        break;
    case MoveMode::inOut:
        if (over(m.p2, m.p3, targetLevel))
            return MovePart::line;
        if (over(0, m.p1, fromLevel) || over(m.p4, d, fromLevel))
            return MovePart::startLine;
        break;
    case MoveMode::zoomOut:
        if (over(0, m.p3, targetLevel))
            return MovePart::line;
        if (over(m.p4, d, fromLevel))
            return MovePart::startLine;
        break;
    }
    return std::nullopt;
}

// The time is snapped to the frame grid: at 30 fps over 2 s, position 0.51 gives round(30.6) / 30
// ≈ 1.033 s.
std::optional<double> timeOfX(double x, double w, double duration, double fps) {
    const std::optional<double> f = graphs::positionOfX(x, w);
    if (!f || !(fps > 0) || !std::isfinite(fps))
        return std::nullopt;
    const double d = std::max(duration, 1e-6);
    return std::round(fps * d * *f) / fps;
}

void moveKnob(MoveTimes &m, MovePart part, double t, double duration, double fps) {
    const double d = std::max(duration, 1e-6);
    const double frame = 1 / fps;
    switch (part) {
    case MovePart::p1:
        m.p1 = std::min(m.p2 - frame, t);
        break;
    case MovePart::p2:
        m.p2 = std::min(m.mode == MoveMode::inOut ? m.p3 : d, std::max(m.p1 + frame, t));
        break;
    case MovePart::p3:
        m.p3 = std::max(m.mode == MoveMode::inOut ? m.p2 : 0.0, std::min(m.p4 - frame, t));
        break;
    case MovePart::p4:
        m.p4 = std::max(m.p3 + frame, t);
        break;
    default:
        break;
    }
    m.p1 = std::max(m.p1, 0.0);
    m.p4 = std::min(m.p4, d);
}

double knobTime(const MoveTimes &m, MovePart part) {
    switch (part) {
    case MovePart::p1:
        return m.p1;
    case MovePart::p2:
        return m.p2;
    case MovePart::p3:
        return m.p3;
    default:
        return m.p4;
    }
}

} // namespace MoveGraphMath

namespace ZoomGraphMath {

// The top steps up with the larger of the start scale and target scale: 2.5 gives 3, 4 gives 5,
// and anything from 4.85 up gives ClipTransform::maxScale.
double naturalTop(const ZoomValue &value) {
    const double hi = std::max(value.move.fromScale(), value.scale);
    if (hi < 2.91)
        return 3;
    if (hi < 4.85)
        return 5;
    return ClipTransform::maxScale;
}

// lo is 1 unless the smallest of the start scale, target scale and 1 falls below 0.99; then it is
// 85% of that smallest scale, floored at minScale. A non-finite keptTop is ignored, so the top
// never falls below the natural top or below lo.
ZoomRange range(const ZoomValue &value, double keptTop) {
    const double m = std::min({value.move.fromScale(), value.scale, 1.0});
    ZoomRange r;
    r.lo = m < 0.99 ? std::max(ClipTransform::minScale, 0.85 * m) : 1;
    if (!std::isfinite(r.lo))
        r.lo = 1;
    r.top = std::max(naturalTop(value), std::isfinite(keptTop) ? keptTop : 0);
    r.top = std::max(r.top, r.lo);
    return r;
}

// The scale is clamped into the range and placed by its logarithm: with lo 1 and top 3, 1.732 sits
// at level 0.5.
double levelOf(double scale, ZoomRange r) {
    const double s = std::min(std::max(scale, r.lo), r.top);
    return finiteLevel((std::log(s) - std::log(r.lo)) /
                       std::max(std::log(r.top) - std::log(r.lo), 1e-6));
}

QList<MoveHandle> handles(const ZoomValue &value, ZoomRange r) {
    return MoveGraphMath::handles(timesOf(value.move), levelOf(value.move.fromScale(), r),
                                  levelOf(value.scale, r));
}

std::optional<MovePart> hitTest(const ZoomValue &value, ZoomRange r, double duration, QPointF at,
                                double w, double h) {
    return MoveGraphMath::hitTest(timesOf(value.move), levelOf(value.move.fromScale(), r),
                                  levelOf(value.scale, r), duration, at, w, h);
}

// The scale runs geometrically between the start scale and the target scale: from 1 to 4 it is 2
// halfway through the progress. Both ends are floored at 0.001 so their logarithms stay finite,
// and the result is kept at or above lo.
double scaleAt(const ZoomValue &value, ZoomRange r, double t) {
    const double a = std::max(value.move.fromScale(), 0.001);
    const double b = std::max(value.scale, 0.001);
    const double s = std::exp(std::log(a) + (std::log(b) - std::log(a)) * value.move.progress(t));
    return std::max(s, r.lo);
}

// The level is clamped to 0 … 1 and mapped back through the log axis. Anything within 0.04 of 1
// snaps to exactly 1, and the rest is rounded to hundredths: with lo 1 and top 3, level 0.5 gives
// 1.73.
std::optional<double> scaleOfY(double y, double h, ZoomRange r) {
    const std::optional<double> level = graphs::levelOfY(y, h);
    if (!level)
        return std::nullopt;
    const double v = std::min(std::max(*level, 0.0), 1.0);
    const double s = std::exp(std::log(r.lo) + v * (std::log(r.top) - std::log(r.lo)));
    if (std::abs(s - 1) < 0.04)
        return 1.0;
    return std::max(ClipTransform::minScale, std::round(100 * s) / 100);
}

// A vertical drag, or any drag of a line, sets a scale: p1, p4 and the start line write the start,
// stored as none at 1, while p2, p3 and the target line write the target scale. A horizontal knob
// drag moves only times; any non-finite result gives none.
std::optional<ZoomDrag> dragged(const ZoomValue &drawn, MovePart part, DragAxis axis, QPointF at,
                                double w, double h, double duration, double fps, ZoomRange r) {
    const double d = std::max(duration, 1e-6);
    ZoomValue v = drawn;
    if (axis == DragAxis::vertical || !isKnob(part)) {
        const std::optional<double> s = scaleOfY(at.y(), h, r);
        if (!s)
            return std::nullopt;
        if (part == MovePart::p1 || part == MovePart::p4 || part == MovePart::startLine) {
            v.move.from = std::abs(*s - 1) < 1e-4 ? std::nullopt : std::optional<double>(*s);
        } else {
            v.scale = *s;
        }
    } else {
        const std::optional<double> t = MoveGraphMath::timeOfX(at.x(), w, d, fps);
        if (!t)
            return std::nullopt;
        MoveTimes times = timesOf(v.move);
        MoveGraphMath::moveKnob(times, part, *t, d, fps);
        setTimes(v.move, times);
    }
    if (!isFiniteMove(v.move) || !std::isfinite(v.scale))
        return std::nullopt;
    // A duration at or below 1e-6 is passed as 0, so the start line's time clamps to 0.
    return ZoomDrag{v, zoomTimeOf(v.move, part, duration > 1e-6 ? d : 0)};
}

// The kept top never falls below any earlier one, the drawn value's natural top or the top used
// while dragging.
double keptTopAfter(double keptTop, const ZoomValue &drawn, ZoomRange dragBounds) {
    return std::max({keptTop, naturalTop(drawn), dragBounds.top});
}

QString percentText(double scale) { return graphs::wholeText(scale * 100) + u'%'; }

// A new mode takes ZoomMove::make's times for that mode and keeps the start scale and smoothing.
std::optional<ZoomMove> picked(const ZoomMove &move, MoveMode pick, double duration) {
    if (pick == move.mode)
        return std::nullopt;
    ZoomMove m = ZoomMove::make(pick, std::max(duration, 1e-6));
    m.from = move.from;
    m.smooth = move.smooth;
    return m;
}

// Every '%' is removed before reading, so "150%" and "150" both give 1.5; the value is clamped to
// the scale range, and 100% stores the start as none.
std::optional<ZoomMove> typedFrom(const ZoomMove &move, const QString &text) {
    QString t = text;
    t.remove(u'%');
    const std::optional<double> n = graphs::readNumber(t);
    if (!n)
        return std::nullopt;
    const double v = std::min(std::max(*n / 100, ClipTransform::minScale), ClipTransform::maxScale);
    ZoomMove m = move;
    m.from = std::abs(v - 1) < 1e-4 ? std::nullopt : std::optional<double>(v);
    if (m == move)
        return std::nullopt;
    return m;
}

std::optional<ZoomMove> eased(const ZoomMove &move, bool smooth) {
    if (move.smooth == smooth)
        return std::nullopt;
    ZoomMove m = move;
    m.smooth = smooth;
    return m;
}

} // namespace ZoomGraphMath

namespace AxisGraphMath {

// A reach of 0.05 or less, or a NaN reach, still gives a span of 0.05.
double span(const AxisScale &scale) { return scale.reach > 0.05 ? scale.reach : 0.05; }

namespace {
double signOf(const AxisScale &scale) { return scale.sign < 0 ? -1 : 1; }
} // namespace

// The sign flips the offset before it is clamped to ±span: with span 0.5, offset 0.25 sits at
// level 0.75, or at 0.25 when the sign is negative.
double levelOf(double offset, const AxisScale &scale) {
    const double r = span(scale);
    const double o = std::min(std::max(signOf(scale) * offset, -r), r);
    return finiteLevel((o + r) / (2 * r));
}

QList<MoveHandle> handles(const AxisValue &value, const AxisScale &scale) {
    return MoveGraphMath::handles(timesOf(value.move), levelOf(value.move.from, scale),
                                  levelOf(value.target, scale));
}

std::optional<MovePart> hitTest(const AxisValue &value, const AxisScale &scale, double duration,
                                QPointF at, double w, double h) {
    return MoveGraphMath::hitTest(timesOf(value.move), levelOf(value.move.from, scale),
                                  levelOf(value.target, scale), duration, at, w, h);
}

// Unlike the zoom graph's geometric blend, offsets move linearly with the progress.
double offsetAt(const AxisValue &value, double t) {
    return value.move.from + (value.target - value.move.from) * value.move.progress(t);
}

// The level is turned into whole project pixels and back into a fraction: with span 0.5 and a
// dimension of 1920, level 0.75 gives 480 px, so 0.25. A dimension below 1 divides by 1, and the
// sign is applied after clamping to give the stored orientation.
std::optional<double> offsetOfY(double y, double h, const AxisScale &scale) {
    const std::optional<double> level = graphs::levelOfY(y, h);
    if (!level || !(scale.dimension > 0) || !std::isfinite(scale.dimension))
        return std::nullopt;
    const double r = span(scale);
    const double v = std::min(std::max(*level, 0.0), 1.0);
    const double d = scale.dimension > 1 ? scale.dimension : 1;
    const double o = std::round(r * (2 * v - 1) * scale.dimension) / d;
    return signOf(scale) * std::min(std::max(o, -r), r);
}

// Follows the zoom drag, except that a start of 0 is stored as 0 and not cleared. The viewer time
// for either line comes from the move's restTime or peakTime over the floored duration.
std::optional<AxisDrag> dragged(const AxisValue &drawn, MovePart part, DragAxis axis, QPointF at,
                                double w, double h, double duration, double fps,
                                const AxisScale &scale) {
    const double d = std::max(duration, 1e-6);
    AxisValue v = drawn;
    if (axis == DragAxis::vertical || !isKnob(part)) {
        const std::optional<double> o = offsetOfY(at.y(), h, scale);
        if (!o)
            return std::nullopt;
        if (part == MovePart::p1 || part == MovePart::p4 || part == MovePart::startLine)
            v.move.from = *o;
        else
            v.target = *o;
    } else {
        const std::optional<double> t = MoveGraphMath::timeOfX(at.x(), w, d, fps);
        if (!t)
            return std::nullopt;
        MoveTimes times = timesOf(v.move);
        MoveGraphMath::moveKnob(times, part, *t, d, fps);
        setTimes(v.move, times);
    }
    if (!isFiniteMove(v.move) || !std::isfinite(v.move.from) || !std::isfinite(v.target))
        return std::nullopt;
    double time = 0;
    if (part == MovePart::startLine)
        time = v.move.restTime(d);
    else if (part == MovePart::line)
        time = v.move.peakTime(d);
    else
        time = MoveGraphMath::knobTime(timesOf(v.move), part);
    return AxisDrag{v, time};
}

// The shown pixels are sign × offset × dimension: offset −0.1 with a dimension of 1080 and a
// negative sign shows "108".
QString pixelText(double offset, const AxisScale &scale) {
    return graphs::wholeText(signOf(scale) * offset * scale.dimension);
}

// A new mode takes AxisMove::make's times for that mode around the current start and keeps the
// smoothing.
std::optional<AxisMove> picked(const AxisMove &move, MoveMode pick, double duration) {
    if (pick == move.mode)
        return std::nullopt;
    AxisMove m = AxisMove::make(pick, move.from, std::max(duration, 1e-6));
    m.smooth = move.smooth;
    return m;
}

// Typed pixels are rounded to tenths and then become a fraction of the dimension, clamped to
// ±span, with the sign applied: "96.04" over 1920 stores 0.05.
std::optional<AxisMove> typedFrom(const AxisMove &move, const QString &text,
                                  const AxisScale &scale) {
    const std::optional<double> n = graphs::readNumber(text);
    if (!n || !(scale.dimension > 0) || !std::isfinite(scale.dimension))
        return std::nullopt;
    const double r = span(scale);
    const double o = std::round(10 * *n) / 10 / scale.dimension;
    AxisMove m = move;
    m.from = signOf(scale) * std::min(std::max(o, -r), r);
    if (!std::isfinite(m.from) || m == move)
        return std::nullopt;
    return m;
}

// None when the smoothing is already as asked; the zoom version above works the same way.
std::optional<AxisMove> eased(const AxisMove &move, bool smooth) {
    if (move.smooth == smooth)
        return std::nullopt;
    AxisMove m = move;
    m.smooth = smooth;
    return m;
}

} // namespace AxisGraphMath
