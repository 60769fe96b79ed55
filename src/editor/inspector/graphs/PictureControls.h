// The gestures of the colour wheel, the level line under it and the levels strip's three
// handles, as pure functions of pointer positions in each control's own coordinates.
// Any thread.
#pragma once

#include "model/ColorGrade.h"

#include <QString>

#include <optional>

namespace PictureControls {

constexpr double wheelSize = 78;
constexpr double wheelReach = 31; // half the wheel less 8: the rim of the unit circle
constexpr double levelLineWidth = 66;
constexpr double levelLineHeight = 14;
constexpr double handleReach = 6; // a levels handle is taken closer than this

// The tint under a dragged pointer: the centre snaps to (0, 0), outside the rim stays on it,
// hundredths half away from zero.
WheelPoint wheelPointAt(double px, double py);
// The level under x on the level line: -100...100 in whole numbers, |v| < 3 snapping to 0.
double lineLevelAt(double px);
// The read-out beside a wheel's title: "+12", "-7", "0" only while the line is dragged.
QString levelReadout(double level, bool lineDragging);
QString wheelHelp(const QString &title);
QString lineHelp(const QString &title);

enum class LevelsHandle { black, white, mid };

// The handle a drag starting at x takes: the nearest (ties to black, then white), none when
// it is farther than 6 points. A strip narrower than 1 counts as 1 wide.
std::optional<LevelsHandle> grabbedHandle(double startX, double w, double black, double white,
                                          double mid);
// What a drag on a handle reports at x: black at most 254, white at least 1 (whole numbers),
// mid unrounded.
struct LevelsReport {
    std::optional<double> black;
    std::optional<double> white;
    std::optional<double> mid;
};
LevelsReport handleReport(LevelsHandle handle, double x, double w);

} // namespace PictureControls
