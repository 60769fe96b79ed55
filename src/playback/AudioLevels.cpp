/*
 * Measures a clip's loudness and peak from the cached waveform slots over its source span, and
 * turns a list of such measures into per-clip gains. Loudness averages the squares of non-silent
 * slots; peak takes the largest slot; gains aim each clip at a fixed target or, when matching, at
 * the median of what the clips currently play at.
 */
#include "AudioLevels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double targetDB = -20;
constexpr double peakCeilingDB = -1;
constexpr double lowestGainDB = -24;
constexpr double highestGainDB = 12;
// Slots at or below this level are silence and do not count towards loudness.
constexpr float silence = 0.003f;

// The slot index of a source time, held inside 0...count so that no conversion overflows.
qsizetype slotAt(double slotsPerSecond, double sourceTime, qsizetype count) {
    // Example: 100 slots per second at 1.234 s gives 123; negative times and NaN give 0, and times
    // past the end give count.
    const double index = std::floor(slotsPerSecond * sourceTime);
    if (!(index > 0))
        return 0;
    return index >= double(count) ? count : qsizetype(index);
}

// The values of the clip's source span; empty when the span or the waveform is unusable.
QList<float> span(const Clip &clip, const ::Waveform &waveform) {
    const double rate = waveform.peaksPerSecond;
    if (!std::isfinite(rate) || rate <= 0)
        return {};
    const qsizetype count = waveform.peaks.size();
    const qsizetype from = slotAt(rate, clip.sourceStart, count);
    const qsizetype to = slotAt(rate, clip.sourceStart + clip.sourceLength(), count);
    // Half-open: slots from..to-1.
    return to > from ? waveform.peaks.mid(from, to - from) : QList<float>();
}

// Callers pass a non-empty list; e.g. {-30, -20, -18, -10} gives -19.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

namespace AudioLevels {

std::optional<double> loudness(const Clip &clip, const ::Waveform &waveform) {
    double sum = 0;
    qsizetype counted = 0;
    for (float v : span(clip, waveform)) {
        if (v > silence) {
            sum += double(v) * double(v);
            ++counted;
        }
    }
    if (counted == 0)
        return std::nullopt;
    // Example: every counted slot at 0.1 gives 10 × log10(0.01) = -20 dB.
    return 10 * std::log10(sum / double(counted));
}

std::optional<double> loudness(const Clip &clip, MediaStore &media) {
    const auto waveform = media.waveform(clip);
    return waveform ? loudness(clip, *waveform) : std::nullopt;
}

std::optional<double> peak(const Clip &clip, const ::Waveform &waveform) {
    const QList<float> values = span(clip, waveform);
    if (values.isEmpty())
        return std::nullopt;
    const float largest = *std::max_element(values.cbegin(), values.cend());
    if (!(largest > 0))
        return std::nullopt;
    // Example: a largest slot of 0.5 gives about -6.02 dB.
    return 20 * std::log10(double(largest));
}

std::optional<double> peak(const Clip &clip, MediaStore &media) {
    const auto waveform = media.waveform(clip);
    return waveform ? peak(clip, *waveform) : std::nullopt;
}

QHash<QUuid, double> gains(const QList<Measure> &measures, bool matching) {
    QHash<QUuid, double> result;
    if (measures.isEmpty())
        return result;
    double target = targetDB;
    if (matching) {
        QList<double> playing;
        for (const Measure &m : measures)
            playing.append(m.loudnessDB + m.clipGainDB + m.trackGainDB);
        target = median(playing);
    }
    for (const Measure &m : measures) {
        const double trackGain = matching ? m.trackGainDB : 0;
        // When matching, the track's gain is also taken off, and clipGainDB enters only the
        // median.
        double x = target - m.loudnessDB - trackGain;
        if (matching)
            x = std::min(x, peakCeilingDB - m.peakDB - trackGain);
        // A clip whose gain is NaN is left out of the result.
        if (std::isnan(x))
            continue;
        x = std::round(x * 10) / 10;
        result.insert(m.clipID, std::clamp(x, lowestGainDB, highestGainDB));
    }
    return result;
}

} // namespace AudioLevels
