/*
 * Measures and reshapes 48 kHz stereo stage files in the frequency domain with FFTW single
 * precision. offset cross-correlates second differences of a centred window of two files to find
 * how far one lags the other. separate subtracts a voice stage from its source to write the rest,
 * and builds an octave-band power profile of the voice. airFloor and restoreAir high-pass the
 * source near 10.5 kHz and mix it back into a processed stage wherever the voice is loud enough
 * and the air rises above its level in quiet passages. SpectralGateVoiceIsolator streams audio
 * through an overlapped short-time spectral noise suppressor, and every FFTW plan here is created
 * and destroyed under plannerLock while execution runs unlocked.
 */
#include "media/AudioEnhancer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <numeric>

using namespace AudioEnhancer;

namespace {

// FFTW's planner is not thread-safe; only fftwf_execute is.
std::mutex plannerLock;

// Move-less owner of an FFTW-aligned float array, freed on scope exit so every early return below
// releases it; data is null if the allocation failed, which callers check before use.
struct FloatBuffer {
    float *data = nullptr;
    explicit FloatBuffer(size_t count) : data(fftwf_alloc_real(count)) {}
    FloatBuffer(const FloatBuffer &) = delete;
    FloatBuffer &operator=(const FloatBuffer &) = delete;
    ~FloatBuffer() { fftwf_free(data); }
};
// Same ownership rule as FloatBuffer for complex bins, laid out as FFTW's [re, im] pairs.
struct ComplexBuffer {
    fftwf_complex *data = nullptr;
    explicit ComplexBuffer(size_t count) : data(fftwf_alloc_complex(count)) {}
    ComplexBuffer(const ComplexBuffer &) = delete;
    ComplexBuffer &operator=(const ComplexBuffer &) = delete;
    ~ComplexBuffer() { fftwf_free(data); }
};
// Owns one plan and destroys it under plannerLock, since destruction counts as planner work; a
// null plan (planning failed) is skipped.
struct Plan {
    fftwf_plan plan = nullptr;
    explicit Plan(fftwf_plan p) : plan(p) {}
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;
    ~Plan() {
        if (plan) {
            std::lock_guard lock(plannerLock);
            fftwf_destroy_plan(plan);
        }
    }
};

Failure readFailureOf(const StageFile &file) {
    return {QStringLiteral("Couldn't read %1.").arg(file.path())};
}

// The smallest size of at least `n` whose factors are 2, 3 and 5, which FFTW transforms fast.
int fftSize(int n) {
    // Tries each size upward and strips the factors 2, 3 and 5; e.g. n = 7 fails (7 remains), then
    // 8 reduces to 1 and is returned; n ≤ 0 starts at 1, which is returned at once.
    for (int size = std::max(n, 1);; ++size) {
        int rest = size;
        for (int factor : {2, 3, 5})
            while (rest % factor == 0)
                rest /= factor;
        if (rest == 1)
            return size;
    }
}

// Two second-order high-pass sections at 10.5 kHz (Butterworth, 48 kHz) in direct form I.
struct AirSection {
    static constexpr double b0 = 0.35284073501918484;
    static constexpr double b1 = -0.7056814700383697;
    static constexpr double b2 = 0.35284073501918484;
    static constexpr double a1 = -0.23039534785679974;
    static constexpr double a2 = 0.18096759221993955;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Direct form I: x1, x2 are the last two inputs and y1, y2 the last two outputs, so each
    // instance carries one channel's history and must see that channel's samples in order.
    double process(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace

// Returns `count` mono samples starting at frame `start`, zero-filled wherever the span lies
// before frame 0 or past the end; nullopt only when a seek or read fails.
std::optional<std::vector<float>> AudioEnhancer::readMono(StageFile &file, qint64 start,
                                                          qsizetype count) {
    std::vector<float> mono(size_t(std::max<qsizetype>(count, 0)), 0.0f);
    // Frames requested before frame 0 become leading zeros; e.g. start = -100, count = 1000 gives
    // lead = 100, and reading starts at frame 0 into mono[100].
    const qint64 lead = std::clamp<qint64>(-start, 0, count);
    // Limited both by the rest of the request and by the frames left in the file, so a span wholly
    // past the end yields all zeros.
    const qint64 wanted =
        std::min<qint64>(count - lead, file.frames() - std::max<qint64>(start, 0));
    if (wanted <= 0)
        return mono;
    if (!file.seek(std::max<qint64>(start, 0)))
        return std::nullopt;
    std::vector<float> frames(size_t(wanted) * channelCount);
    const auto got = file.read(frames.data(), wanted);
    if (!got)
        return std::nullopt;
    // Averages the two channels; a short read leaves the remaining samples at zero.
    for (qsizetype i = 0; i < *got; ++i)
        mono[size_t(lead + i)] = (frames[size_t(i) * 2] + frames[size_t(i) * 2 + 1]) * 0.5f;
    return mono;
}

// Differentiates twice in place, walking from the back so each x[i - 1] is still the old value;
// x[0] has no predecessor and is zeroed on each pass.
void AudioEnhancer::secondDifference(std::vector<float> &x) {
    if (x.empty())
        return;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = x.size() - 1; i >= 1; --i)
            x[i] -= x[i - 1];
        x[0] = 0;
    }
}

// Returns how many frames `processed` runs behind `reference`, searched within ±4800 frames (100
// ms) over a window of up to 288000 frames (6 s) centred in the reference; a positive result means
// the processed sound comes later.
Outcome<qint64> AudioEnhancer::offset(const QString &processed, const QString &reference) {
    constexpr qint64 window = 288000;
    constexpr qint64 search = 4800;
    auto ref = StageFile::openForReading(reference);
    if (ref.failure)
        return {0, ref.failure};
    auto proc = StageFile::openForReading(processed);
    if (proc.failure)
        return {0, proc.failure};
    const qint64 length = ref.value.frames();
    const qint64 f = std::min(length, window);
    // A reference shorter than 19201 frames is too short to search; this yields offset 0 with no
    // failure rather than an error.
    if (f < 4 * search + 1)
        return {0, std::nullopt};
    // g centres the window; the reference is read from max(g, search) and the processed file from
    // search frames earlier, so the processed window always starts exactly `search` frames before
    // the reference window.
    const qint64 g = length / 2 - f / 2;
    auto refWindow = readMono(ref.value, std::max(g, search), f);
    if (!refWindow)
        return {0, readFailureOf(ref.value)};
    // Reading 2 × search extra frames lets the reference slide across every lag from -search to
    // +search inside the processed window.
    auto procWindow = readMono(proc.value, g >= search + 1 ? g - search : 0, f + 2 * search);
    if (!procWindow)
        return {0, readFailureOf(proc.value)};
    // The derivatives weigh the high frequencies, whose phase fixes the lag sharply.
    secondDifference(*refWindow);
    secondDifference(*procWindow);

    // result[k] = Σ_j proc[k + j] × ref[j]: one circular correlation long enough not to wrap.
    const int size = fftSize(int(f + 2 * search));
    // A real-to-complex transform of `size` points keeps size / 2 + 1 bins.
    const int bins = size / 2 + 1;
    FloatBuffer a{size_t(size)}, b{size_t(size)};
    ComplexBuffer fa{size_t(bins)}, fb{size_t(bins)};
    std::unique_ptr<Plan> forwardA, forwardB, inverse;
    {
        std::lock_guard lock(plannerLock);
        forwardA = std::make_unique<Plan>(
            fftwf_plan_dft_r2c_1d(size, a.data, fa.data, FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
        forwardB = std::make_unique<Plan>(
            fftwf_plan_dft_r2c_1d(size, b.data, fb.data, FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
        inverse = std::make_unique<Plan>(
            fftwf_plan_dft_c2r_1d(size, fa.data, a.data, FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
    }
    // Any failed allocation or plan turns into analyseFailure; the RAII holders release whatever
    // did succeed.
    if (!a.data || !b.data || !fa.data || !fb.data || !forwardA->plan || !forwardB->plan ||
        !inverse->plan)
        return {0, Failure{QString::fromUtf8(analyseFailure)}};
    // Zero padding beyond each window keeps the circular correlation equal to the linear one: for
    // k ≤ 2 × search and j < f, k + j stays below size.
    std::fill_n(a.data, size, 0.0f);
    std::fill_n(b.data, size, 0.0f);
    std::copy(procWindow->begin(), procWindow->end(), a.data);
    std::copy(refWindow->begin(), refWindow->end(), b.data);
    fftwf_execute(forwardA->plan);
    fftwf_execute(forwardB->plan);
    // Multiplying by the conjugate of the reference spectrum turns the inverse transform into the
    // cross-correlation; the result overwrites fa, which the inverse plan reads.
    for (int k = 0; k < bins; ++k) {
        const std::complex<float> p(fa.data[k][0], fa.data[k][1]);
        const std::complex<float> r(fb.data[k][0], fb.data[k][1]);
        const std::complex<float> c = p * std::conj(r);
        fa.data[k][0] = c.real();
        fa.data[k][1] = c.imag();
    }
    // FFTW leaves the inverse unscaled by size, which does not move the peak, so no normalisation
    // is done.
    fftwf_execute(inverse->plan);

    // Index k = search is zero lag; e.g. a peak at k = 4810 returns 10, meaning the processed
    // sound lags by 10 frames.
    const float *best = std::max_element(a.data, a.data + 2 * search + 1);
    // A non-positive peak carries no evidence of alignment, so the offset falls back to 0 without
    // failure.
    if (!(*best > 0))
        return {0, std::nullopt};
    return {qint64(best - a.data) - search, std::nullopt};
}

// Writes source minus voice to `rest` in 4096-frame blocks and, from the full blocks whose voice
// is not near silent, sums windowed voice power per octave band around each bandCentres entry,
// returned in dB relative to band 3.
Outcome<BandProfile> AudioEnhancer::separate(const QString &source, const QString &voice,
                                             const QString &rest) {
    constexpr int size = 4096;
    constexpr double binWidth = double(sampleRate) / size;
    auto src = StageFile::openForReading(source);
    if (src.failure)
        return {{}, src.failure};
    auto vox = StageFile::openForReading(voice);
    if (vox.failure)
        return {{}, vox.failure};
    auto out = StageFile::create(rest);
    if (out.failure)
        return {{}, out.failure};

    FloatBuffer mid(size);
    ComplexBuffer spectrum(size / 2 + 1);
    std::unique_ptr<Plan> plan;
    {
        std::lock_guard lock(plannerLock);
        plan = std::make_unique<Plan>(
            fftwf_plan_dft_r2c_1d(size, mid.data, spectrum.data, FFTW_ESTIMATE));
    }
    if (!mid.data || !spectrum.data || !plan->plan)
        return {{}, Failure{QString::fromUtf8(analyseFailure)}};
    std::vector<float> hann(size);
    for (int i = 0; i < size; ++i)
        hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size));
    struct Bins {
        int low, high;
    };
    std::array<Bins, bandCentres.size()> bands{};
    for (size_t b = 0; b < bands.size(); ++b) {
        const double c = bandCentres[b];
        // Octave band edges at centre / √2 and centre × √2; with bins of 48000 / 4096 = 11.71875
        // Hz a 1000 Hz centre covers bins 60 to 120, kept away from DC and the Nyquist bin.
        bands[b] = {std::max(int(std::floor(c / std::numbers::sqrt2 / binWidth)), 1),
                    std::min(int(std::floor(c * std::numbers::sqrt2 / binWidth)), size / 2 - 1)};
    }
    std::array<double, bandCentres.size()> sums{};

    std::vector<float> s(size_t(size) * channelCount), v(s.size());
    while (true) {
        const auto gotSource = src.value.read(s.data(), size);
        if (!gotSource)
            return {{}, readFailureOf(src.value)};
        // The voice is read only as far as the source got, so both files stay in step frame for
        // frame.
        const auto gotVoice = vox.value.read(v.data(), *gotSource);
        if (!gotVoice)
            return {{}, readFailureOf(vox.value)};
        // The subtraction and the write go by the shorter read, so the rest ends where the shorter
        // of the two files ends.
        const qsizetype n = std::min(*gotSource, *gotVoice);
        if (n == 0)
            break;
        for (qsizetype i = 0; i < n * channelCount; ++i)
            s[size_t(i)] -= v[size_t(i)];
        if (auto failure = out.value.write(s.data(), n))
            return {{}, failure};
        // A final partial block is still written to the rest but not analysed, since the transform
        // needs a full 4096 frames.
        if (n < size)
            continue;
        double power = 0;
        for (int i = 0; i < size; ++i) {
            const float m = (v[size_t(i) * 2] + v[size_t(i) * 2 + 1]) * 0.5f;
            mid.data[i] = m;
            power += double(m) * m;
        }
        // Blocks whose mean mono voice power is at most 1e-5 are skipped so pauses do not weigh on
        // the profile.
        if (power / size <= 1e-5)
            continue;
        for (int i = 0; i < size; ++i)
            mid.data[i] *= hann[size_t(i)];
        fftwf_execute(plan->plan);
        for (size_t b = 0; b < bands.size(); ++b) {
            for (int k = bands[b].low; k <= bands[b].high; ++k)
                sums[b] += double(spectrum.data[k][0]) * spectrum.data[k][0] +
                           double(spectrum.data[k][1]) * spectrum.data[k][1];
        }
    }
    if (auto failure = out.value.close())
        return {{}, failure};

    // Band 3 is the 0 dB reference; if it has no energy the sums are compared with 1.0, and any
    // empty band reads 0 dB.
    const double reference = sums[3] > 0 ? sums[3] : 1.0;
    BandProfile profile{};
    for (size_t b = 0; b < sums.size(); ++b)
        profile[b] = sums[b] > 0 ? 10 * std::log10(sums[b] / reference) : 0;
    return {profile, std::nullopt};
}

// Estimates the high-band power of the source in the quietest stretches of voice: 50 ms blocks
// each record mean air power and mean voice power, and the air of the 15 % of blocks with the
// least voice is averaged.
Outcome<double> AudioEnhancer::airFloor(const QString &source, const QString &voice) {
    constexpr qsizetype piece = 16384;
    constexpr qsizetype block = 2400; // 50 ms
    auto src = StageFile::openForReading(source);
    if (src.failure)
        return {0, src.failure};
    auto vox = StageFile::openForReading(voice);
    if (vox.failure)
        return {0, vox.failure};
    struct Block {
        double air;
        double voice;
    };
    std::vector<Block> blocks;
    AirSection first, second;
    double air = 0, voicePower = 0;
    qsizetype inBlock = 0;
    std::vector<float> s(size_t(piece) * channelCount), v(s.size());
    while (true) {
        const auto gotSource = src.value.read(s.data(), piece);
        if (!gotSource)
            return {0, readFailureOf(src.value)};
        const auto gotVoice = vox.value.read(v.data(), *gotSource);
        if (!gotVoice)
            return {0, readFailureOf(vox.value)};
        const qsizetype n = std::min(*gotSource, *gotVoice);
        if (n == 0)
            break;
        for (qsizetype i = 0; i < n; ++i) {
            // Two cascaded high-pass sections on the source's mid channel give the air signal;
            // their state runs on across reads so the filter is continuous over the whole file.
            const double h = second.process(
                first.process((double(s[size_t(i) * 2]) + s[size_t(i) * 2 + 1]) * 0.5));
            const double m = (double(v[size_t(i) * 2]) + v[size_t(i) * 2 + 1]) * 0.5;
            air += h * h;
            voicePower += m * m;
            if (++inBlock == block) {
                blocks.push_back({air / block, voicePower / block});
                air = voicePower = 0;
                inBlock = 0;
            }
        }
    }
    // With fewer than 2400 frames no block completes and a tiny positive floor is returned instead
    // of dividing by zero; a final partial block is always dropped.
    if (blocks.empty())
        return {1e-12, std::nullopt};
    // stable_sort keeps equal voice powers in time order, so the chosen blocks are reproducible.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block &x, const Block &y) { return x.voice < y.voice; });
    // At least one block is used; e.g. 100 blocks average the first 15, while 5 blocks give 0 and
    // are raised to 1.
    const size_t quietest = std::max<size_t>(1, blocks.size() * 15 / 100);
    double sum = 0;
    for (size_t i = 0; i < quietest; ++i)
        sum += blocks[i].air;
    return {sum / double(quietest), std::nullopt};
}

// Adds the source's high band back into the processed stage, scaled per frame by a voice gate and
// an air opening, and writes the result to `output`; the three inputs are read side by side and
// the output ends with the shortest of them.
std::optional<Failure> AudioEnhancer::restoreAir(const QString &processed, const QString &source,
                                                 const QString &voice, const QString &output,
                                                 double voiceLUFS) {
    const auto floorOutcome = airFloor(source, voice);
    if (floorOutcome.failure)
        return floorOutcome.failure;
    // The lower bound keeps the airPower / floor ratio finite.
    const double floor = std::max(floorOutcome.value, 1e-14);
    auto x = StageFile::openForReading(processed);
    if (x.failure)
        return x.failure;
    auto src = StageFile::openForReading(source);
    if (src.failure)
        return src.failure;
    auto vox = StageFile::openForReading(voice);
    if (vox.failure)
        return vox.failure;
    auto out = StageFile::create(output);
    if (out.failure)
        return out.failure;

    constexpr double rise = 0.99584200184511;     // e^(-1/240): 5 ms
    constexpr double fall = 0.9997396172388102;   // e^(-1/3840): 80 ms
    constexpr double smooth = 0.9995834201268338; // e^(-1/2400): 50 ms
    AirSection left1, right1, left2, right2;
    double envelope = 0, airPower = 0;
    constexpr qsizetype piece = 16384;
    std::vector<float> xs(size_t(piece) * channelCount), ss(xs.size()), vs(xs.size());
    while (true) {
        const auto gotX = x.value.read(xs.data(), piece);
        if (!gotX)
            return readFailureOf(x.value);
        const auto gotS = src.value.read(ss.data(), piece);
        if (!gotS)
            return readFailureOf(src.value);
        const auto gotV = vox.value.read(vs.data(), piece);
        if (!gotV)
            return readFailureOf(vox.value);
        const qsizetype n = std::min({*gotX, *gotS, *gotV});
        if (n == 0)
            break;
        for (qsizetype i = 0; i < n; ++i) {
            const size_t l = size_t(i) * 2, r = l + 1;
            const double level = std::max(std::abs(vs[l]), std::abs(vs[r]));
            // One-pole peak follower on the louder voice channel: it rises with a 5 ms time
            // constant and falls with an 80 ms one.
            envelope = level + (envelope - level) * (envelope < level ? rise : fall);
            // The gate ramps from 0 at 25 dB below voiceLUFS to 1 at 15 dB below; e.g. an envelope
            // 20 dB below voiceLUFS gives 0.5.
            const double gate =
                std::clamp((20 * std::log10(envelope + 1e-9) - (voiceLUFS - 25)) / 10, 0.0, 1.0);
            // Left and right keep separate filter pairs so neither channel's history leaks into
            // the other.
            const double hl = left2.process(left1.process(ss[l]));
            const double hr = right2.process(right1.process(ss[r]));
            const double p = (hl * hl + hr * hr) * 0.5;
            airPower = p + (airPower - p) * smooth;
            // Zero while the smoothed air power is at or below the floor, full at four times the
            // floor; e.g. 2.5 × floor opens halfway.
            const double open = std::clamp((airPower / floor - 1) / 3, 0.0, 1.0);
            const float amount = float(gate * open);
            xs[l] += float(hl) * amount;
            xs[r] += float(hr) * amount;
        }
        if (auto failure = out.value.write(xs.data(), n))
            return failure;
    }
    return out.value.close();
}

// Streaming noise suppressor: 2048-point frames every 512 frames, a noise estimate per bin tracked
// from the minimum of smoothed power, and one Wiener gain per bin shared by both channels.
struct SpectralGateVoiceIsolator::Impl {
    static constexpr int size = 2048;
    static constexpr int hop = 512;
    static constexpr int bins = size / 2 + 1;
    // Hann analysis and synthesis at 75 % overlap add up to 1.5.
    static constexpr float overlapGain = 1.5f;
    static constexpr double smoothing = 0.8;
    // The tracked minimum creeps up by this factor per hop (about 1 dB/s).
    static constexpr double floorRise = 1.0025;
    // The minimum of a smoothed periodogram lies below the noise's mean power.
    static constexpr double floorBias = 3.0;
    static constexpr double priorWeight = 0.98;
    // Lowest gain of any bin, about -30 dB, so noise is lowered rather than cut to silence.
    static constexpr double leastGain = 0.03;

    // Single time buffer shared by every plan: each channel's forward and inverse transforms must
    // run and be consumed before the next channel reuses it.
    FloatBuffer time{size};
    ComplexBuffer spectrum[channelCount] = {ComplexBuffer{bins}, ComplexBuffer{bins}};
    std::unique_ptr<Plan> forward[channelCount];
    std::unique_ptr<Plan> inverse[channelCount];
    std::vector<float> window = std::vector<float>(size);
    // Per-channel samples waiting to be analysed; runFrame needs at least `size` of them and
    // consumes `hop`.
    std::vector<float> input[channelCount];
    // Per-channel overlap-add accumulator, always `size` long; its first `hop` values are complete
    // once a frame has been added.
    std::vector<float> sum[channelCount];
    std::vector<float> output; // interleaved frames not yet handed out
    size_t outputHead = 0;     // in floats
    std::vector<double> smoothed = std::vector<double>(bins, 0);
    std::vector<double> minimum = std::vector<double>(bins, 0);
    std::vector<double> prior = std::vector<double>(bins, 0);
    bool started = false;

    // Processes one frame: analyses both channels, gains each bin, resynthesises, and moves the
    // window on by one hop.
    void runFrame() {
        for (int c = 0; c < channelCount; ++c) {
            for (int i = 0; i < size; ++i)
                time.data[i] = input[c][size_t(i)] * window[size_t(i)];
            fftwf_execute(forward[c]->plan);
        }
        for (int k = 0; k < bins; ++k) {
            double power = 0;
            for (int c = 0; c < channelCount; ++c)
                power += double(spectrum[c].data[k][0]) * spectrum[c].data[k][0] +
                         double(spectrum[c].data[k][1]) * spectrum[c].data[k][1];
            // Power is averaged over the channels; the tiny offset keeps the ratios below away
            // from 0 / 0.
            power = power / channelCount + 1e-20;
            // On the first frame the smoothed power and the minimum start at that frame's power
            // rather than at zero, which would pin the noise floor at nothing.
            if (!started) {
                smoothed[size_t(k)] = minimum[size_t(k)] = power;
            }
            smoothed[size_t(k)] = smoothing * smoothed[size_t(k)] + (1 - smoothing) * power;
            // The minimum follows the smoothed power down at once but rises at most by floorRise
            // per hop, so speech peaks do not lift the noise estimate.
            minimum[size_t(k)] = std::min(minimum[size_t(k)] * floorRise, smoothed[size_t(k)]);
            const double noise = std::max(minimum[size_t(k)] * floorBias, 1e-20);
            // Decision-directed estimate of the voice-to-noise ratio, then a Wiener gain.
            const double posterior = power / noise;
            const double ratio =
                priorWeight * prior[size_t(k)] + (1 - priorWeight) * std::max(posterior - 1, 0.0);
            // E.g. with prior 0 and posterior 11, ratio = 0.02 × 10 = 0.2 and gain = 0.2 / 1.2 ≈
            // 0.167; prior then becomes 0.167² × 11 ≈ 0.31 for the next frame.
            const double gain = std::max(ratio / (1 + ratio), leastGain);
            prior[size_t(k)] = gain * gain * posterior;
            // The same gain on both channels keeps the stereo image of what survives.
            for (int c = 0; c < channelCount; ++c) {
                spectrum[c].data[k][0] *= float(gain);
                spectrum[c].data[k][1] *= float(gain);
            }
        }
        started = true;
        // Each frame appends exactly one hop of interleaved output.
        const size_t at = output.size();
        output.resize(at + size_t(hop) * channelCount);
        for (int c = 0; c < channelCount; ++c) {
            fftwf_execute(inverse[c]->plan);
            // FFTW's inverse is unscaled by size, and the squared Hann windows overlap to 1.5, so
            // both are divided out here.
            const float scale = 1.0f / (float(size) * overlapGain);
            for (int i = 0; i < size; ++i)
                sum[c][size_t(i)] += time.data[i] * window[size_t(i)] * scale;
            for (int i = 0; i < hop; ++i)
                output[at + size_t(i) * channelCount + size_t(c)] = sum[c][size_t(i)];
            // Shifting sum by a hop and zero-filling its tail keeps it at `size`; dropping a hop
            // of input slides the next frame forward.
            sum[c].erase(sum[c].begin(), sum[c].begin() + hop);
            sum[c].resize(size_t(size), 0.0f);
            input[c].erase(input[c].begin(), input[c].begin() + hop);
        }
    }
};

// Builds the Hann window and, under the planner lock, one forward and one inverse plan per
// channel, each bound to the shared time buffer and that channel's spectrum.
SpectralGateVoiceIsolator::SpectralGateVoiceIsolator() : d(std::make_unique<Impl>()) {
    for (int i = 0; i < Impl::size; ++i)
        d->window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / Impl::size));
    {
        std::lock_guard lock(plannerLock);
        for (int c = 0; c < channelCount; ++c) {
            d->forward[c] = std::make_unique<Plan>(fftwf_plan_dft_r2c_1d(
                Impl::size, d->time.data, d->spectrum[c].data, FFTW_ESTIMATE));
            d->inverse[c] = std::make_unique<Plan>(fftwf_plan_dft_c2r_1d(
                Impl::size, d->spectrum[c].data, d->time.data, FFTW_ESTIMATE));
        }
    }
    // Frames ahead of the first input and a hop of output ahead of the first frame, so every
    // call can answer with as many frames as it got.
    for (int c = 0; c < channelCount; ++c) {
        // With size - hop zeros queued, the first frame runs after one hop of input.
        d->input[c].assign(size_t(Impl::size - Impl::hop), 0.0f);
        d->sum[c].assign(size_t(Impl::size), 0.0f);
    }
    // One hop of silence ahead of the first frame's output covers the first call before any frame
    // has run.
    d->output.assign(size_t(Impl::hop) * channelCount, 0.0f);
}

SpectralGateVoiceIsolator::~SpectralGateVoiceIsolator() = default;

// Takes `frames` interleaved frames and writes exactly as many processed frames to `voice`,
// delayed by latencyFrames(); non-finite input samples become zero so they cannot enter the
// running estimates.
void SpectralGateVoiceIsolator::process(const float *input, float *voice, qsizetype frames) {
    for (qsizetype i = 0; i < frames; ++i)
        for (int c = 0; c < channelCount; ++c) {
            const float x = input[i * channelCount + c];
            d->input[c].push_back(std::isfinite(x) ? x : 0.0f);
        }
    // Every complete frame is processed now; fewer than `size` samples stay queued for the next
    // call.
    while (d->input[0].size() >= size_t(Impl::size))
        d->runFrame();
    const size_t count = size_t(frames) * channelCount;
    // Output handed out so far never exceeds input taken in, so the pending interleaved output
    // always holds at least `count` floats.
    std::copy_n(d->output.begin() + ptrdiff_t(d->outputHead), count, voice);
    d->outputHead += count;
    // Consumed floats are dropped only once they make up half the buffer, so erasing does not
    // happen on every call.
    if (d->outputHead >= d->output.size() / 2) {
        d->output.erase(d->output.begin(), d->output.begin() + ptrdiff_t(d->outputHead));
        d->outputHead = 0;
    }
}

// The delay is the size - hop zeros queued ahead of the input plus the hop of silence ahead of the
// output: 1536 + 512 = 2048 frames.
qsizetype SpectralGateVoiceIsolator::latencyFrames() const { return Impl::size; }
