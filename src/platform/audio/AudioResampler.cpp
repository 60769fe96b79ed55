/*
 * Converts interleaved float frames between two rates with a table of Kaiser-windowed sinc
 * filters, one row per sub-frame phase, built in configure. reset primes the kept input history
 * with m_half frames of silence so that output 0 sits on input frame 0. process appends the new
 * input, emits every output whose filter window is fully covered by real input, then drops frames
 * no later output reads. finish pads with silence, emits the rest and resets. Each output takes a
 * row from coefficients(), dots it with the history and moves on with advance().
 */
#include "platform/audio/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Half-width of the filter in sinc zero crossings; configure turns it into m_half = ceil(16 ÷ fc).
// At 44100 → 48000, fc = 0.94, so m_half = ceil(17.02) = 18 and each row has 36 taps.
constexpr int kZeroCrossings = 16;
// Rows used when the rates have no small exact ratio; coefficients() blends two neighbouring rows,
// so the table gets one extra row.
constexpr int kInterpolatedPhases = 256;
// Cap on out ÷ gcd for exact mode, so the table stays bounded; a larger value falls back to
// interpolated phases.
constexpr qint64 kMaxExactPhases = 4096;
constexpr double kKaiserBeta = 8.6;
// Passband edge as a share of the lower Nyquist frequency; the transition band lies above it.
constexpr double kCutoff = 0.94;

// Power series of the modified Bessel function I0: each term is the previous one times (x ÷ 2k)²,
// and the loop stops once a term no longer changes the sum or after 39 terms.
double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Only integral rates below 1e7 count, so the conversions to qint64 and the gcd below work on
// exact integers.
bool isWhole(double rate) { return rate == std::floor(rate) && rate < 1e7; }

} // namespace

void AudioResampler::configure(double inRate, double outRate, int channels) {
    m_inRate = inRate;
    m_outRate = outRate;
    m_channels = std::max(1, channels);
    // A non-positive or NaN rate fails the comparison and also bypasses, so process only copies
    // frames.
    m_bypass = !(inRate > 0 && outRate > 0) || inRate == outRate;
    m_table.clear();
    if (!m_bypass) {
        m_exact = false;
        if (isWhole(inRate) && isWhole(outRate)) {
            const qint64 in = qint64(inRate), out = qint64(outRate);
            const qint64 common = std::gcd(in, out);
            // Example 44100 → 48000: gcd 300 gives 147 : 160, and 160 ≤ 4096, so there are 160
            // exact phases with m_step 0 and m_stepPhase 147. For 48000 → 44100 it is 160 : 147,
            // giving 147 phases, m_step 1 and m_stepPhase 13.
            if (out / common <= kMaxExactPhases) {
                m_exact = true;
                m_phases = int(out / common);
                m_step = (in / common) / m_phases;
                m_stepPhase = (in / common) % m_phases;
            }
        }
        if (!m_exact) {
            m_phases = kInterpolatedPhases;
            m_stepFrac = inRate / outRate;
        }
        // Cutoff relative to the input's Nyquist frequency; when downsampling, outRate ÷ inRate
        // lowers it so content above the output's Nyquist is also removed.
        const double fc = kCutoff * std::min(1.0, outRate / inRate);
        m_half = int(std::ceil(kZeroCrossings / fc));
        const int taps = 2 * m_half;
        // Interpolated mode needs a row at frac = 1 so that row p + 1 exists for p = m_phases − 1.
        const int rows = m_exact ? m_phases : m_phases + 1;
        m_table.assign(size_t(rows) * taps, 0.0f);
        const double i0Beta = besselI0(kKaiserBeta);
        std::vector<double> h(taps);
        for (int p = 0; p < rows; ++p) {
            const double frac = double(p) / m_phases;
            double sum = 0;
            for (int j = 0; j < taps; ++j) {
                // Tap j reads input frame base - m_half + 1 + j, at distance x from the position.
                const double x = frac + m_half - 1 - j;
                // The window reaches zero at |x| = m_half, so taps at or beyond it stay 0 and add
                // nothing to the sum.
                const double ratio = x / m_half;
                h[j] = 0;
                if (std::abs(ratio) >= 1)
                    continue;
                const double arg = M_PI * fc * x;
                const double sinc = x == 0 ? 1 : std::sin(arg) / arg;
                // Sinc at the scaled cutoff times the Kaiser window; dividing by I0(β) makes the
                // window 1 at its centre.
                h[j] = sinc * besselI0(kKaiserBeta * std::sqrt(1 - ratio * ratio)) / i0Beta;
                sum += h[j];
            }
            // Every phase passes a constant unchanged.
            float *row = m_table.data() + size_t(p) * taps;
            for (int j = 0; j < taps; ++j)
                row[j] = float(sum != 0 ? h[j] / sum : 0);
        }
        m_taps.assign(taps, 0.0f);
    }
    // Every configure starts a new run with fresh history.
    reset();
}

void AudioResampler::reset() {
    m_history.clear();
    m_realEnd = 0;
    m_base = 0;
    m_phase = 0;
    m_frac = 0;
    if (!m_bypass) {
        // Output 0 lies on input frame 0, which needs m_half frames of silence before it.
        m_history.assign(size_t(m_half) * m_channels, 0.0f);
        m_realEnd = m_half;
        // Position 0 is history frame m_half, the first real input frame.
        m_base = m_half;
    }
}

void AudioResampler::process(const float *in, qsizetype frames, std::vector<float> &out) {
    if (frames <= 0)
        return;
    if (m_bypass) {
        // Bypass copies frames × channels samples unchanged.
        out.insert(out.end(), in, in + frames * m_channels);
        return;
    }
    m_history.insert(m_history.end(), in, in + frames * m_channels);
    m_realEnd += frames;
    // The last tap of an output at m_base reads frame m_base + m_half, so only outputs with m_base
    // < m_realEnd − m_half have all their taps in real input.
    emitWhile(m_realEnd - m_half, out);
    // Keep what the next outputs still read.
    const qsizetype keepFrom = std::max<qsizetype>(0, m_base - m_half + 1);
    if (keepFrom > 0) {
        m_history.erase(m_history.begin(), m_history.begin() + keepFrom * m_channels);
        m_realEnd -= keepFrom;
        m_base -= keepFrom;
    }
}

void AudioResampler::finish(std::vector<float> &out) {
    if (!m_bypass) {
        // Silence after the last input lets the outputs up to its position complete.
        m_history.resize(size_t(m_realEnd + m_half + 1) * m_channels, 0.0f);
        emitWhile(m_realEnd, out);
    }
    // The pending state is dropped after flushing, so the next process call starts a new run.
    reset();
}

// Exact mode returns the table row itself; interpolated mode blends rows p and p + 1 into m_taps,
// which the next call overwrites.
const float *AudioResampler::coefficients() {
    const int taps = 2 * m_half;
    if (m_exact)
        return m_table.data() + size_t(m_phase) * taps;
    const double phase = m_frac * m_phases;
    // min keeps p ≤ m_phases − 1 even if m_frac × m_phases rounds up to m_phases, so b stays
    // inside the table. Example: m_frac 0.3 gives phase 76.8, p 76, w 0.8.
    const int p = std::min(m_phases - 1, int(phase));
    const float w = float(phase - p);
    const float *a = m_table.data() + size_t(p) * taps;
    const float *b = a + taps;
    for (int j = 0; j < taps; ++j)
        m_taps[j] = a[j] + w * (b[j] - a[j]);
    return m_taps.data();
}

// Exact example with 147 : 160: the phase goes 0 → 147 → 294, which wraps to 134 and moves m_base
// on by one, so 160 outputs cover exactly 147 input frames without drift.
void AudioResampler::advance() {
    if (m_exact) {
        m_base += m_step;
        m_phase += m_stepPhase;
        if (m_phase >= m_phases) {
            m_phase -= m_phases;
            ++m_base;
        }
    } else {
        // The whole part of the accumulated fraction moves m_base and the remainder stays in [0,
        // 1).
        m_frac += m_stepFrac;
        const double whole = std::floor(m_frac);
        m_base += qsizetype(whole);
        m_frac -= whole;
    }
}

void AudioResampler::emitWhile(qsizetype limit, std::vector<float> &out) {
    const int taps = 2 * m_half;
    const int channels = m_channels;
    while (m_base < limit) {
        const float *h = coefficients();
        // src is the frame read by tap 0, m_base − m_half + 1; tap j reads j frames later.
        const float *src = m_history.data() + (m_base - m_half + 1) * channels;
        // The rows always have an even number of taps (2 × m_half), so stepping j by 2 never reads
        // past the row.
        if (channels == 2) {
            // Two sums per channel let the additions overlap.
            float l0 = 0, l1 = 0, r0 = 0, r1 = 0;
            for (int j = 0; j < taps; j += 2) {
                l0 += h[j] * src[2 * j];
                r0 += h[j] * src[2 * j + 1];
                l1 += h[j + 1] * src[2 * j + 2];
                r1 += h[j + 1] * src[2 * j + 3];
            }
            out.push_back(l0 + l1);
            out.push_back(r0 + r1);
        } else {
            const size_t at = out.size();
            // For other channel counts, the new output slots start at zero and every tap adds into
            // them.
            out.resize(at + channels, 0.0f);
            float *dst = out.data() + at;
            for (int j = 0; j < taps; ++j)
                for (int c = 0; c < channels; ++c)
                    dst[c] += h[j] * src[j * channels + c];
        }
        advance();
    }
}
