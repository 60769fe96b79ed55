/*
 * Measures sound in media files for the self-test. readAll decodes a file's first sound stream
 * into interleaved floats through AvAudioReader. nativeFormat asks AvAsset for that stream's own
 * rate and channel count, so a read can keep the file's format. monoSamples and bandEnergy work at
 * a fixed 48 kHz, while rmsLevels and openAudioFiles read at the native rate. bestLag, percentile
 * and sortedLevels work only on the level lists these produce.
 */
#include "diagnostics/selftest/ProbeSound.h"

#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace SelfTest {

namespace {

// bandEnergy computes its filter frequency against this rate, so it fits only samples read at this
// rate, as monoSamples reads them.
constexpr int probeRate = 48000;
constexpr qsizetype readChunkFrames = 8192;
// A level curve longer than this (a day at 48 kHz) is not a test file.
constexpr qint64 maxProbeFrames = qint64(1) << 32;

// Every frame of the first sound stream at `rate` and `channels`, interleaved; none when the
// file cannot be opened. A read error ends the list where it happened.
std::optional<QList<float>> readAll(const QString &path, int rate, int channels) {
    AvAudioReader reader;
    if (!reader.open(path, rate, channels))
        return std::nullopt;
    QList<float> all;
    for (;;) {
        // Reads up to 8192 frames per call. An empty chunk and a failed read both end the loop, so
        // a read error returns what came before it.
        const std::optional<QList<float>> chunk = reader.read(readChunkFrames);
        if (!chunk || chunk->isEmpty())
            break;
        all.append(*chunk);
        // Checked after every chunk, so an overlong stream stops once it passes 2^32 frames. The
        // whole file then counts as unreadable rather than cut short.
        if (all.size() / channels > maxProbeFrames)
            return std::nullopt;
    }
    return all;
}

// The file's own rate and channel count, from its chosen sound stream.
bool nativeFormat(const QString &path, int *rate, int *channels) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return false;
    const AvAsset::Stream *audio = opened.asset->audioStream();
    // A stream reporting no rate or no channels is refused here. This also keeps readAll's frame
    // count from dividing by zero channels.
    if (!audio || audio->sampleRate <= 0 || audio->channelCount <= 0)
        return false;
    *rate = audio->sampleRate;
    *channels = audio->channelCount;
    return true;
}

} // namespace

QList<float> monoSamples(const QString &path) {
    return readAll(path, probeRate, 1).value_or(QList<float>{});
}

double bandEnergy(const QList<float> &samples, double frequencyHz) {
    // Band-pass biquad coefficients normalised by a0 = 1 + alpha, where alpha = sin(w)/(2Q) with Q
    // 1.41, and b1 is zero. At 1000 Hz, w ≈ 0.1309, sin ≈ 0.1305 and alpha ≈ 0.0463.
    const double w = 2 * std::numbers::pi * frequencyHz / probeRate;
    const double s = std::sin(w), c = std::cos(w);
    const double alpha = s / 2.82;
    const double b0 = alpha / (1 + alpha), b2 = -alpha / (1 + alpha);
    const double a1 = 2 * c / (1 + alpha), a2 = (1 - alpha) / (1 + alpha);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
    for (const float sample : samples) {
        const double x = sample;
        // a1 already carries the sign of its recursive term, so the update adds a1·y1 and
        // subtracts a2·y2. The filter state starts at zero on every call.
        const double y = b0 * x + b2 * x2 + a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        sum += y * y;
    }
    // This is the sum of squared outputs, not a mean. The 1e-12 floor makes silence or an empty
    // list come out at −120 dB instead of minus infinity.
    return 10 * std::log10(sum + 1e-12);
}

QList<double> rmsLevels(const QString &path, double windowTime) {
    int rate = 0, channels = 0;
    if (!nativeFormat(path, &rate, &channels))
        return {};
    const double n = std::floor(windowTime * rate);
    // Written as !(n >= 1) so that a NaN window time is rejected as well. Windows beyond
    // maxProbeFrames are refused before any reading or cast to qint64.
    if (!(n >= 1) || n > double(maxProbeFrames))
        return {};
    const std::optional<QList<float>> all = readAll(path, rate, channels);
    if (!all)
        return {};
    const qint64 window = qint64(n);
    const qint64 frames = all->size() / channels;
    QList<double> levels;
    // Stops before frames − window. With 10 frames and a window of 5, only the window at 0 is
    // measured and the one at 5 is not. A window as long as the file or longer gives no levels.
    for (qint64 start = 0; start < frames - window; start += window) {
        float sumSquares = 0; // single precision, as the curves were first measured
        for (qint64 i = start; i < start + window; ++i) {
            // The index i·channels picks the first channel of each interleaved frame.
            const float x = (*all)[i * channels];
            sumSquares += x * x;
        }
        levels.append(20 * std::log10(std::sqrt(double(sumSquares) / double(window)) + 1e-9));
    }
    return levels;
}

int bestLag(const QList<double> &a, const QList<double> &b) {
    constexpr int maxLag = 20;
    // 999 lies far outside ±20, so a caller can tell too little data from a real lag.
    if (a.size() < maxLag || b.size() < maxLag)
        return 999;
    // Levels are floored at −60 dB and raised by 60. Every term is therefore 0 or more, and
    // windows at or below −60 dB add nothing to a lag's score.
    const auto lifted = [](double v) { return std::max(v, -60.0) + 60; };
    int best = -maxLag;
    double bestSum = -1;
    // Lags run from −20 upward, and the strict > keeps the first best sum, so ties go to the
    // smaller lag. The overlap shrinks as |lag| grows, so lags near ±20 sum over fewer windows.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        for (qsizetype k = std::max<qsizetype>(0, -lag); k < a.size() && k + lag < b.size(); ++k)
            sum += lifted(a[k]) * lifted(b[k + lag]);
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

double percentile(const QList<double> &values, double p) {
    if (values.isEmpty() || !(p >= 0 && p <= 1))
        return 0;
    const QList<double> sorted = sortedLevels(values);
    // The index is truncated: with 5 values, p 0.9 picks index 3 (0.9·4 = 3.6), and p 1 picks the
    // largest value.
    return sorted[qsizetype(p * double(sorted.size() - 1))];
}

QList<double> sortedLevels(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values;
}

QList<OpenedAudio> openAudioFiles(const QStringList &paths) {
    QList<OpenedAudio> files;
    for (const QString &path : paths) {
        int rate = 0, channels = 0;
        if (!nativeFormat(path, &rate, &channels))
            continue;
        // Counted by reading one channel at the file's rate: the container's length is rounded.
        const std::optional<QList<float>> all = readAll(path, rate, 1);
        if (!all)
            continue;
        files.append({path, rate, all->size()});
    }
    return files;
}

QList<double> durations(const QList<OpenedAudio> &files) {
    QList<double> lengths;
    lengths.reserve(files.size());
    for (const OpenedAudio &file : files)
        lengths.append(file.seconds());
    return lengths;
}

std::optional<double> seconds(const std::optional<OpenedAudio> &file) {
    if (!file)
        return std::nullopt;
    return file->seconds();
}

} // namespace SelfTest
