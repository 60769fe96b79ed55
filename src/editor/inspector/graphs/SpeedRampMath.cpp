/*
 * Models a clip's speed ramp as a RampShape: an in-ramp from start to mid over p1...p2 and an
 * out-ramp from mid to end over p3...p4, positions being fractions of the source span. shapeOf
 * reads it from a clip; levelOf, handles, hitTest and labelCentre place it on the graph; dragged,
 * picked and typedFrom return an edited shape for the caller to store. The file-local normalise
 * keeps the rule that a section of 0.001 or less is held as none, its outer speed equal to mid.
 */
#include "SpeedRampMath.h"

#include "model/Clip.h"

#include <algorithm>
#include <cmath>

namespace {

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }
// Clamps first, then 3u² − 2u³: u = 0.5 gives 0.5 and u = 0.25 gives 0.15625, with zero slope at
// both ends.
double smoothstep(double u) {
    u = clamp01(u);
    return u * u * (3 - 2 * u);
}

// Sections of 0.001 or less are held as none: in at 0...0 from mid, out at 1...1 to mid.
void normalise(RampShape &s) {
    if (s.p2 - s.p1 <= 0.001) {
        s.p1 = s.p2 = 0;
        s.start = s.mid;
    }
    // Each section is tested apart, so collapsing one leaves the other as it was.
    if (s.p4 - s.p3 <= 0.001) {
        s.p3 = s.p4 = 1;
        s.end = s.mid;
    }
}

} // namespace

// dragged and typedFrom refuse a shape this rejects, so neither returns a non-number.
bool RampShape::isFinite() const {
    for (double v : {mid, p1, p2, p3, p4, start, end})
        if (!std::isfinite(v))
            return false;
    return true;
}

namespace SpeedRampMath {

RampShape shapeOf(const Clip &clip) {
    const double a = clip.sourceStart;
    // The length is at least 1e-6 so the divisions below stay finite for an empty source span.
    const double b = std::max(clip.sourceLength(), 1e-6);
    const double c = clip.speed;
    RampShape s{c, 0, 0, 1, 1, c, c};
    if (!clip.ramp || !clip.hasSpeedRamp())
        return s;
    const SpeedRamp &r = *clip.ramp;
    // An in-ramp counts only when its range is not empty and ends after the source start. With
    // sourceStart 10, length 20, inFrom 12 and inTo 16, p1 = 0.1 and p2 = 0.3, and start is the
    // clip's speed at source time 12.
    if (r.inFrom < r.inTo && a + 1e-6 < r.inTo) {
        s.p1 = clamp01((r.inFrom - a) / b);
        s.p2 = clamp01((r.inTo - a) / b);
        s.start = clip.speedAtSource(a + b * s.p1);
    }
    if (r.outFrom < r.outTo && r.outFrom < a + b - 1e-6) {
        // The out-ramp is kept no earlier than the in-ramp's end, and its end no earlier than its
        // start, so the two sections never overlap.
        s.p3 = std::max(s.p2, clamp01((r.outFrom - a) / b));
        s.p4 = std::max(s.p3, clamp01((r.outTo - a) / b));
        s.end = clip.speedAtSource(a + b * s.p4);
    }
    return s;
}

RampMode modeOf(const RampShape &shape) {
    return !shape.hasIn() || shape.hasOut() ? RampMode::inOut : RampMode::rampIn;
}

QString title(RampMode mode) {
    return mode == RampMode::rampIn ? QStringLiteral("In") : QStringLiteral("In/Out");
}

QString help(RampMode mode) {
    return mode == RampMode::rampIn ? QStringLiteral("Ease from one speed into another")
                                    : QStringLiteral("Ease into the speed and back out");
}

// Equals (log10 speed + 1) / 2: 0.1 gives 0, 1 gives 0.5, 10 gives 1; the negated test sends NaN
// and anything up to 10% to 0.
double levelOf(double speed) {
    if (!(speed > 0.1))
        return 0;
    return (std::log(std::min(speed, 10.0)) + std::log(10.0)) / std::log(100.0);
}

// inEnd is always listed first, and the knobs between the ramps sit at the mid speed; hitTest's
// tie rule depends on this order.
QList<RampHandle> handles(const RampShape &s, RampMode mode) {
    QList<RampHandle> list{{RampPart::inEnd, s.p2, s.mid}};
    if (mode == RampMode::inOut)
        list.append({RampPart::outStart, s.p3, s.mid});
    if (s.hasIn())
        list.append({RampPart::inStart, s.p1, s.start});
    if (s.hasOut())
        list.append({RampPart::outEnd, s.p4, s.end});
    return list;
}

std::optional<RampPart> hitTest(const RampShape &s, RampMode mode, QPointF at, double w, double h) {
    const double x = at.x();
    const double y = at.y();
    std::optional<RampPart> best;
    double bestDistance = 0;
    for (const RampHandle &handle : handles(s, mode)) {
        const double d = std::hypot(x - graphs::knobX(handle.position, w),
                                    y - graphs::yOfLevel(levelOf(handle.speed), h));
        if (d >= graphs::knobRadius)
            continue;
        const bool onMid = handle.part == RampPart::inEnd || handle.part == RampPart::outStart;
        // A later knob replaces the current pick only when it is at least 2 points nearer, or,
        // when it is one of the two mid knobs, when it is less than 2 points farther.
        if (!best || d <= bestDistance - 2 || (d < bestDistance + 2 && onMid)) {
            best = handle.part;
            bestDistance = d;
        }
    }
    const double x2 = w * s.p2;
    const double x3 = w * s.p3;
    if (best) {
        const bool onMid = *best == RampPart::inEnd || *best == RampPart::outStart;
        // When the two mid knobs sit closer than a knob's radius, the pointer's side of their
        // midpoint decides: with x2 = 100 and x3 = 104, x = 101 takes inEnd.
        if (mode == RampMode::inOut && onMid && std::abs(x3 - x2) < graphs::knobRadius)
            return x < (x2 + x3) / 2 ? RampPart::inEnd : RampPart::outStart;
        return best;
    }
    auto near = [&](double speed) {
        return std::abs(y - graphs::yOfLevel(levelOf(speed), h)) < graphs::lineReach;
    };
    // With no knob hit, a line is taken within lineReach of its level and only over its own span:
    // the mid line strictly between the ramps, the start line left of p1, the end line right of
    // p4.
    if (x2 < x && x < x3 && near(s.mid))
        return RampPart::line;
    if (s.hasIn() && x < w * s.p1 && near(s.start))
        return RampPart::startLine;
    if (s.hasOut() && x > w * s.p4 && near(s.end))
        return RampPart::endLine;
    return std::nullopt;
}

double speedAt(const RampShape &s, double f) {
    if (s.hasIn() && f < s.p2) {
        if (f <= s.p1)
            return s.start;
        const double u = smoothstep((f - s.p1) / (s.p2 - s.p1));
        // Interpolation is in log space, so the speeds must be positive; from 0.5 to 2 the halfway
        // point gives exp(0) = 1, not 1.25.
        return std::exp(std::log(s.start) + u * (std::log(s.mid) - std::log(s.start)));
    }
    if (!s.hasOut() || f <= s.p3)
        return s.mid;
    if (f >= s.p4)
        return s.end;
    const double u = smoothstep((f - s.p3) / (s.p4 - s.p3));
    return std::exp(std::log(s.mid) + u * (std::log(s.end) - std::log(s.mid)));
}

std::optional<double> speedOfY(double y, double h) {
    const std::optional<double> level = graphs::levelOfY(y, h);
    if (!level)
        return std::nullopt;
    const double v = std::min(*level, 1.0);
    // v = 0.5 gives 1 and v = 0.75 gives about 3.16; a negative level, below the area, gives 0.1.
    double s = v >= 0 ? std::pow(10.0, 2 * v - 1) : 0.1;
    // |ln s| < 0.06 spans about 0.942...1.062, which snaps to exactly 1.
    if (std::abs(std::log(s)) < 0.06)
        s = 1;
    return s;
}

std::optional<RampDrag> dragged(const RampShape &drawn, RampPart part, graphs::DragAxis axis,
                                QPointF at, double w, double h) {
    const bool levelOnly =
        part == RampPart::line || part == RampPart::startLine || part == RampPart::endLine;
    RampShape s = drawn;
    std::optional<double> position;
    // A vertical drag, or any drag on a line, changes one speed only and leaves position empty.
    if (axis == graphs::DragAxis::vertical || levelOnly) {
        const std::optional<double> speed = speedOfY(at.y(), h);
        if (!speed)
            return std::nullopt;
        switch (part) {
        case RampPart::inStart:
        case RampPart::startLine:
            s.start = *speed;
            break;
        case RampPart::outEnd:
        case RampPart::endLine:
            s.end = *speed;
            break;
        default:
            s.mid = *speed;
        }
    } else {
        const std::optional<double> f = graphs::positionOfX(at.x(), w);
        if (!f)
            return std::nullopt;
        switch (part) {
        case RampPart::inStart:
            // The outer knobs stay at least 0.01 inside their section, so a horizontal drag on
            // them never collapses it.
            s.p1 = std::min(*f, s.p2 - 0.01);
            break;
        case RampPart::outEnd:
            s.p4 = std::max(*f, s.p3 + 0.01);
            break;
        case RampPart::inEnd: {
            // inEnd stays between p1 and p3. Dragged on a shape without an in-ramp, it makes one
            // from 0 at speed 1: dragging to 0.3 gives p1 = 0, p2 = 0.3, start = 1.
            const double q = std::min(s.p3, std::max(s.p1, *f));
            if (q - s.p1 <= 0.001) {
                s.p2 = q;
            } else if (!drawn.hasIn()) {
                s.p1 = 0;
                s.p2 = q;
                s.start = 1;
            } else {
                s.p2 = q;
            }
            break;
        }
        case RampPart::outStart: {
            // outStart stays between p2 and p4; without an out-ramp, dragging it to 0.7 gives p3 =
            // 0.7, p4 = 1, end = 1.
            const double q = std::max(s.p2, std::min(s.p4, *f));
            if (s.p4 - q <= 0.001) {
                s.p3 = q;
            } else if (!drawn.hasOut()) {
                s.p3 = q;
                s.p4 = 1;
                s.end = 1;
            } else {
                s.p3 = q;
            }
            break;
        }
        default:
            break;
        }
        // Normalising before reading the position means a section dragged shut reports its
        // collapsed place, 0 or 1.
        normalise(s);
        switch (part) {
        case RampPart::inStart:
            position = s.p1;
            break;
        case RampPart::inEnd:
            position = s.p2;
            break;
        case RampPart::outStart:
            position = s.p3;
            break;
        // Only outEnd reaches here, since the line parts take the vertical branch.
        default:
            position = s.p4;
        }
    }
    // Needed again for the vertical branch: setting start on a shape without an in-ramp is undone
    // here, as normalise puts start back to mid.
    normalise(s);
    if (!s.isFinite())
        return std::nullopt;
    return RampDrag{s, position};
}

double labelSpeed(const RampShape &s, RampPart part) {
    switch (part) {
    case RampPart::inStart:
    case RampPart::startLine:
        return s.start;
    case RampPart::outEnd:
    case RampPart::endLine:
        return s.end;
    default:
        return s.mid;
    }
}

QPointF labelCentre(const RampShape &s, RampPart part, double w, double h) {
    double a = 0;
    switch (part) {
    case RampPart::line:
        a = w * (s.p2 + s.p3) / 2;
        break;
    case RampPart::startLine:
        a = w * s.p1 / 2;
        break;
    case RampPart::endLine:
        a = w * (s.p4 + 1) / 2;
        break;
    case RampPart::inStart:
        a = graphs::knobX(s.p1, w);
        break;
    case RampPart::inEnd:
        a = graphs::knobX(s.p2, w);
        break;
    case RampPart::outStart:
        a = graphs::knobX(s.p3, w);
        break;
    case RampPart::outEnd:
        a = graphs::knobX(s.p4, w);
        break;
    }
    const double y = graphs::yOfLevel(levelOf(labelSpeed(s, part)), h);
    // Lines are labelled at the middle of their span and knobs at their x, kept 26 points inside
    // each edge; the label sits 11 above the level, or 12 below when the level is within 16 of the
    // top.
    return {std::min(std::max(a, 26.0), w - 26), y < 16 ? y + 12 : y - 11};
}

QString percentText(double speed) { return graphs::wholeText(speed * 100) + u'%'; }

std::optional<RampShape> picked(const RampShape &shown, RampMode pick) {
    if (pick == modeOf(shown))
        return std::nullopt;
    RampShape s = shown;
    if (pick == RampMode::inOut) {
        // Moving to In/Out squeezes the in-ramp into the first 0.6 and puts the out-ramp at 40%
        // and 70% of what follows, ending at the start speed: p1 = 0.2, p2 = 0.8 become 0.15 and
        // 0.6, then p3 = 0.76 and p4 = 0.88.
        if (s.p2 > 0.6) {
            const double k = 0.6 / s.p2;
            s.p1 *= k;
            s.p2 = 0.6;
        }
        s.p3 = s.p2 + 0.4 * (1 - s.p2);
        s.p4 = s.p2 + 0.7 * (1 - s.p2);
        s.end = s.start;
    } else if (!shown.hasIn()) {
        // An out-ramp alone becomes the in-ramp over the same positions: mid takes the old end and
        // start the old mid, so the speed on each side of the ramp stays as it was.
        s = {shown.end, shown.p3, shown.p4, 1, 1, shown.mid, shown.end};
    } else {
        // Otherwise the out-ramp is dropped and the end speed follows mid.
        s.p3 = s.p4 = 1;
        s.end = s.mid;
    }
    return s;
}

std::optional<RampShape> typedFrom(const RampShape &shown, const QString &text) {
    QString t = text;
    t.remove(u'%');
    const std::optional<double> n = graphs::readNumber(t);
    if (!n)
        return std::nullopt;
    // Every '%' is removed and the number read as a percent, kept to 10%...1000%: "50" gives 0.5
    // and "5000" gives 10.
    const double v = std::min(std::max(*n / 100, 0.1), 10.0);
    RampShape s = shown;
    s.start = v;
    // Without an in-ramp, one is made from 0 to 0.25, or to p3 when that comes sooner.
    if (!shown.hasIn()) {
        s.p1 = 0;
        s.p2 = std::min(shown.p3, 0.25);
    }
    // When the out-ramp ends at the speed the in-ramp starts from, the end follows the typed speed
    // so the two stay equal.
    if (shown.hasOut() && std::abs(shown.end - shown.start) < 1e-4)
        s.end = v;
    // A NaN reading would pass the clamps above, since std::min and std::max return it here, so it
    // is refused at this check.
    if (!s.isFinite())
        return std::nullopt;
    return s;
}

} // namespace SpeedRampMath
