/*
 * Pure arithmetic for the measuring probes: sweep and seek positions, medians, per-wrap gap texts
 * and a sampled mean colour, all formatted through printedNumber.
 */
#include "diagnostics/launch/ProbeFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Launch {

// The list is taken by value, so sorting leaves the caller's list untouched. For example, {3, 1,
// 2, 4} sorts to {1, 2, 3, 4}, and index 2 gives 3.
double upperMedian(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QStringList longestGapTexts(const QList<double> &wraps, const QList<FrameStep> &steps) {
    QStringList texts;
    for (const double wrap : wraps) {
        double longest = 0;
        // A step counts for a wrap only when its time lies strictly within 0.5 s on either side of
        // it.
        for (const FrameStep &step : steps)
            if (std::abs(step.at - wrap) < 0.5)
                longest = std::max(longest, step.gap);
        texts.append(printedNumber("%.0f ms", longest * 1000));
    }
    return texts;
}

double sweepPosition(int step, double duration) {
    // For a 10 s timeline, span is min(3.5, 2.5) = 2.5, so step 0 sits at 2.0 s. Because 1 − cos
    // lies in 0…2, no step goes past 2.0 + 5.0 = 7.0 s. The outer min keeps any position at least
    // 0.1 s short of the end.
    const double span = std::min(0.35 * duration, 2.5);
    return std::min(0.2 * duration + (1 - std::cos(step / 60.0 * 2.2)) * span, duration - 0.1);
}

double seekPosition(int jump, double duration) {
    // For example, j = 1 gives m = 7, so a 60 s timeline gives 60·(0.1 + 0.8·7/24) = 20 s. For j =
    // 4, 28 wraps to m = 4.
    return duration * (0.1 + 0.8 * double((7 * jump) % 24) / 24);
}

std::optional<std::array<double, 3>> meanRGB(const QImage &image) {
    if (image.isNull())
        return std::nullopt;
    // Other formats are converted so every pixel is four bytes in R, G, B, A order. Premultiplied
    // RGBA is read as it stands.
    const QImage rgba = image.format() == QImage::Format_RGBA8888 ||
                                image.format() == QImage::Format_RGBA8888_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_RGBA8888);
    double sum[3] = {0, 0, 0};
    qint64 count = 0;
    // Steps of 8 in both directions: a 20 × 10 image samples x = 0, 8, 16 and y = 0, 8, which is
    // six pixels. A non-null image always gives a count of at least one.
    for (int y = 0; y < rgba.height(); y += 8) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); x += 8) {
            const uchar *p = row + qsizetype(x) * 4;
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            ++count;
        }
    }
    return std::array<double, 3>{sum[0] / double(count), sum[1] / double(count),
                                 sum[2] / double(count)};
}

QString printedNumber(const char *format, double value) {
    char buffer[64];
    // snprintf truncates to 63 characters plus the terminator, so an over-long result is cut
    // rather than overflowing.
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

} // namespace Launch
