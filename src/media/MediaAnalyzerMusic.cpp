/*
 * Turns audio into tempo, beat times, bar phase and per-beat loudness. MusicCurveBuilder accepts
 * samples in any chunk sizes and cuts them into 1024-sample Hann-windowed frames every 512
 * samples. For each frame it records the RMS, the spectral flux and the flux of the lowest bins;
 * finish trims these curves for analyzeCurves. curves feeds the builder from a mono AvAudioReader
 * off the calling thread, and analyzeMusic feeds it from samples in memory. music wraps curves and
 * analyzeCurves with a cache read before and a cache write after. Every frame runs the single FFTW
 * plan made at start-up.
 */
#include "media/MediaAnalyzer.h"

#include "platform/av/AvAudioReader.h"
#include "platform/av/BlockingWork.h"
#include "platform/av/StallGuard.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr int frameSize = 1024;
constexpr int hop = 512;
constexpr int bins = frameSize / 2;
constexpr qsizetype readChunk = 16384;

fftwf_plan makeForwardPlan() {
    // These buffers exist only so the planner sees arrays of the right size and alignment. Running
    // the plan on other arrays needs them allocated the same way, which is why Impl also uses
    // fftwf_alloc_*.
    float *in = fftwf_alloc_real(frameSize);
    fftwf_complex *out = fftwf_alloc_complex(bins + 1);
    const fftwf_plan made = fftwf_plan_dft_r2c_1d(frameSize, in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    return made;
}

// One forward plan for every analysis, made while the program starts (FFTW's planner is not
// thread-safe, and other parts of the program plan on their own threads later) and never
// destroyed; each frame runs it on its own buffers through the new-array interface, which FFTW
// allows from any thread.
const fftwf_plan forwardPlanMade = makeForwardPlan();

fftwf_plan forwardPlan() { return forwardPlanMade; }

// Normalised Hann window: sqrt(2/3) (1 - cos(2 pi n / N)), whose mean square is 1.
std::vector<float> hannWindow() {
    std::vector<float> window(frameSize);
    const double scale = std::sqrt(2.0 / 3.0);
    for (int n = 0; n < frameSize; ++n)
        window[n] = float(scale * (1.0 - std::cos(2.0 * M_PI * n / frameSize)));
    return window;
}

bool raised(const ReadCancelPtr &cancel) { return cancel && cancel->isCancelled(); }

} // namespace

struct MediaAnalyzer::MusicCurveBuilder::Impl {
    int rate = musicRate;
    // Bins 1 up to lowBins − 1 form the low band. The constructor replaces this default from the
    // sample rate.
    int lowBins = 2;
    qint64 sampleCount = 0;
    std::vector<float> window = hannWindow();
    std::vector<float> pending; // samples not yet consumed by a frame; starts at `start`
    qsizetype start = 0;
    float *frame = fftwf_alloc_real(frameSize);
    fftwf_complex *spectrum = fftwf_alloc_complex(bins + 1);
    // Log magnitudes of the previous frame, one per bin. Starting at zero makes the first frame's
    // flux equal to its whole level.
    std::vector<float> previous = std::vector<float>(bins, 0.0f);
    MusicCurves curves;

    ~Impl() {
        fftwf_free(frame);
        fftwf_free(spectrum);
    }

    void analyseFrame(const float *samples) {
        double squares = 0;
        for (int i = 0; i < frameSize; ++i) {
            frame[i] = samples[i] * window[i];
            squares += double(frame[i]) * frame[i];
        }
        fftwf_execute_dft_r2c(forwardPlan(), frame, spectrum);
        float flux = 0;
        float low = 0;
        // log(1 + 100 m) compresses loudness so that flux follows relative change. Only rises
        // count, so a starting note adds flux and a fading one does not. Bin 0 (DC) and bin 512
        // (Nyquist) are skipped.
        for (int b = 1; b < bins; ++b) {
            // The packed real transform this follows is twice the plain DFT.
            const float magnitude = 2.0f * std::hypot(spectrum[b][0], spectrum[b][1]);
            const float level = std::log(1.0f + 100.0f * magnitude);
            const float rise = level - previous[b];
            if (rise > 0) {
                flux += rise;
                if (b < lowBins)
                    low += rise;
            }
            previous[b] = level;
        }
        curves.rms.append(float(std::sqrt(squares / frameSize)));
        curves.flux.append(flux);
        curves.low.append(low);
    }
};

MediaAnalyzer::MusicCurveBuilder::MusicCurveBuilder(int rate) : d(std::make_unique<Impl>()) {
    d->rate = rate;
    d->curves.rate = rate;
    // Roughly the bins below 150 Hz, but at least two. At 44100 Hz a bin is 43.07 Hz wide, and 150
    // / 43.07 = 3.48 truncates to 3, so bins 1 and 2 form the low band.
    d->lowBins = std::max(2, int(150.0 / (double(rate) / frameSize)));
    // Reserving one chunk plus one frame lets a read of readChunk samples join the leftover
    // samples without reallocating.
    d->pending.reserve(readChunk + frameSize);
}

MediaAnalyzer::MusicCurveBuilder::~MusicCurveBuilder() = default;

void MediaAnalyzer::MusicCurveBuilder::add(const float *samples, qsizetype count) {
    for (qsizetype i = 0; i < count; ++i)
        d->pending.push_back(std::isfinite(samples[i]) ? samples[i] : 0.0f);
    d->sampleCount += count;
    // Frames overlap by half. The consumed head is erased after the loop, leaving fewer than 1024
    // samples pending for the next call. The curves therefore do not depend on how the input was
    // split into chunks.
    while (qsizetype(d->pending.size()) - d->start >= frameSize) {
        d->analyseFrame(d->pending.data() + d->start);
        d->start += hop;
    }
    d->pending.erase(d->pending.begin(), d->pending.begin() + d->start);
    d->start = 0;
}

MediaAnalyzer::MusicCurves MediaAnalyzer::MusicCurveBuilder::finish() {
    MusicCurves out = std::move(d->curves);
    out.sampleCount = d->sampleCount;
    // Frames that end before the last sample only: floor((n - 1024) / 512) of them.
    const qsizetype frames =
        out.sampleCount >= frameSize ? qsizetype((out.sampleCount - frameSize) / hop) : 0;
    out.rms.resize(std::min(out.rms.size(), frames));
    out.flux.resize(std::min(out.flux.size(), frames));
    out.low.resize(std::min(out.low.size(), frames));
    return out;
}

QList<float> MediaAnalyzer::onsets(const QList<float> &curve, double framesPerSecond) {
    const qsizetype count = curve.size();
    // Subtracts a moving mean over ±a frames and keeps only what rises above it; a is a quarter
    // second, 21 frames at 86.13 frames per second. Prefix sums make each mean a single
    // subtraction. The window shrinks at both ends of the curve.
    const qsizetype a = std::max<qsizetype>(1, qsizetype(framesPerSecond * 0.25));
    std::vector<double> prefix(size_t(count) + 1, 0.0);
    for (qsizetype i = 0; i < count; ++i)
        prefix[i + 1] = prefix[i] + curve[i];
    QList<float> out(count);
    for (qsizetype j = 0; j < count; ++j) {
        const qsizetype lo = std::max<qsizetype>(0, j - a);
        const qsizetype hi = std::min(count, j + a + 1);
        const double mean = (prefix[hi] - prefix[lo]) / double(hi - lo);
        out[j] = std::max(0.0f, float(curve[j] - mean));
    }
    return out;
}

std::optional<MusicAnalysis> MediaAnalyzer::analyzeCurves(const MusicCurves &c) {
    const qint64 n = c.sampleCount;
    const double r = c.rate;
    // Needs a positive rate, more than 8192 samples, more than 6 seconds of audio and a plan;
    // anything less gives no analysis.
    if (r <= 0 || n <= 8192 || double(n) <= 6.0 * r || !forwardPlan())
        return std::nullopt;
    const double fps = r / hop;
    const qsizetype E = std::min({c.rms.size(), c.flux.size(), c.low.size()});
    if (E < 1)
        return std::nullopt;
    const QList<float> onset = onsets(c.flux.first(E), fps);
    const QList<float> lowOnset = onsets(c.low.first(E), fps);

    // Tempo: the weighted autocorrelation of the onset curve, 70 to 180 bpm in tenths of 2.
    double bestTempo = 120;
    double bestScore = -INFINITY;
    for (int tenths = 700; tenths <= 1800; tenths += 2) {
        const double T = tenths / 10.0;
        // Each candidate tempo T becomes a lag in frames, read between frames k and k + 1 by
        // linear interpolation. At 86.13 fps, 120 bpm gives lag 43.07, so k = 43 and f = 0.07. The
        // score is divided by the number of pairs and weighted by a Gaussian in octaves around 120
        // bpm with a spread of 0.9 octave, so 180 bpm keeps a weight of 0.81. Because the
        // comparison is strict, ties keep the slower tempo.
        const double lag = fps * 60.0 / T;
        const qsizetype k = qsizetype(lag);
        const float f = float(lag - double(k));
        const qsizetype M = std::max<qsizetype>(0, E - k - 1);
        float acf = 0;
        for (qsizetype i = 0; i < M; ++i)
            acf += onset[i] * ((1 - f) * onset[i + k] + f * onset[i + k + 1]);
        const double octaves = std::log2(T / 120.0);
        const double weight = std::exp(-0.5 * octaves * octaves / 0.81);
        const double score = weight * double(acf) / double(std::max<qsizetype>(M, 1));
        if (score > bestScore) {
            bestScore = score;
            bestTempo = T;
        }
    }

    const float onsetPeak = std::max(*std::max_element(onset.cbegin(), onset.cend()), 1e-6f);
    const float lowPeak = std::max(*std::max_element(lowOnset.cbegin(), lowOnset.cend()), 1e-6f);
    // Adds the full and the low-band onsets, each scaled to its own peak, so both weigh the same
    // when beats are placed. The 1e-6 floor avoids dividing by zero on silence.
    std::vector<float> combined(static_cast<size_t>(E));
    for (qsizetype j = 0; j < E; ++j)
        combined[j] = onset[j] / onsetPeak + lowOnset[j] / lowPeak;

    const double P = fps * 60.0 / bestTempo;
    double phase = 0;
    double bestSum = -1;
    // The phase is the offset, in half-frame steps within one period, whose grid of every P frames
    // collects the most combined onset.
    for (double o = 0; o < P; o += 0.5) {
        double sum = 0;
        for (double position = o; qsizetype(position) < E; position += P)
            sum += combined[size_t(position)];
        if (sum > bestSum) {
            bestSum = sum;
            phase = o;
        }
    }

    QList<double> positions{phase};
    // Each next beat is sought within ±8% of a period around its expected place. The strongest
    // onset there pulls the beat halfway toward it, and an all-zero window leaves the beat where
    // expected. The next expectation starts from the placed beat, so the grid can follow slow
    // drift.
    for (double x = phase + P; qsizetype(std::floor(x)) < E - 1;) {
        const qsizetype lo = std::max<qsizetype>(0, qsizetype(std::floor(x - 0.08 * P)));
        const qsizetype hi = std::min<qsizetype>(E - 1, qsizetype(std::floor(x + 0.08 * P)));
        qsizetype peak = -1;
        float peakValue = 0;
        for (qsizetype z = lo; z <= hi; ++z) {
            if (combined[z] > peakValue) {
                peakValue = combined[z];
                peak = z;
            }
        }
        const double beat = peak >= 0 ? x + (double(peak) - x) / 2 : x;
        positions.append(beat);
        x = beat + P;
    }

    // With nine or more beats, a least-squares line over the beat index decides the smoothing. If
    // the beats stray from the line by under 30 ms RMS, they are replaced by the line, dropping
    // any value before frame 0. Otherwise each beat is averaged with its neighbours.
    if (positions.size() >= 9) {
        const double count = double(positions.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (qsizetype i = 0; i < positions.size(); ++i) {
            sx += double(i);
            sy += positions[i];
            sxx += double(i) * double(i);
            sxy += double(i) * positions[i];
        }
        const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        const double intercept = (sy - slope * sx) / count;
        double squares = 0;
        for (qsizetype i = 0; i < positions.size(); ++i) {
            const double d = positions[i] - (intercept + slope * double(i));
            squares += d * d;
        }
        if (std::sqrt(squares / count) / fps < 0.03) {
            QList<double> line;
            for (qsizetype i = 0; i < positions.size(); ++i) {
                const double value = intercept + slope * double(i);
                if (value >= 0)
                    line.append(value);
            }
            positions = line;
        } else {
            QList<double> smooth(positions.size());
            for (qsizetype i = 0; i < positions.size(); ++i) {
                const qsizetype lo = std::max<qsizetype>(0, i - 1);
                const qsizetype hi = std::min(positions.size() - 1, i + 1);
                double sum = 0;
                for (qsizetype j = lo; j <= hi; ++j)
                    sum += positions[j];
                smooth[i] = sum / double(hi - lo + 1);
            }
            positions = smooth;
        }
    }

    MusicAnalysis result;
    result.duration = double(n) / r;
    // Tempo comes from the span of the placed beats: 9 beats over 344.5 frames at 86.13 fps give
    // 60 × 86.13 × 8 / 344.5 = 120 bpm. With fewer than two beats, the autocorrelation winner
    // stands.
    result.bpm = positions.size() >= 2 ? 60.0 * fps * double(positions.size() - 1) /
                                             (positions.back() - positions.front())
                                       : bestTempo;

    double barSums[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < positions.size(); ++i) {
        // barPhase is the residue of the beat index modulo 4 whose beats carry the most low-band
        // onset plus a quarter of the full onset. Each position is rounded and clamped into the
        // curve.
        const qsizetype q = std::clamp<qsizetype>(qsizetype(std::round(positions[i])), 0, E - 1);
        barSums[i % 4] += double(lowOnset[q]) + 0.25 * double(onset[q]);
    }
    for (int m = 1; m < 4; ++m) {
        if (barSums[m] > barSums[result.barPhase])
            result.barPhase = m;
    }

    float loudest = 0;
    for (qsizetype i = 0; i < positions.size(); ++i) {
        // Energy is the mean RMS from each beat to the next; the last beat spans one period. The
        // loop after this one scales all energies so the loudest is 1.
        const double end = i + 1 < positions.size() ? positions[i + 1] : positions[i] + P;
        const qsizetype from = std::max<qsizetype>(0, qsizetype(std::floor(positions[i])));
        const qsizetype to = std::min<qsizetype>(E, qsizetype(std::floor(end)));
        double sum = 0;
        for (qsizetype j = from; j < to; ++j)
            sum += c.rms[j];
        const float energy = to > from ? float(sum / double(to - from)) : 0.0f;
        result.energy.append(energy);
        loudest = std::max(loudest, energy);
        // Converts a frame position to seconds as (position + 1) hops of hop samples at rate r.
        result.beats.append((positions[i] + 1) * hop / r);
    }
    if (loudest > 0) {
        for (float &e : result.energy)
            e /= loudest;
    }
    return result;
}

std::optional<MusicAnalysis> MediaAnalyzer::analyzeMusic(const QList<float> &samples, int rate) {
    MusicCurveBuilder builder(rate);
    builder.add(samples.constData(), samples.size());
    return analyzeCurves(builder.finish());
}

std::optional<MediaAnalyzer::MusicCurves> MediaAnalyzer::curves(const QString &path, int rate,
                                                                const ReadCancelPtr &cancel) {
    AvAudioReader reader;
    AvAudioReader::Options options;
    options.cancel = cancel;
    if (!reader.open(path, rate, 1, options))
        return std::nullopt;
    return BlockingWork::run([&]() -> std::optional<MusicCurves> {
        MusicCurveBuilder builder(rate);
        std::vector<float> chunk(readChunk);
        StallGuard guard(reader.canceller(), StallGuard::defaultTimeout());
        for (;;) {
            const qsizetype got = reader.read(chunk.data(), readChunk);
            if (got <= 0)
                break;
            // touch runs after every chunk that delivers samples, and stop runs before the result
            // is judged, so StallGuard watches only the read loop.
            guard.touch();
            builder.add(chunk.data(), got);
        }
        guard.stop();
        MusicCurves out = builder.finish();
        // A cancelled reader or caller, or a file with no samples at all, gives nothing rather
        // than partial curves.
        if (out.sampleCount == 0 || reader.isCancelled() || raised(cancel))
            return std::nullopt;
        return out;
    });
}

std::optional<MusicAnalysis> MediaAnalyzer::music(const QString &path,
                                                  const ReadCancelPtr &cancel) {
    if (auto cached = cachedMusic(path))
        return cached;
    // As in clip, the record name is fixed before the long decode, from the stamp the file has
    // now.
    const QString file = cacheFile(path, beatKind);
    const std::optional<MusicCurves> decoded = curves(path, musicRate, cancel);
    if (!decoded || raised(cancel))
        return std::nullopt;
    std::optional<MusicAnalysis> analysis = analyzeCurves(*decoded);
    if (!analysis || raised(cancel))
        return std::nullopt;
    if (analysis->isUsable())
        writeCacheFile(file, analysis->toJson());
    return analysis;
}
