/*
 * Implements the loudness measurement. A Measurement scales each incoming stereo chunk by its
 * gain, zeroes non-finite values and optionally limits it. It then feeds a true-peak detector and
 * a two-lane K-weighting pass that sums 100 ms block powers. finish() drains the limiter and the
 * detector, then gates overlapping four-block windows, first absolutely and then relatively, to
 * get integrated loudness beside the sample and true peaks. Files with one sound stream are
 * decoded by a plain reader; several streams, and compositions, go through a mixing reader that
 * must deliver 48 kHz stereo and reach completion.
 */
#include "LoudnessMeter.h"

#include "media/PeakLimiter.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/Composition.h"
#include "platform/av/CompositionAudioReader.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr qsizetype blockFrames = 4800; // 100 ms at 48 kHz
// Windows start at every block, so neighbouring windows share three blocks.
constexpr qsizetype blocksPerGate = 4;  // 400 ms gating blocks, stepped by one block
constexpr double absoluteGate = -70;    // LUFS
constexpr double relativeGate = -10;    // LU below the loudness of what passed the first gate
// Frames per pass through the scratch buffer in add(), independent of block size: 10,000 frames go
// as 4,096, 4,096 and 1,808.
constexpr qsizetype chunkFrames = 4096;
// Frames asked of the file reader per read in measureFirstSound.
constexpr qsizetype readFrames = 48000;

// Power is floored at 1e-12 so that silence gives a finite value: zero power yields 10 times
// log10(1e-12) minus 0.691, which is -120.691.
double loudnessOf(double power) { return 10 * std::log10(std::max(power, 1e-12)) - 0.691; }

// A compiler vector of two doubles, one lane per channel, so both channels are filtered in one
// expression.
typedef double Double2 __attribute__((vector_size(16)));

// The lane-wise comparison negates each negative lane on its own.
Double2 abs2(Double2 v) { return v < 0 ? -v : v; }

} // namespace

namespace LoudnessMeter {

Biquad Biquad::shelf() {
    return {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
            0.73248077421585};
}

Biquad Biquad::highPass() { return {1, -2, 1, -1.99004745483398, 0.99007225036621}; }

struct Measurement::State {
    std::optional<PeakLimiter> limiter;
    float gain = 1;
    TruePeakDetector detector;
    // Both channels use the same coefficients and differ only in their z1/z2 state; weigh() reads
    // the coefficients from entry 0.
    Biquad shelf[2] = {Biquad::shelf(), Biquad::shelf()};
    Biquad highPass[2] = {Biquad::highPass(), Biquad::highPass()};
    double samplePeak = 0;
    float truePeak = 0;
    // Sum of squared weighted output of both channels for the block still filling; blockFilled
    // counts its frames.
    double blockSum = 0;
    qsizetype blockFilled = 0;
    // One mean power per completed 100 ms block; a trailing partial block is never pushed, so it
    // does not count.
    std::vector<double> blockPowers;
    std::vector<float> scratch;
    // Set by finish(); from then on add() ignores input and finish() returns none.
    bool finished = false;

    // Meters frames that already went through gain and limiter.
    void walk(const float *samples, qsizetype frames);
    // K-weights both channels at once and closes blocks as they fill.
    void weigh(const float *samples, qsizetype frames);
};

void Measurement::State::walk(const float *samples, qsizetype frames) {
    truePeak = std::max(truePeak, detector.pushFrames(samples, frames));
    weigh(samples, frames);
}

void Measurement::State::weigh(const float *samples, qsizetype frames) {
    const Biquad &s = shelf[0];
    const Biquad &h = highPass[0];
    // Filter states are loaded into lanes, updated in registers and written back after the loop,
    // so the next call continues the same filters.
    Double2 sz1 = {shelf[0].z1, shelf[1].z1}, sz2 = {shelf[0].z2, shelf[1].z2};
    Double2 hz1 = {highPass[0].z1, highPass[1].z1}, hz2 = {highPass[0].z2, highPass[1].z2};
    Double2 peak = {0, 0};
    for (qsizetype done = 0; done < frames;) {
        // Each pass stops at a block boundary: with 3,000 frames already in the block and 4,096
        // fed, 1,800 close the block and 2,296 start the next.
        const qsizetype n = std::min(frames - done, blockFrames - blockFilled);
        const float *in = samples + 2 * done;
        Double2 sum = {0, 0};
        for (qsizetype i = 0; i < n; ++i) {
            const Double2 x = {double(in[2 * i]), double(in[2 * i + 1])};
            // The sample peak is taken on the filters' input, that is after gain and limiter.
            peak = peak > abs2(x) ? peak : abs2(x);
            const Double2 u = s.b0 * x + sz1;
            sz1 = s.b1 * x - s.a1 * u + sz2;
            sz2 = s.b2 * x - s.a2 * u;
            const Double2 y = h.b0 * u + hz1;
            hz1 = h.b1 * u - h.a1 * y + hz2;
            hz2 = h.b2 * u - h.a2 * y;
            sum += y * y;
        }
        blockSum += sum[0] + sum[1];
        blockFilled += n;
        done += n;
        if (blockFilled == blockFrames) {
            // Dividing by frames rather than by frames times channels adds the two channels' mean
            // squares together.
            blockPowers.push_back(blockSum / double(blockFrames));
            blockSum = 0;
            blockFilled = 0;
        }
    }
    for (int c = 0; c < 2; ++c) {
        shelf[c].z1 = sz1[c];
        shelf[c].z2 = sz2[c];
        highPass[c].z1 = hz1[c];
        highPass[c].z2 = hz2[c];
    }
    samplePeak = std::max(samplePeak, std::max(peak[0], peak[1]));
}

Measurement::Measurement(std::optional<double> ceilingDB, double gainDB)
    : d(std::make_unique<State>()) {
    if (ceilingDB)
        d->limiter.emplace(*ceilingDB);
    // Decibels to amplitude: a gain of 6 dB gives a factor of about 1.995.
    d->gain = float(std::pow(10.0, gainDB / 20));
    d->scratch.resize(2 * chunkFrames);
}

Measurement::~Measurement() = default;
Measurement::Measurement(Measurement &&) noexcept = default;
Measurement &Measurement::operator=(Measurement &&) noexcept = default;

void Measurement::add(const float *samples, qsizetype count) {
    if (d->finished || !samples)
        return;
    // Integer halving drops an odd trailing value.
    const qsizetype frames = count / 2;
    float *buffer = d->scratch.data();
    const float gain = d->gain;
    for (qsizetype done = 0; done < frames;) {
        const qsizetype n = std::min(chunkFrames, frames - done);
        const float *in = samples + 2 * done;
        // A value that is not a finite number would stay in the filters' state for good.
        for (qsizetype i = 0; i < 2 * n; ++i) {
            const float v = in[i] * gain;
            buffer[i] = std::isfinite(v) ? v : 0.0f;
        }
        // The limiter sees the signal after the gain, so a raised gain is pushed against the
        // ceiling.
        if (d->limiter)
            d->limiter->process(buffer, 2 * n);
        d->walk(buffer, n);
        done += n;
    }
}

std::optional<Result> Measurement::finish() {
    if (d->finished)
        return std::nullopt;
    d->finished = true;
    // The limiter's look-ahead still holds its last frames; flushing sends them through the meters
    // before the result is taken.
    if (d->limiter) {
        const QList<float> tail = d->limiter->flush();
        d->walk(tail.constData(), tail.size() / 2);
    }
    // Zeros as long as the detector's latency push the last real frames out of the true-peak
    // detector; they also pass through the K-weighting.
    const float zeros[2 * TruePeakDetector::latency] = {};
    d->walk(zeros, TruePeakDetector::latency);

    const std::vector<double> &blocks = d->blockPowers;
    // Fewer than four complete blocks, under 0.4 s, leave no gating window.
    if (qsizetype(blocks.size()) < blocksPerGate)
        return std::nullopt;
    std::vector<double> gates;
    gates.reserve(blocks.size());
    // Six blocks give the windows 0-3, 1-4 and 2-5.
    for (std::size_t i = 0; i + blocksPerGate <= blocks.size(); ++i) {
        const double z = (blocks[i] + blocks[i + 1] + blocks[i + 2] + blocks[i + 3]) / 4;
        if (loudnessOf(z) > absoluteGate)
            gates.push_back(z);
    }
    if (gates.empty())
        return std::nullopt;
    double sum = 0;
    for (double z : gates)
        sum += z;
    // The threshold is 10 LU below the mean of the windows that passed the absolute gate: a mean
    // of -20 LUFS puts it at -30, and only windows above that are averaged.
    const double threshold = loudnessOf(sum / double(gates.size())) + relativeGate;
    double kept = 0;
    qsizetype keptCount = 0;
    for (double z : gates) {
        if (loudnessOf(z) > threshold) {
            kept += z;
            ++keptCount;
        }
    }
    if (keptCount == 0)
        return std::nullopt;

    Result result;
    result.lufs = loudnessOf(kept / double(keptCount));
    const double a = d->samplePeak;
    result.peakDB = a > 0 ? 20 * std::log10(a) : silentDB;
    // Taking the larger value keeps the true peak at or above the sample peak.
    const double w = std::max(double(d->truePeak), a);
    result.truePeakDB = w > 0 ? 20 * std::log10(w) : silentDB;
    return result;
}

std::optional<Result> measure(const float *samples, qsizetype count,
                              std::optional<double> ceilingDB, double gainDB) {
    Measurement measurement(ceilingDB, gainDB);
    measurement.add(samples, count);
    return measurement.finish();
}

std::optional<Result> measure(const QList<float> &samples, std::optional<double> ceilingDB,
                              double gainDB) {
    return measure(samples.constData(), samples.size(), ceilingDB, gainDB);
}

namespace {

std::optional<Result> measureFirstSound(const QString &path, std::optional<double> ceilingDB,
                                        double gainDB) {
    AvAudioReader reader;
    if (!reader.open(path, sampleRate, 2))
        return std::nullopt;
    Measurement measurement(ceilingDB, gainDB);
    for (;;) {
        // A failed read gives none for the whole file; an empty piece marks the end.
        const std::optional<QList<float>> piece = reader.read(readFrames);
        if (!piece)
            return std::nullopt;
        if (piece->isEmpty())
            break;
        measurement.add(*piece);
    }
    return measurement.finish();
}

} // namespace

std::optional<Result> measureFile(const QString &path, std::optional<double> ceilingDB,
                                  double gainDB) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    return measure(*opened.asset, ceilingDB, gainDB);
}

std::optional<Result> measure(const AvAsset &asset, std::optional<double> ceilingDB,
                              double gainDB) {
    if (!asset.audioStream())
        return std::nullopt;
    QList<const AvAsset::Stream *> sounds;
    // Only audio streams that are decodable and of positive duration count toward the mix.
    for (const AvAsset::Stream &s : asset.streams())
        if (s.kind == AvAsset::StreamKind::audio && s.decodable && s.duration > 0)
            sounds.append(&s);
    // With zero or one such stream, the file is decoded straight from its path.
    if (sounds.size() < 2)
        return measureFirstSound(asset.path(), ceilingDB, gainDB);

    // Every sound stream is heard together, each at its own place on the file's timeline.
    double earliest = sounds.front()->startTime;
    for (const AvAsset::Stream *s : sounds)
        earliest = std::min(earliest, s->startTime);
    auto composition = std::make_shared<Composition>();
    for (const AvAsset::Stream *s : sounds) {
        const auto start = MediaTime::fromSeconds(s->startTime, sampleRate);
        const auto duration = MediaTime::fromSeconds(s->duration, sampleRate);
        // Each stream is placed at its offset from the earliest start: streams starting at 0.5 s
        // and 2.0 s land at 0 and 1.5 s.
        const auto at = MediaTime::fromSeconds(s->startTime - earliest, sampleRate);
        const std::optional<qint32> track = composition->addMutableTrack(MediaType::audio);
        // A time that cannot be converted, a track that cannot be added or a failed insertion
        // gives none rather than a partial mix.
        if (!start || !duration || !at || !track ||
            !composition->insertTimeRange(*track, {*start, *duration}, asset, *s, *at))
            return std::nullopt;
    }
    return measure(std::shared_ptr<const Composition>(std::move(composition)), std::nullopt,
                   ceilingDB, gainDB);
}

std::optional<Result> measure(std::shared_ptr<const Composition> composition,
                              const std::optional<AudioMix> &audioMix,
                              std::optional<double> ceilingDB, double gainDB) {
    if (!composition)
        return std::nullopt;
    QList<qint32> trackIDs;
    for (const CompositionTrack *track : composition->tracks(MediaType::audio))
        trackIDs.append(track->trackID);
    if (trackIDs.isEmpty())
        return std::nullopt;
    CompositionAudioReader reader(std::move(composition), trackIDs, audioMix, sampleRate);
    if (!reader.startReading())
        return std::nullopt;
    Measurement measurement(ceilingDB, gainDB);
    while (const std::optional<AudioBuffer> buffer = reader.copyNextSampleBuffer()) {
        // Measurement assumes interleaved 48 kHz stereo, so any other buffer ends the measurement
        // with none.
        if (buffer->channels != 2 || buffer->sampleRate != sampleRate)
            return std::nullopt;
        measurement.add(buffer->samples);
    }
    // The loop also ends on a read error, so only a completed status yields a result.
    if (reader.status() != CompositionAudioReader::Status::completed)
        return std::nullopt;
    return measurement.finish();
}

} // namespace LoudnessMeter
