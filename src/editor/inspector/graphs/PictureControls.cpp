/*
 * Turns pointer positions on the colour wheel, the level line and the levels strip into the values
 * those controls report, and builds their read-outs and help text. Every function is stateless and
 * works from the control sizes declared beside it, so a caller passes positions in the control's
 * own coordinates and stores what comes back.
 */
#include "PictureControls.h"

#include <algorithm>
#include <cmath>

namespace PictureControls {

// The wheel's centre is at half its size, 39, and a pointer 31 points from it lands on the unit
// rim: (70, 39) gives (1, 0), and (101, 39) gives d = 2, pulled back to (1, 0).
WheelPoint wheelPointAt(double px, double py) {
    const double r = wheelSize / 2;
    double x = (px - r) / wheelReach;
    double y = (py - r) / wheelReach;
    const double d = std::hypot(x, y);
    // The negated test sends a NaN distance to the centre too; anything within 0.06, under two
    // points from the centre, snaps there.
    if (!(d >= 0.06))
        return {0, 0};
    if (d > 1) {
        x /= d;
        y /= d;
    }
    return {std::round(x * 100) / 100, std::round(y * 100) / 100};
}

double lineLevelAt(double px) {
    // Maps 0...66 onto -100...100: x = 33 gives 0, x = 49.5 gives 50, x = 0 gives -100.
    const double v = (px / levelLineWidth * 2 - 1) * 100;
    if (!std::isfinite(v))
        return 0;
    const double level = v < -100 ? -100 : std::round(std::min(v, 100.0));
    // The snap comes after rounding, so 2.9 becomes 3 and stays, while 2.4 becomes 2 and snaps to
    // 0.
    return std::abs(level) < 3 ? 0 : level;
}

QString levelReadout(double level, bool lineDragging) {
    // Truncation toward zero means a level strictly between -1 and 1 shows nothing, unless it is
    // exactly 0 during a line drag.
    const double whole = std::trunc(level);
    if (!std::isfinite(whole))
        return {};
    if (whole > 0)
        return u'+' + QString::number(static_cast<long long>(whole));
    if (whole < 0)
        return QString::number(static_cast<long long>(whole));
    return level == 0 && lineDragging ? QStringLiteral("0") : QString();
}

QString wheelHelp(const QString &title) {
    return QStringLiteral("Drag to tint ") + title.toLower() +
           QStringLiteral(". Double-click to reset.");
}

QString lineHelp(const QString &title) {
    return QStringLiteral("Drag to brighten or darken the ") + title.toLower() +
           QStringLiteral(". Double-click to reset.");
}

std::optional<LevelsHandle> grabbedHandle(double startX, double w, double black, double white,
                                          double mid) {
    const double width = w >= 1 ? w : 1;
    std::optional<LevelsHandle> best;
    double bestDistance = 0;
    const std::pair<LevelsHandle, double> handles[] = {
        {LevelsHandle::black, black}, {LevelsHandle::white, white}, {LevelsHandle::mid, mid}};
    for (const auto &[handle, value] : handles) {
        // A value of 0...255 sits at width * value / 255 along the strip; the strict comparison
        // keeps the earlier handle on a tie, and a non-finite distance is never taken.
        const double d = std::abs(startX - width * value / 255);
        if (std::isfinite(d) && (!best || d < bestDistance)) {
            best = handle;
            bestDistance = d;
        }
    }
    if (!best || bestDistance > handleReach)
        return std::nullopt;
    return best;
}

LevelsReport handleReport(LevelsHandle handle, double x, double w) {
    const double width = w >= 1 ? w : 1;
    const double p = x / width;
    // A NaN or non-positive x gives 0 and anything past the right end gives 255; at x = w / 2 the
    // value is 127.5, so black and white report 128, as halves round away from zero, and mid
    // reports 127.5.
    const double t = !(p > 0) ? 0 : std::min(p, 1.0) * 255;
    switch (handle) {
    case LevelsHandle::black:
        return {std::min(std::round(t), 254.0), std::nullopt, std::nullopt};
    case LevelsHandle::white:
        return {std::nullopt, std::max(std::round(t), 1.0), std::nullopt};
    case LevelsHandle::mid:
        return {std::nullopt, std::nullopt, t};
    }
    return {};
}

} // namespace PictureControls
