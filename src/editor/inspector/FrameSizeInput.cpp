/*
 * Reads typed frame-size text as an ASCII decimal and snaps it to an even size within
 * minimum…maximum; step and commit both read text through parse, and commit also passes each value
 * through normalized.
 */
#include "editor/inspector/FrameSizeInput.h"

#include <algorithm>
#include <limits>

namespace FrameSizeInput {

std::optional<qint64> parse(const QString &text) {
    qint64 value = 0;
    bool any = false;
    for (const QChar c : text) {
        if (!c.isNumber())
            continue;
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Rejects before multiplying: value * 10 + digit stays within qint64 only while value ≤
        // (max − digit) / 10.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return value;
}

qint64 normalized(qint64 v) {
    if (v < minimum)
        return minimum;
    // Subtracting v % 2 rounds down to even for these positive values: 1921 gives 1920, and 9001
    // gives 9000, capped to 8192.
    return std::min(v - v % 2, maximum);
}

qint64 step(const QString &text, qint64 current, bool up, bool large) {
    const qint64 base = parse(text).value_or(current);
    const qint64 even = base - base % 2;
    const qint64 delta = large ? 20 : 2;
    // The base may be huge when typed; clamp before adding so nothing overflows.
    const qint64 start = std::clamp(even, -maximum * 2, maximum * 2);
    // Example: text "5" stepping up gives 4 + 2 = 6, clamped to 16; "1921" with a large step up
    // gives 1920 + 20 = 1940.
    return std::clamp(up ? start + delta : start - delta, minimum, maximum);
}

std::optional<std::pair<qint64, qint64>> commit(const QString &w, const QString &h, qint64 width,
                                                qint64 height) {
    const auto pw = parse(w);
    const auto ph = parse(h);
    if (!pw || !ph)
        return std::nullopt;
    const std::pair<qint64, qint64> size{normalized(*pw), normalized(*ph)};
    if (size == std::pair<qint64, qint64>{width, height})
        return std::nullopt;
    return size;
}

} // namespace FrameSizeInput
