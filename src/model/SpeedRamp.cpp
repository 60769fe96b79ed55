/*
 * Maps between source time and timeline time for clips whose speed eases in and out. Each public
 * SpeedRamp call builds a short-lived Curve for one base speed, which clamps the three speeds and
 * takes their logarithms once. Curve::speed gives the speed at a source time, Curve::duration
 * integrates its reciprocal into timeline seconds, and Curve::sourceTime inverts that integral by
 * bisection. SourceClock copies one clip's start, source start, speed and ramp so time can be
 * mapped without the clip.
 */
#include "SpeedRamp.h"

#include "Clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

using namespace Qt::Literals::StringLiterals;

// NaN reads as speed 1; everything else, infinities included, is clamped, so 0 becomes 0.05 and
// 1e6 becomes 100.
double effectiveSpeed(double speed) {
    if (std::isnan(speed))
        return 1;
    return std::min(std::max(speed, 0.05), 100.0);
}

namespace {

// One ramp at one base speed, with the logarithms of its three speeds taken once.
class Curve {
  public:
    // Holds a reference to the ramp, so a Curve must not outlive the call that builds it.
    Curve(const SpeedRamp &ramp, double base)
        : m_ramp(ramp), m_start(effectiveSpeed(ramp.startSpeed)), m_base(effectiveSpeed(base)),
          m_end(effectiveSpeed(ramp.endSpeed)), m_lnStart(std::log(m_start)),
          m_lnBase(std::log(m_base)), m_lnEnd(std::log(m_end)) {}

    // Start speed up to inFrom, easing to base until inTo, base up to outFrom, easing to end until
    // outTo, end after. A zero-length section never divides by zero because the first test of its
    // pair already holds.
    double speed(double t) const {
        const SpeedRamp &r = m_ramp;
        if (t < r.inTo) {
            if (t <= r.inFrom)
                return m_start;
            return ease((t - r.inFrom) / (r.inTo - r.inFrom), m_lnStart, m_lnBase);
        }
        if (t <= r.outFrom)
            return m_base;
        if (t >= r.outTo)
            return m_end;
        return ease((t - r.outFrom) / (r.outTo - r.outFrom), m_lnBase, m_lnEnd);
    }

    // Timeline seconds are the integral of 1/speed, cut at each ramp point so every piece is
    // smooth; b closes the list to cover the stretch after the last point. With in [0,1], out
    // [3,4], a=0.5 and b=3.5 it adds [0.5,1], [1,3] and [3,3.5].
    double duration(double a, double b) const {
        if (a > b)
            return -duration(b, a);
        const std::array<double, 5> cuts{m_ramp.inFrom, m_ramp.inTo, m_ramp.outFrom, m_ramp.outTo,
                                         b};
        double total = 0;
        double cursor = a;
        for (double c : cuts) {
            if (!(cursor < c))
                continue;
            const double m = b < c ? b : c;
            if (cursor < m)
                total += piece(cursor, m);
            if (m >= b)
                break;
            cursor = m;
        }
        return total;
    }

    double sourceTime(double s, double d) const {
        if (std::abs(d) < 1e-12)
            return s;
        const bool forwards = d > 0;
        double remaining = std::abs(d);
        double cursor = s;

        // Points on the wrong side become sentinels that sort after the real cuts.
        const double none = forwards ? HUGE_VAL : -HUGE_VAL;
        std::array<double, 4> cuts{m_ramp.inFrom, m_ramp.inTo, m_ramp.outFrom, m_ramp.outTo};
        size_t count = 0;
        for (double &c : cuts) {
            if (forwards ? c > s : c < s)
                ++count;
            else
                c = none;
        }
        if (forwards)
            std::sort(cuts.begin(), cuts.end());
        else
            std::sort(cuts.begin(), cuts.end(), std::greater<>());

        // When the remaining timeline time ends inside the segment to this cut, 40 halvings find
        // the fraction whose duration matches it, to about 2^-40 of the segment; otherwise the
        // whole segment is spent and the cursor moves on.
        for (size_t i = 0; i < count; ++i) {
            const double c = cuts[i];
            const double len = std::abs(duration(cursor, c));
            if (remaining <= len) {
                double lo = 0;
                double hi = 1;
                for (int step = 0; step < 40; ++step) {
                    const double mid = (lo + hi) / 2;
                    if (std::abs(duration(cursor, cursor + (c - cursor) * mid)) < remaining)
                        lo = mid;
                    else
                        hi = mid;
                }
                return cursor + (c - cursor) * (lo + hi) / 2;
            }
            remaining = remaining - len;
            cursor = c;
        }
        // Past the last cut the speed is constant, so time maps linearly; sampling 1e-9 beyond the
        // cursor takes the speed on the far side of a cut it stands on.
        if (forwards)
            return cursor + remaining * speed(cursor + 1e-9);
        return cursor - remaining * speed(cursor - 1e-9);
    }

  private:
    // Smoothstep in log space: halfway between speeds 1 and 4 gives 2, and the result never leaves
    // the two end speeds.
    static double ease(double x, double lnP, double lnQ) {
        const double s = x * x * (3 - 2 * x);
        return std::exp(lnP + s * (lnQ - lnP));
    }

    // Fixed 24-interval Simpson rule, so results do not depend on an error estimate.
    double piece(double u, double m) const {
        const double r = speed(u);
        const double q = speed(m);
        const double v = speed((u + m) / 2);
        // Equal speeds at both ends and the middle mean a constant piece, divided exactly: 2
        // source seconds at speed 2 give 1.
        if (std::abs(r - q) < 1e-12 && std::abs(r - v) < 1e-12)
            return (m - u) / r;
        // 24 intervals weighted 1, 4, 2, ..., 4, 1 and scaled by h/3.
        const double h = (m - u) / 24;
        double sum = 1 / r + 1 / q;
        for (int j = 1; j < 24; ++j)
            sum += (j % 2 == 1 ? 4.0 : 2.0) / speed(u + j * h);
        return h * sum / 3;
    }

    const SpeedRamp &m_ramp;
    double m_start;
    double m_base;
    double m_end;
    double m_lnStart;
    double m_lnBase;
    double m_lnEnd;
};

} // namespace

std::optional<SpeedRamp> SpeedRamp::fromFractions(double sourceFrom, double sourceTo,
                                                  double inStart, double inEnd, double outStart,
                                                  double outEnd, double startSpeed, double endSpeed,
                                                  double base) {
    // A section under 0.001 of the span counts as absent; an absent one collapses onto its end of
    // the span at the base speed, so it never eases.
    const bool hasIn = inEnd - inStart > 0.001;
    const bool hasOut = outEnd - outStart > 0.001;
    if (!hasIn && !hasOut)
        return std::nullopt;
    const double span = sourceTo - sourceFrom;
    // Negated so a NaN span is refused as well.
    if (!(span > 0))
        return std::nullopt;
    const auto clampFraction = [](double f) { return !(f >= 0) ? 0.0 : std::min(f, 1.0); };

    SpeedRamp r;
    if (hasIn) {
        r.inFrom = sourceFrom + clampFraction(inStart) * span;
        r.inTo = sourceFrom + clampFraction(inEnd) * span;
        r.startSpeed = startSpeed;
    } else {
        r.inFrom = sourceFrom;
        r.inTo = sourceFrom;
        r.startSpeed = base;
    }
    if (hasOut) {
        const double p = sourceFrom + clampFraction(outStart) * span;
        const double q = sourceFrom + clampFraction(outEnd) * span;
        // Out points are raised to at least inTo so the sections never overlap. Span [10,20] with
        // in 0..0.2 and out 0.8..1 gives in [10,12] and out [18,20].
        r.outFrom = r.inTo > p ? r.inTo : p;
        r.outTo = r.inTo > q ? r.inTo : q;
        r.endSpeed = endSpeed;
    } else {
        r.outFrom = sourceTo;
        r.outTo = sourceTo;
        r.endSpeed = base;
    }
    return r;
}

double SpeedRamp::speed(double sourceTime, double base) const {
    return Curve(*this, base).speed(sourceTime);
}

std::pair<double, double> SpeedRamp::speedRange(double base) const {
    const double a = effectiveSpeed(startSpeed);
    const double b = effectiveSpeed(base);
    const double c = effectiveSpeed(endSpeed);
    // Easing stays between its end speeds, so these bounds hold over the whole curve.
    return {std::min({a, b, c}), std::max({a, b, c})};
}

double SpeedRamp::timelineDuration(double a, double b, double base) const {
    return Curve(*this, base).duration(a, b);
}

double SpeedRamp::sourceTime(double s, double advancing, double base) const {
    return Curve(*this, base).sourceTime(s, advancing);
}

SpeedRamp SpeedRamp::shifted(double by) const {
    return {inFrom + by, inTo + by, outFrom + by, outTo + by, startSpeed, endSpeed};
}

// Reflecting t to within - t swaps the sections and the speeds: within 10 turns in [0,2] and out
// [7,9] into in [1,3] and out [8,10].
SpeedRamp SpeedRamp::mirrored(double within) const {
    return {within - outTo, within - outFrom, within - inTo, within - inFrom, endSpeed, startSpeed};
}

SpeedRamp SpeedRamp::fromJson(const json::Reader &in) {
    return {in.number("inFrom"_L1), in.number("inTo"_L1),       in.number("outFrom"_L1),
            in.number("outTo"_L1),  in.number("startSpeed"_L1), in.number("endSpeed"_L1)};
}

QJsonObject SpeedRamp::toJson() const {
    json::Writer out;
    out.number("inFrom"_L1, inFrom);
    out.number("inTo"_L1, inTo);
    out.number("outFrom"_L1, outFrom);
    out.number("outTo"_L1, outTo);
    out.number("startSpeed"_L1, startSpeed);
    out.number("endSpeed"_L1, endSpeed);
    return out.result();
}

SourceClock::SourceClock(const Clip &clip) : start(clip.start), sourceStart(clip.sourceStart) {
    // A frozen clip keeps speed 0 and no ramp, so sourceTime stays at sourceStart.
    if (clip.isFrozen()) {
        speed = 0;
        return;
    }
    // Only a freeze frame may stand still; a stored speed outside the playable range must not
    // read as one.
    speed = effectiveSpeed(clip.speed);
    ramp = clip.ramp;
}

double SourceClock::sourceTime(double t) const {
    // The clamped clip speed serves as the ramp's base speed.
    if (ramp)
        return ramp->sourceTime(sourceStart, t - start, speed);
    return sourceStart + (t - start) * speed;
}
