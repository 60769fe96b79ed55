// Number lists taken from clip lists and the short texts the checks print of them, formatted
// with the C library's printf in the C locale ("%.1f" of 1.25 is "1.2": halves round to even).
// Each returns one entry per input entry, in order; [] for [].
#pragma once

#include "model/Captions.h"
#include "model/Clip.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <tuple>
#include <utility>

namespace SelfTest {

struct ClipSpanFlags {
    double start = 0;
    double end = 0;
    bool frozen = false; // only a freeze flag set to true
    friend bool operator==(const ClipSpanFlags &, const ClipSpanFlags &) = default;
};

// [start, end] of each clip.
QList<QList<double>> spans(const QList<Clip> &clips);
QList<ClipSpanFlags> spanFlags(const QList<Clip> &clips);
// Absolute values; the smallest int has none and is kept as it is.
QList<int> magnitudes(const QList<int> &values);
// first[i] − second[i] up to the end of the shorter list.
QList<double> differences(const QList<double> &first, const QList<double> &second);

// `format` takes two doubles (start, end): callers pass "%.1f-%.1f" or "%.2f-%.2f".
QStringList spanTexts(const QList<Clip> &clips, const char *format);
QStringList pairTexts(const QList<std::pair<double, double>> &pairs); // "%.2f-%.2f"
QStringList twoDecimalTexts(const QList<double> &values);             // "%.2f"
QStringList blockStartTexts(const QList<CaptionBlock> &blocks);       // "%.1f" of the start
QStringList millisecondTexts(const QList<int> &steps);                // 10 ms steps: 5 → "50ms"

} // namespace SelfTest
