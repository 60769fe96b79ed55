/*
 * Implements the inspector row arithmetic: ranges that map values to slider fractions and back,
 * typed-text parsing, arrow-key steps on a grid, and signed whole-number texts. step snaps its
 * quotient with snapQuotient, rounds with roundTo and ends with Range::clamp, so every value it
 * returns lies inside the row's range.
 */
#include "editor/inspector/RowValue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace RowValue {

namespace {

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

QString signedWhole(double v, const QString &unit) {
    const double n = std::round(finiteOrZero(v));
    // Beyond a 64-bit integer the text would be meaningless; such values are clamped.
    const double limited = std::clamp(n, -9.0e18, 9.0e18);
    const auto whole = static_cast<long long>(limited);
    // The plus sign needs a whole of 1 or more, so -0.4 rounds to zero and reads "0", not "+0" or
    // "-0".
    return (whole >= 1 ? QStringLiteral("+") : QString()) + QString::number(whole) + unit;
}

} // namespace

Range Range::normalized(double a, double b, bool logarithmic) {
    a = std::isnan(a) ? 0 : a;
    b = std::isnan(b) ? 0 : b;
    Range r{std::min(a, b), std::max(a, b), logarithmic};
    if (r.logarithmic && !(r.lo > 0))
        r.logarithmic = false;
    return r;
}

double Range::clamp(double v) const {
    if (std::isnan(v))
        return lo;
    return std::clamp(v, lo, hi);
}

double Range::fraction(double v) const {
    const double w = clamp(v);
    double f = 0;
    // On a logarithmic range 1…100, v = 10 gives ln 10 / ln 100 = 0.5. An empty range (lo equal to
    // hi) divides zero by zero, and the resulting NaN becomes 0 below.
    if (logarithmic)
        f = (std::log(w) - std::log(lo)) / (std::log(hi) - std::log(lo));
    else
        f = (w - lo) / (hi - lo);
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0;
}

double Range::valueAt(double fraction) const {
    const double x = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    const double v = logarithmic ? std::exp(std::log(lo) + x * (std::log(hi) - std::log(lo)))
                                 : lo + x * (hi - lo);
    // Clamping again keeps round-off in exp and log from landing just outside the bounds.
    return clamp(v);
}

std::optional<double> parse(const QString &text) {
    QByteArray kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c == u',' || c == u'.')
            kept.append('.');
        else if (c == QChar(0x2212) || c == u'-')
            kept.append('-');
        else if (c >= u'0' && c <= u'9')
            kept.append(char(c.unicode()));
    }
    if (kept.isEmpty())
        return std::nullopt;
    // strtod alone would take "1." or "-.5" but also hex and exponents, which the filter has
    // already removed; the whole remainder must be consumed.
    const char *begin = kept.constData();
    char *end = nullptr;
    const double v = std::strtod(begin, &end);
    // Anything left unconsumed rejects the whole text: "1.2.3" stops at the second point, and "5-"
    // stops at the minus.
    if (end != begin + kept.size() || !std::isfinite(v))
        return std::nullopt;
    // "." and "-" alone, or "-." parse as 0 with nothing consumed; those were caught above.
    return v;
}

double snapQuotient(double q) {
    const double nearest = std::round(q);
    if (std::abs(q - nearest) <= 1e-9 * std::max(1.0, std::abs(q)))
        return nearest;
    return q;
}

double unitFor(const QString &shown) { return shown.contains(u'.') ? 0.1 : 1; }

double step(double base, double unit, bool up, bool large, const Range &range) {
    const double size = large ? unit * 10 : unit;
    if (!(size > 0) || !std::isfinite(size) || !std::isfinite(base))
        return range.clamp(base);
    // Snapping keeps steps moving: 0.3 / 0.1 is 2.9999999999999996, so without it floor + 1 gives
    // 3 and an up step from 0.3 would stay at 0.3.
    const double q = snapQuotient(base / size);
    // Off-grid values go to the neighbouring line: base 0.25 with unit 0.1 gives q = 2.5, so up
    // yields 3 (0.3) and down yields 2 (0.2).
    const double n = up ? std::floor(q) + 1 : std::ceil(q) - 1;
    return range.clamp(roundTo(n * size, 6));
}

double roundTo(double v, int places) {
    const double scale = std::pow(10.0, places);
    const double r = std::round(v * scale) / scale;
    // When v · scale overflows, v comes back unchanged instead of infinity.
    return std::isfinite(r) ? r : v;
}

QString signedDegrees(double v) { return signedWhole(v, QStringLiteral("°")); }
QString signedInteger(double v) { return signedWhole(v, {}); }

} // namespace RowValue
