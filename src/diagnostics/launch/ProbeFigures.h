// The arithmetic of the measuring probes, apart from their waits: the playhead positions of
// the scrub sweep and the seek jumps, the medians and per-wrap gaps they print, and the mean
// colour of a frame. Pure; any thread.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace Launch {

struct FrameStep {
    double at = 0;  // seconds on the probe's clock
    double gap = 0; // seconds the previous frame stayed on screen
};

// The element at count / 2 of the sorted values (the upper middle for an even count); 0 for
// none, so an empty run still prints a figure.
double upperMedian(QList<double> values);
// Per wrap, the longest gap among the steps less than 0.5 s from it, as "%.0f ms" ("0 ms"
// when none lies that close).
QStringList longestGapTexts(const QList<double> &wraps, const QList<FrameStep> &steps);

// Position of sweep step i (0…239) on a timeline of `duration` seconds.
double sweepPosition(int step, double duration);
// Position of seek jump j (0…23): every fraction 0.1 + 0.8·m/24 once, m = 7j mod 24.
double seekPosition(int jump, double duration);

// Mean red, green and blue of every 8th pixel of every 8th row; none for an empty image.
std::optional<std::array<double, 3>> meanRGB(const QImage &image);

// printf-style text of one number, in the C locale.
QString printedNumber(const char *format, double value);

} // namespace Launch
