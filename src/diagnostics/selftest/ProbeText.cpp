/*
 * Turns clip lists, numbers and caption blocks into plain lists and short texts that checks
 * compare with expected values. Each function walks its input once and appends one output per
 * element in order. differences is the exception and stops at the shorter list. The text forms go
 * through ReportText::format, apart from the millisecond texts, which use QString::number.
 */
#include "diagnostics/selftest/ProbeText.h"

#include "diagnostics/ReportText.h"

#include <climits>

namespace SelfTest {

QList<QList<double>> spans(const QList<Clip> &clips) {
    QList<QList<double>> out;
    out.reserve(clips.size());
    for (const Clip &clip : clips)
        out.append({clip.start, clip.end()});
    return out;
}

QList<ClipSpanFlags> spanFlags(const QList<Clip> &clips) {
    QList<ClipSpanFlags> out;
    out.reserve(clips.size());
    for (const Clip &clip : clips)
        out.append({clip.start, clip.end(), clip.isFrozen()});
    return out;
}

QList<int> magnitudes(const QList<int> &values) {
    QList<int> out;
    out.reserve(values.size());
    for (const int v : values)
        out.append(v == INT_MIN ? v : (v < 0 ? -v : v));
    return out;
}

QList<double> differences(const QList<double> &first, const QList<double> &second) {
    QList<double> out;
    const qsizetype n = std::min(first.size(), second.size());
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append(first[i] - second[i]);
    return out;
}

QStringList spanTexts(const QList<Clip> &clips, const char *format) {
    QStringList out;
    out.reserve(clips.size());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    for (const Clip &clip : clips)
        out.append(ReportText::format(format, clip.start, clip.end()));
#pragma GCC diagnostic pop
    return out;
}

QStringList pairTexts(const QList<std::pair<double, double>> &pairs) {
    QStringList out;
    out.reserve(pairs.size());
    for (const auto &[a, b] : pairs)
        out.append(ReportText::format("%.2f-%.2f", a, b));
    return out;
}

QStringList twoDecimalTexts(const QList<double> &values) {
    QStringList out;
    out.reserve(values.size());
    for (const double v : values)
        out.append(ReportText::format("%.2f", v));
    return out;
}

QStringList blockStartTexts(const QList<CaptionBlock> &blocks) {
    QStringList out;
    out.reserve(blocks.size());
    for (const CaptionBlock &block : blocks)
        out.append(ReportText::format("%.1f", block.start));
    return out;
}

QStringList millisecondTexts(const QList<int> &steps) {
    QStringList out;
    out.reserve(steps.size());
    for (const int step : steps)
        out.append(QString::number(qint64(step) * 10) + QStringLiteral("ms"));
    return out;
}

} // namespace SelfTest
