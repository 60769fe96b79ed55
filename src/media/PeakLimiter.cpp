/*
 * Detects true peaks by 4× interpolation and limits a stereo stream so its output stays under a
 * ceiling. The detector keeps a mirrored 16-frame ring per channel. push() reads one frame; read()
 * copies the ring's tail into a linear buffer, runs whole blocks through a vector kernel (AVX2
 * with FMA when the processor has both, else four lanes), then leaves the ring as single pushes
 * would. The limiter runs each block through the detector and turns each reading into a needed
 * gain. It takes the minimum of that gain over the look-ahead, smooths it with a moving average
 * and an exponential release, and applies it to samples delayed by the look-ahead plus the
 * detector's latency.
 */
#include "PeakLimiter.h"

#include "platform/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMO_PEAK_AVX2 1
#endif

namespace {

using Phase = TruePeakDetector::Phase;
constexpr int taps = TruePeakDetector::taps;
// Index of the k = 0 tap: window slot 7 is the frame the three interpolated points follow.
constexpr int centreTap = 7;

// Tap j of filter p weighs the sample k = j - 7 frames from the centre for the point offsets[p]
// after it. Dividing by the sum makes a constant signal pass unchanged, so a run of 0.8 reads back
// 0.8 at every offset.
std::array<Phase, 3> makePhases() {
    std::array<Phase, 3> phases{};
    const double offsets[3] = {0.25, 0.5, 0.75};
    for (int p = 0; p < 3; ++p) {
        double raw[taps];
        double sum = 0;
        for (int k = -7; k <= 8; ++k) {
            const double x = (offsets[p] - k) * std::numbers::pi;
            // No offset is a whole number, so x is never 0.
            raw[k + 7] = std::sin(x) / x * (0.5 + 0.5 * std::cos(x / 8.5));
            sum += raw[k + 7];
        }
        for (int j = 0; j < taps; ++j)
            phases[p][j] = float(raw[j] / sum);
    }
    return phases;
}

// Magnitude without a branch, by clearing the sign bit of each lane's bit pattern.
Float4 abs4(Float4 v) {
    Int4 bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

Float4 max4(Float4 a, Float4 b) { return a > b ? a : b; }

// The readings of `count` consecutive windows of one channel: window i is x[i ... i + 15],
// oldest first, and its reading is the largest magnitude of the centre x[i + 7] and the three
// interpolated points after it. With `merge` each reading only raises out[i]. x must hold 7
// readable values past its last window; every window goes through the same arithmetic, so a
// reading never depends on where a block starts.
void channelReadingsGeneric(const float *x, qsizetype count, float *out, bool merge) {
    const auto &phases = TruePeakDetector::phases();
    // Four windows per step; lanes past count read the zero padding, and their values are never
    // stored.
    for (qsizetype i = 0; i < count; i += 4) {
        Float4 a{0, 0, 0, 0}, b{0, 0, 0, 0}, c{0, 0, 0, 0};
        for (int j = 0; j < taps; ++j) {
            const Float4 v = load4(x + i + j);
            a += phases[0][j] * v;
            b += phases[1][j] * v;
            c += phases[2][j] * v;
        }
        const Float4 centre = load4(x + i + centreTap);
        const Float4 m = max4(max4(abs4(a), abs4(b)), max4(abs4(c), abs4(centre)));
        for (qsizetype k = 0; k < std::min<qsizetype>(4, count - i); ++k)
            out[i + k] = merge ? std::max(out[i + k], m[k]) : m[k];
    }
}

#ifdef LUMO_PEAK_AVX2
__attribute__((target("avx2,fma"))) void channelReadingsAvx2(const float *x, qsizetype count,
                                                             float *out, bool merge) {
    const auto &phases = TruePeakDetector::phases();
    // -0.0 has only the sign bit set, so andnot with it clears each lane's sign and leaves its
    // magnitude.
    const __m256 signBits = _mm256_set1_ps(-0.0f);
    for (qsizetype i = 0; i < count; i += 8) {
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps(), c = _mm256_setzero_ps();
        for (int j = 0; j < taps; ++j) {
            const __m256 v = _mm256_loadu_ps(x + i + j);
            a = _mm256_fmadd_ps(_mm256_set1_ps(phases[0][j]), v, a);
            b = _mm256_fmadd_ps(_mm256_set1_ps(phases[1][j]), v, b);
            c = _mm256_fmadd_ps(_mm256_set1_ps(phases[2][j]), v, c);
        }
        const __m256 centre = _mm256_loadu_ps(x + i + centreTap);
        __m256 m = _mm256_max_ps(
            _mm256_max_ps(_mm256_andnot_ps(signBits, a), _mm256_andnot_ps(signBits, b)),
            _mm256_max_ps(_mm256_andnot_ps(signBits, c), _mm256_andnot_ps(signBits, centre)));
        // A full vector of eight windows is stored directly. The last, partial vector goes through
        // an aligned scratch array, so nothing is written past out[count - 1].
        if (i + 8 <= count) {
            if (merge)
                m = _mm256_max_ps(m, _mm256_loadu_ps(out + i));
            _mm256_storeu_ps(out + i, m);
        } else {
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, m);
            for (qsizetype k = 0; k < count - i; ++k)
                out[i + k] = merge ? std::max(out[i + k], lanes[k]) : lanes[k];
        }
    }
}

bool hasAvx2() {
    // Probed once. The kernel is compiled for AVX2 and FMA but is only called where the processor
    // reports both.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

void channelReadings(const float *x, qsizetype count, float *out, bool merge) {
#ifdef LUMO_PEAK_AVX2
    if (hasAvx2())
        return channelReadingsAvx2(x, count, out, merge);
#endif
    channelReadingsGeneric(x, count, out, merge);
}

// Frames per block; this bounds the stack buffers of read(), pushFrames() and process().
constexpr qsizetype readChunk = 1024;

} // namespace

const std::array<Phase, 3> &TruePeakDetector::phases() {
    // Built on first use; initialisation of a function-local static is thread-safe in C++.
    static const std::array<Phase, 3> table = makePhases();
    return table;
}

float TruePeakDetector::push(float left, float right) {
    const qint64 w = m_head;
    // Writing slot w and its mirror w + 16 keeps the newest 16 samples contiguous whichever slot
    // is current.
    m_left[w] = m_left[w + taps] = left;
    m_right[w] = m_right[w + taps] = right;
    m_head = (m_head + 1) % taps;

    // The ring's 16 samples, oldest first, start just after the slot written.
    const float *l = m_left.data() + w + 1;
    const float *r = m_right.data() + w + 1;
    // l[15] is the sample just pushed, so l[7] is the one pushed 8 calls ago, which matches
    // latency.
    float result = std::max(std::fabs(l[centreTap]), std::fabs(r[centreTap]));
    for (const Phase &phase : phases()) {
        Float4 sumL{0, 0, 0, 0}, sumR{0, 0, 0, 0};
        for (int j = 0; j < taps; j += 4) {
            const Float4 t = load4(phase.data() + j);
            sumL += t * load4(l + j);
            sumR += t * load4(r + j);
        }
        // The four lanes hold partial dot products over taps j, j + 4, ...; adding them gives the
        // filter's output.
        const float yl = (sumL[0] + sumL[1]) + (sumL[2] + sumL[3]);
        const float yr = (sumR[0] + sumR[1]) + (sumR[2] + sumR[3]);
        result = std::max(result, std::max(std::fabs(yl), std::fabs(yr)));
    }
    return result;
}

void TruePeakDetector::read(const float *interleaved, qsizetype frames, float *readings) {
    constexpr qsizetype history = taps - 1;
    constexpr qsizetype padding = 8; // read by the last vector of windows, never counted
    // Each channel's samples, preceded by the 15 before them, so that every window is
    // contiguous.
    float left[history + readChunk + padding];
    float right[history + readChunk + padding];
    // Slots m_head + 1 ... m_head + 15 hold the 15 newest samples, oldest first. The oldest
    // sample, at m_head, is in no window of the new frames.
    std::memcpy(left, m_left.data() + m_head + 1, history * sizeof(float));
    std::memcpy(right, m_right.data() + m_head + 1, history * sizeof(float));

    for (qsizetype done = 0; done < frames;) {
        const qsizetype n = std::min(readChunk, frames - done);
        const float *in = interleaved + 2 * done;
        // The new frames are deinterleaved after the 15 carried samples. Window i, left[i ... i +
        // 15], then ends at new frame i, so its reading is the one push() would give after that
        // frame.
        for (qsizetype i = 0; i < n; ++i) {
            left[history + i] = in[2 * i];
            right[history + i] = in[2 * i + 1];
        }
        std::fill_n(left + history + n, padding, 0.0f);
        std::fill_n(right + history + n, padding, 0.0f);
        // The left channel fills the readings and the right only raises them, which gives the
        // larger of both channels for each frame.
        channelReadings(left, n, readings + done, false);
        channelReadings(right, n, readings + done, true);
        // Carries this block's last 15 samples to the front for the next block's first windows.
        std::memmove(left, left + n, history * sizeof(float));
        std::memmove(right, right + n, history * sizeof(float));
        done += n;
    }

    // Leave the rings as frame-by-frame pushes would.
    const qsizetype kept = std::min<qsizetype>(frames, taps);
    for (qsizetype i = frames - kept; i < frames; ++i) {
        m_left[m_head] = m_left[m_head + taps] = interleaved[2 * i];
        m_right[m_head] = m_right[m_head + taps] = interleaved[2 * i + 1];
        m_head = (m_head + 1) % taps;
    }
}

float TruePeakDetector::pushFrames(const float *interleaved, qsizetype frames) {
    // read() writes one reading per frame into a readChunk-sized buffer, so longer input is fed in
    // blocks. Readings are magnitudes, so the peak can start at 0.
    float readings[readChunk];
    float peak = 0;
    for (qsizetype done = 0; done < frames;) {
        const qsizetype n = std::min(readChunk, frames - done);
        read(interleaved + 2 * done, n, readings);
        for (qsizetype i = 0; i < n; ++i)
            peak = std::max(peak, readings[i]);
        done += n;
    }
    return peak;
}

// A ceiling of -1 dB gives a linear ceiling of about 0.891. exp(-1/3840) closes about 63% of the
// release gap every 3840 frames. The delay lines hold latency() = 248 zeroed frames, which makes
// the first output silent. The held minima start at 1, so their sum is 240 and the average gain
// starts at 1.
PeakLimiter::PeakLimiter(double ceilingDB)
    : m_ceiling(float(std::pow(10.0, ceilingDB / 20))), m_release(std::exp(-1.0 / releaseFrames)),
      m_delayL(std::size_t(defaultAhead + TruePeakDetector::latency), 0.0f),
      m_delayR(std::size_t(defaultAhead + TruePeakDetector::latency), 0.0f),
      m_held(std::size_t(defaultAhead), 1.0), m_heldSum(double(defaultAhead)) {
    m_window.reserve(std::size_t(defaultAhead + 2));
}

void PeakLimiter::process(float *samples, qsizetype count) {
    // Less than one frame means nothing to do; count / 2 below drops a trailing odd value.
    if (count < 2)
        return;
    const qint64 delayLength = qint64(m_delayL.size());
    const qint64 heldLength = qint64(m_held.size());
    const double heldScale = 1.0 / double(heldLength);
    const qsizetype frames = count / 2;
    float readings[readChunk];
    for (qsizetype done = 0; done < frames;) {
        const qsizetype n = std::min(readChunk, frames - done);
        float *chunk = samples + 2 * done;
        // NaN would pass the detector and the clamp, and infinity times a zero gain is NaN.
        for (qsizetype i = 0; i < 2 * n; ++i)
            chunk[i] = std::isfinite(chunk[i]) ? chunk[i] : 0.0f;
        // Detection sees the cleaned samples, and these same samples go into the delay line.
        m_detector.read(chunk, n, readings);

        for (qsizetype i = 0; i < n; ++i) {
            const float p = readings[i];
            // The gain that brings this reading down to the ceiling: a ceiling of 0.891 and a
            // reading of 1.782 need 0.5.
            const float need = m_ceiling < p ? m_ceiling / p : 1.0f;

            // Monotonic deque: a candidate at least as large as the new need can never again be
            // the minimum, so it is removed. From m_windowStart on, gains strictly increase and
            // the front is the smallest.
            while (qint64(m_window.size()) > m_windowStart && m_window.back().gain >= need)
                m_window.pop_back();
            m_window.push_back({m_frame, need});
            // Drops candidates older than the last ahead + 1 frames, m_frame - 240 ... m_frame.
            // The candidate just pushed has at == m_frame, so at worst the loop stops there.
            while (m_window[std::size_t(m_windowStart)].at <= m_frame - m_ahead - 1)
                ++m_windowStart;
            // The consumed prefix is erased in one batch, which bounds the vector without shifting
            // it on every frame.
            if (m_windowStart > 512) {
                m_window.erase(m_window.begin(), m_window.begin() + m_windowStart);
                m_windowStart = 0;
            }
            ++m_frame;

            const double target = double(m_window[std::size_t(m_windowStart)].gain);
            // Running sum of the last 240 window minima: the value leaving is subtracted and the
            // value entering is added. The box average ramps the gain down over the look-ahead
            // instead of stepping it.
            m_heldSum += target - m_held[std::size_t(m_heldHead)];
            m_held[std::size_t(m_heldHead)] = target;
            m_heldHead = m_heldHead + 1 == heldLength ? 0 : m_heldHead + 1;
            // Rounding in the running sum can push the average slightly above 1; min caps it.
            const double average = std::min(m_heldSum * heldScale, 1.0);
            // Attack follows the average at once, and release moves toward it geometrically. From
            // 0.5 toward 1, the first step gives 1 - 0.5 × 0.99974 ≈ 0.50013. Either way the gain
            // never exceeds the average.
            m_gain = average < m_gain ? average : average - (average - m_gain) * m_release;

            float &l = chunk[2 * i];
            float &r = chunk[2 * i + 1];
            const float dl = m_delayL[std::size_t(m_delayHead)];
            const float dr = m_delayR[std::size_t(m_delayHead)];
            m_delayL[std::size_t(m_delayHead)] = l;
            m_delayR[std::size_t(m_delayHead)] = r;
            m_delayHead = m_delayHead + 1 == delayLength ? 0 : m_delayHead + 1;

            // A reading taken at step r concerns the frame that comes out at step r + 240 (8
            // frames of detector latency against 248 of delay). Every window minimum from r to r +
            // 240 includes that reading's need, so the average, and with it the gain, is at most
            // that need when the frame is scaled. The clamp bounds each output sample at the
            // ceiling regardless.
            const float g = float(m_gain);
            l = std::clamp(dl * g, -m_ceiling, m_ceiling);
            r = std::clamp(dr * g, -m_ceiling, m_ceiling);
        }
        done += n;
    }
}

void PeakLimiter::process(QList<float> &samples) { process(samples.data(), samples.size()); }

void PeakLimiter::process(std::vector<float> &samples) {
    process(samples.data(), qsizetype(samples.size()));
}

QList<float> PeakLimiter::flush() {
    // latency() frames of zeros, two values each, push the last real frames out of the delay line.
    QList<float> tail(2 * latency(), 0.0f);
    process(tail);
    return tail;
}
