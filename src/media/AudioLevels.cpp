#include "AudioLevels.h"

#include "model/Timecode.h"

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
    const double index = std::floor(slotsPerSecond * sourceTime);
    if (!(index > 0))
        return 0;
    return index >= double(count) ? count : qsizetype(index);
}

// The values of the clip's source span; empty when the span or the waveform is unusable.
QList<float> span(const Clip &clip, const ::Waveform &waveform) {
    const double rate = waveform.peaksPerSecond;
    const double start = clip.sourceStart;
    const double end = start + clip.sourceLength();
    if (!std::isfinite(rate) || rate <= 0 || !std::isfinite(start) || !std::isfinite(end))
        return {};
    const qsizetype count = waveform.peaks.size();
    const qsizetype from = slotAt(rate, start, count);
    const qsizetype to = slotAt(rate, end, count);
    return to > from ? waveform.peaks.mid(from, to - from) : QList<float>();
}

// Active spans and ducking, in timeline seconds.
constexpr double probeStep = 0.05;
constexpr double activeLevel = 0.03;
constexpr double joinGap = 0.35;
constexpr double duckLead = 0.15;
constexpr double duckRelease = 0.5;

// The loudest slot over the source span [from, to), at least the slot holding `from`; 0 where
// the span lies outside the waveform. A probe reads only its own step: reaching into the slot
// of the next probe would open spans a step early whenever sound starts on a probe.
double loudestOver(const ::Waveform &waveform, double from, double to) {
    const double rate = waveform.peaksPerSecond;
    // Edges within a millionth of a slot of a boundary count as on it, so that rounding in
    // the probe times never reaches into a neighbouring slot.
    constexpr double slack = 1e-6;
    const double first = std::floor(from * rate + slack);
    const double last = std::max(first + 1, std::ceil(to * rate - slack)); // past the end
    const double lo = std::max(first, 0.0);
    const double hi = std::min(last, double(waveform.peaks.size()));
    // Written so that NaN bounds read as an empty span; clamped before any conversion.
    if (!(lo < hi))
        return 0;
    float loudest = 0;
    for (qsizetype i = qsizetype(lo); i < qsizetype(hi); ++i)
        loudest = std::max(loudest, waveform.peaks[i]);
    return loudest;
}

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
        double x = target - m.loudnessDB - trackGain;
        if (matching)
            x = std::min(x, peakCeilingDB - m.peakDB - trackGain);
        if (std::isnan(x))
            continue;
        x = std::round(x * 10) / 10;
        result.insert(m.clipID, std::clamp(x, lowestGainDB, highestGainDB));
    }
    return result;
}

Spans activeSpans(const QUuid &trackID, const Project &project, MediaStore &media) {
    Spans spans;
    for (const Clip &clip : project.clips) {
        if (clip.trackID != trackID || clip.kind != ClipKind::audio)
            continue;
        const double start = clip.start;
        const double end = clip.end();
        if (!std::isfinite(start) || !std::isfinite(end) || !(start < end))
            continue;
        const std::optional<::Waveform> waveform = media.waveform(clip);
        if (!waveform || waveform->peaks.isEmpty() || !std::isfinite(waveform->peaksPerSecond) ||
            !(waveform->peaksPerSecond > 0))
            continue;
        const double gain = dbToGain(clip.gainDB);
        bool open = false;
        double openedAt = 0;
        // Probe times are counted, not summed, so that long clips do not drift.
        for (qint64 k = 0;; ++k) {
            const double t = start + double(k) * probeStep;
            if (!(t < end))
                break;
            const double from = clip.sourceTime(t);
            const double to = clip.sourceTime(t + probeStep);
            const double fade = clip.fadeGain(t);
            if (!std::isfinite(from) || !std::isfinite(to) || !std::isfinite(fade))
                continue;
            const double level = gain * loudestOver(*waveform, from, to) * fade;
            if (level > activeLevel && !open) {
                open = true;
                openedAt = t;
            } else if (level <= activeLevel && open) {
                open = false;
                spans.append({openedAt, t});
            }
        }
        if (open)
            spans.append({openedAt, end});
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    Spans merged;
    for (const auto &span : spans) {
        if (!merged.isEmpty() && span.first - merged.last().second < joinGap)
            merged.last().second = std::max(merged.last().second, span.second);
        else
            merged.append(span);
    }
    return merged;
}

Spans activeSpans(const Track &track, const Project &project, MediaStore &media) {
    return activeSpans(track.id, project, media);
}

double duckGain(const Spans &spans, double t, double floor) {
    double gain = 1;
    for (const auto &[s, e] : spans) {
        if (!(t >= s - duckLead && t <= e + duckRelease))
            continue;
        const double k = t < s ? (s - t) / duckLead : t > e ? (t - e) / duckRelease : 0;
        gain = std::min(gain, floor + (1 - floor) * k);
    }
    return gain;
}

} // namespace AudioLevels
