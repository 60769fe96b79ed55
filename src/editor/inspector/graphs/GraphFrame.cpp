/*
 * Maps levels and positions to graph-area pixels and back, locks a drag's direction, and rounds,
 * prints and reads the numbers the graphs show.
 */
#include "GraphFrame.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace graphs {

// With h = 76, level 1 sits at y 6 and level 0 at y 70.
double yOfLevel(double v, double h) { return 6 + (h - 12) * (1 - v); }

std::optional<double> levelOfY(double y, double h) {
    if (!(h - 12 > 0) || !std::isfinite(y))
        return std::nullopt;
    return 1 - (y - 6) / (h - 12);
}

// With w = 200, position 0 sits at x 5 and position 1 at x 195.
double knobX(double f, double w) { return std::min(std::max(w * f, 5.0), w - 5); }

std::optional<double> positionOfX(double x, double w) {
    if (!(w > 0) || !std::isfinite(x))
        return std::nullopt;
    if (x > w - 6)
        return 1.0;
    if (x < 6)
        return 0.0;
    // With w = 200, x 100 gives 0.5, x 4 gives 0 and x 196 gives 1.
    return std::min(std::max(x, 0.0), w) / w;
}

std::optional<DragAxis> lockedAxis(double dx, double dy) {
    if (std::abs(dx) < lockDistance && std::abs(dy) < lockDistance)
        return std::nullopt;
    return std::abs(dy) > std::abs(dx) ? DragAxis::vertical : DragAxis::horizontal;
}

double roundedTo(double value, double step) { return std::round(value / step) * step; }

QString wholeText(double value) {
    const double r = std::round(value);
    if (!std::isfinite(r))
        return QString();
    // A value such as -0.4 rounds to -0; mapping it to 0 keeps it from printing "-0".
    return QString::number(static_cast<long long>(r == 0 ? 0 : r));
}

std::optional<double> readNumber(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QByteArray bytes = t.toUtf8();
    // std::from_chars takes no leading '+', so it is dropped first and "+5" reads as 5.
    if (bytes.startsWith('+'))
        bytes.remove(0, 1);
    double n = 0;
    const char *end = bytes.constData() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.constData(), end, n);
    // Requiring the parse to reach the end rejects trailing text such as "12px".
    if (error != std::errc() || stop != end || !std::isfinite(n))
        return std::nullopt;
    return n;
}

} // namespace graphs
