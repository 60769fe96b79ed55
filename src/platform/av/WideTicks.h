// Tick arithmetic in 128 bits, so that a product of two 64-bit tick counts cannot overflow
// before it is divided back. Any thread.
#pragma once

#include <QtGlobal>

#include <limits>

namespace WideTicks {

using Wide = __int128;

// The nearest 64-bit value: beyond the range, its end.
inline qint64 saturated(Wide v) {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    return v > Wide(most) ? most : v < Wide(least) ? least : qint64(v);
}

// n / d rounded to the nearest integer, halves away from zero; d > 0.
inline Wide dividedRounded(Wide n, Wide d) {
    Wide q = n / d;
    Wide r = n % d;
    if (r < 0)
        r = -r;
    if (2 * r >= d)
        q += n < 0 ? -1 : 1;
    return q;
}

} // namespace WideTicks
