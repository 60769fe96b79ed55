/*
 * Times are compared, converted and combined as tick counts, with every cross-scale product and
 * sum formed in 128 bits. Any timescale below 1 is treated as 1 throughout, so a default or
 * corrupt time never divides by zero or flips a comparison. Sums, differences and products are
 * brought back into 64 bits at the end, while fromSeconds refuses what cannot fit.
 */
#include "platform/av/MediaTime.h"

#include "platform/av/WideTicks.h"

#include <cmath>
#include <limits>

// Tick sums and products are worked out in 128 bits.
using namespace WideTicks;

namespace {

// The ends that multipliedBy pins an out-of-range product to.
constexpr qint64 maxTicks = std::numeric_limits<qint64>::max();
constexpr qint64 minTicks = std::numeric_limits<qint64>::min();

// A timescale below 1 would flip signs in the cross multiplications.
Wide ticksPerSecond(qint32 timescale) { return timescale < 1 ? 1 : timescale; }

} // namespace

std::optional<MediaTime> MediaTime::fromSeconds(double seconds, qint32 timescale) {
    if (timescale < 1 || !std::isfinite(seconds))
        return std::nullopt;
    // std::round takes halves away from zero: 1.5 s at timescale 600 gives 900 ticks, and 0.0025 s
    // at 600 gives 1.5, which becomes 2.
    const double ticks = std::round(seconds * double(timescale));
    // 2^63 is exact in a double; the value must lie strictly inside (−2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(ticks) || ticks >= limit || ticks <= -limit)
        return std::nullopt;
    return MediaTime(qint64(ticks), timescale);
}

double MediaTime::seconds() const { return double(value) / double(ticksPerSecond(timescale)); }

MediaTime MediaTime::convertedTo(qint32 newTimescale) const {
    const Wide to = ticksPerSecond(newTimescale);
    const Wide from = ticksPerSecond(timescale);
    // Same scale: the value is kept untouched, but a timescale below 1 still comes back as 1.
    if (to == from)
        return MediaTime(value, qint32(to));
    // 1001 ticks at 30000 to 600 is 600600 / 30000 = 20.02, giving 20; the product is formed in
    // 128 bits, so it cannot overflow before the division.
    return MediaTime(saturated(dividedRounded(Wide(value) * to, from)), qint32(to));
}

std::strong_ordering operator<=>(const MediaTime &a, const MediaTime &b) {
    // Both scales are at least 1, so a/as < b/bs exactly when a·bs < b·as; 1/2 against 2/4 gives 4
    // against 4, which is equal.
    const Wide left = Wide(a.value) * ticksPerSecond(b.timescale);
    const Wide right = Wide(b.value) * ticksPerSecond(a.timescale);
    if (left < right)
        return std::strong_ordering::less;
    if (left > right)
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

MediaTime operator+(const MediaTime &a, const MediaTime &b) {
    // The finer scale loses least: 1/2 + 1/3 works in thirds, where 1/2 becomes 1.5 and rounds to
    // 2, so the sum is 3/3.
    const qint32 scale = qint32(std::max(ticksPerSecond(a.timescale), ticksPerSecond(b.timescale)));
    return MediaTime(saturated(Wide(a.convertedTo(scale).value) + Wide(b.convertedTo(scale).value)),
                     scale);
}

MediaTime operator-(const MediaTime &a, const MediaTime &b) {
    const qint32 scale = qint32(std::max(ticksPerSecond(a.timescale), ticksPerSecond(b.timescale)));
    return MediaTime(saturated(Wide(a.convertedTo(scale).value) - Wide(b.convertedTo(scale).value)),
                     scale);
}

MediaTime MediaTime::multipliedBy(double factor) const {
    const qint32 scale = qint32(ticksPerSecond(timescale));
    // A long double keeps the 64-bit tick count whole before rounding.
    const long double product = (long double)value * (long double)factor;
    // A NaN factor, or 0 × infinity, gives zero ticks.
    if (std::isnan(product))
        return MediaTime(0, scale);
    const long double ticks = std::round(product);
    constexpr long double limit = 9223372036854775808.0L;
    // −2^63 itself fits in qint64, so only values below it saturate, while +2^63 does not fit.
    if (ticks >= limit)
        return MediaTime(maxTicks, scale);
    if (ticks < -limit)
        return MediaTime(minTicks, scale);
    return MediaTime(qint64(ticks), scale);
}

// On a tie both minimum and maximum return `a`.
MediaTime minimum(const MediaTime &a, const MediaTime &b) { return b < a ? b : a; }

MediaTime maximum(const MediaTime &a, const MediaTime &b) { return b > a ? b : a; }

MediaTime MediaRange::clamp(const MediaTime &t) const {
    if (t < start)
        return start;
    const MediaTime last = end();
    if (t > last)
        return last;
    return t;
}
