// The numbers behind an inspector parameter row: the slider's fraction of a range, typed-text
// parsing, arrow-key steps and the shared formats. Pure functions; any thread.
#pragma once

#include <QString>

#include <optional>

namespace RowValue {

// A range as rows use it: lower never above upper. A logarithmic range with a lower bound at
// or below zero falls back to linear, since its logarithm does not exist.
struct Range {
    double lo = 0;
    double hi = 1;
    bool logarithmic = false;

    // Bounds given in either order become lo ≤ hi; NaN bounds become 0.
    static Range normalized(double a, double b, bool logarithmic = false);
    double clamp(double v) const;
    // Where v sits, 0…1 (v clamped first); 0 when the range is empty or v is NaN.
    double fraction(double v) const;
    // The value at a slider fraction (clamped to 0…1).
    double valueAt(double fraction) const;
};

// Typed text: "," reads as ".", U+2212 as "-", every other character but digits, "." and "-"
// is dropped; what is left must be one finite decimal number ("12px" is 12, "1e3" is 13).
std::optional<double> parse(const QString &text);

// q snapped to the nearest whole number when it lies within 1e-9·max(1, |q|) of it, so that
// 0.3 / 0.1 counts as 3 rather than 2.9999999999999996.
double snapQuotient(double q);

// The arrow-key unit when the row names none: 0.1 when the shown value has a decimal point,
// else 1.
double unitFor(const QString &shown);

// One arrow-key step from `base` on the grid of `unit` (×10 when large): off-grid values snap
// to the neighbouring line in the step's direction. Rounded to 6 places, then clamped.
double step(double base, double unit, bool up, bool large, const Range &range);

// Half away from zero to `places` decimals.
double roundTo(double v, int places);
// "+30°", "0°", "-13°" and "+7", "0", "-3"; values that are not finite read as zero.
QString signedDegrees(double v);
QString signedInteger(double v);

} // namespace RowValue
