// What the three inspector graphs (speed ramp, zoom move, axis move) share below the widgets:
// where a value and a position sit in the graph area, how a drag reads them back and locks its
// direction, and how a typed value is read. Coordinates are logical pixels of the graph area,
// origin top left, y down. Pure functions; any thread.
#pragma once

#include <QString>

#include <optional>

namespace graphs {

constexpr double areaHeight = 76;
constexpr double knobRadius = 10;  // a knob is hit closer than this
constexpr double lineReach = 8;    // a level line is hit closer than this, vertically
constexpr double lockDistance = 4; // a knob's drag picks its direction after this
constexpr int curveSamples = 160;  // the curve is drawn through 161 points

enum class DragAxis { horizontal, vertical };

// y of a normalised level v (0 bottom, 1 top): 6 points kept free above and below.
double yOfLevel(double v, double h);
// The level under y, unclamped; none when the area is too low to hold one.
std::optional<double> levelOfY(double y, double h);
// x of a knob at position f: kept 5 points inside either edge.
double knobX(double f, double w);
// The position under x: 0 within 6 points of the left edge, 1 within 6 of the right, else
// x/w kept within 0...1; none for an area without width.
std::optional<double> positionOfX(double x, double w);
// The direction a knob's drag locks to after a move of (dx, dy); none while under 4 points.
// A tie goes to horizontal.
std::optional<DragAxis> lockedAxis(double dx, double dy);

// Half away from zero, as every shown and stored whole number, hundredth or tenth.
double roundedTo(double value, double step);
// A whole number as shown: rounded half away from zero, "-" for negatives, never "-0".
QString wholeText(double value);
// A typed value: white space and line breaks trimmed, then the whole rest a decimal number
// ("1e3" reads, "12px" does not). None for an empty, unreadable or non-finite text.
std::optional<double> readNumber(const QString &text);

} // namespace graphs
