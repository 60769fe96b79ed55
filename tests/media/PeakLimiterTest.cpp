/*
 * Checks a look-ahead peak limiter and the true-peak detector it relies on, both fed interleaved
 * stereo (two floats per frame) at 48 kHz. The detector is tested for unit-gain, mirrored
 * interpolation phases, for finding crests that fall between samples, and for giving the same
 * peaks whether fed frame by frame or in blocks. The limiter is tested for its fixed delay, for
 * passing quiet material unchanged, for the shape of its gain around a lone full-scale sample, for
 * keeping true peaks under the ceiling, and for splitting a stream into pieces without changing
 * the output. Peaks are measured both with the limiter's own detector and with libebur128's
 * true-peak meter.
 */
#include "media/PeakLimiter.h"

#include "SignalFixtures.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

// Sample rate handed to libebur128; it must match the rate the signal fixtures generate at.
constexpr int rate = 48000;
// Limiter delay in frames; output buffers hold 2 × 248 = 496 floats of leading silence.
constexpr qint64 latency = 248;

// The limiter's output aligned with its input: the first latency() frames dropped and the
// flushed tail appended.
QList<float> limited(QList<float> samples, double ceilingDB) {
    PeakLimiter limiter(ceilingDB);
    limiter.process(samples);
    // Dropping the delay and appending the flushed tail of the same length gives output the size
    // of the input, with sample i lined up against input sample i.
    QList<float> out = samples.mid(2 * latency);
    out.append(limiter.flush());
    return out;
}

// Returns the linear peak. Odd trailing values are ignored.
float detectorPeak(const QList<float> &samples) {
    TruePeakDetector detector;
    float peak = 0;
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
        peak = std::max(peak, detector.push(samples[i], samples[i + 1]));
    // Zero frames drain the detector's filter history, so a crest in the last few frames is still
    // reported.
    for (int i = 0; i < TruePeakDetector::latency; ++i)
        peak = std::max(peak, detector.push(0, 0));
    return peak;
}

// Returns the louder channel's true peak in dBFS. An all-silent input gives log10(0), minus
// infinity.
double ebur128TruePeakDB(const QList<float> &samples) {
    ebur128_state *state = ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, samples.constData(), std::size_t(samples.size() / 2));
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double v = 0;
        ebur128_true_peak(state, c, &v);
        peak = std::max(peak, v);
    }
    ebur128_destroy(&state);
    return 20 * std::log10(peak);
}

// Taps in each phase must sum to 1, so a constant input is reproduced exactly at every
// interpolated position.
TEST(TruePeakDetector, PhasesHaveUnitGainAtDC) {
    for (const auto &phase : TruePeakDetector::phases()) {
        double sum = 0;
        for (float tap : phase)
            sum += tap;
        EXPECT_NEAR(sum, 1, 1e-6);
    }
    // The half-frame filter is symmetric; the quarter and three-quarter ones mirror each other.
    const auto &p = TruePeakDetector::phases();
    // Index 15 - j mirrors tap j within a phase.
    for (int j = 0; j < TruePeakDetector::taps; ++j) {
        EXPECT_EQ(p[1][j], p[1][15 - j]);
        EXPECT_EQ(p[0][j], p[2][15 - j]);
    }
}

TEST(TruePeakDetector, FindsCrestsBetweenSamples) {
    struct Case {
        const char *name;
        double frequency, phase, peakDB;
    };
    // At 48 kHz a 12 kHz sine has four samples per period; with a 45° phase every sample lands at
    // ±sin(45°) ≈ 0.707, which is -3.01 dB, while the true crest is at 0 dB. The other cases use
    // phases that keep a sample off the crest.
    const Case cases[] = {
        {"12 kHz at 45°: samples at -3.01 dB", 12000, std::numbers::pi / 4, 0},
        {"1 kHz", 1000, 0.3, 0},
        {"5 kHz", 5000, 0.7, -6},
        {"19 kHz", 19000, 1.1, -1},
    };
    for (const Case &c : cases) {
        const double found =
            20 * std::log10(detectorPeak(sine(c.frequency, c.peakDB, 0.5, c.phase)));
        // The window is +0.2 / -0.4 dB around the true crest: a slight overshoot or a slight
        // underestimate is tolerated.
        EXPECT_LE(found, c.peakDB + 0.2) << c.name;
        EXPECT_GE(found, c.peakDB - 0.4) << c.name;
    }
}

// pushFrames over n frames must return the same maximum as n single pushes, for random block
// lengths.
TEST(TruePeakDetector, BlocksReadAsFrameByFramePushes) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.3f);
    QList<float> samples(2 * 5000);
    for (float &v : samples)
        v = noise(random);
    TruePeakDetector one, block;
    // Lengths may be 0, so an empty block must return 0 and leave the history untouched.
    std::uniform_int_distribution<int> pieceFrames(0, 40);
    for (qsizetype frame = 0; frame < 5000;) {
        const qsizetype n = std::min<qsizetype>(pieceFrames(random), 5000 - frame);
        float expected = 0;
        for (qsizetype i = frame; i < frame + n; ++i)
            expected = std::max(expected, one.push(samples[2 * i], samples[2 * i + 1]));
        EXPECT_NEAR(block.pushFrames(samples.constData() + 2 * frame, n), expected, 1e-6)
            << "at frame " << frame;
        frame += n;
    }
    // One more identical push after the stream shows both detectors ended with the same filter
    // history.
    EXPECT_NEAR(block.push(0.5f, -0.25f), one.push(0.5f, -0.25f), 1e-6) << "rings left alike";
}

TEST(PeakLimiter, StartsAtTheLaidDownState) {
    PeakLimiter limiter(-1);
    EXPECT_EQ(limiter.latency(), latency);
    // -1 dB becomes 10^(-1/20) ≈ 0.891 in linear amplitude.
    EXPECT_EQ(limiter.ceiling(), float(std::pow(10.0, -1.0 / 20)));
    EXPECT_EQ(limiter.gain(), 1);
}

// Material that never reaches the ceiling must pass bit for bit, only delayed.
TEST(PeakLimiter, QuietStreamsComeOutDelayedAndUnchanged) {
    struct Case {
        const char *name;
        QList<float> samples;
    };
    const Case cases[] = {
        {"silence", QList<float>(2 * 3000, 0.0f)},
        {"1 kHz at -6 dBFS", sine(1000, -6, 0.5)},
    };
    for (const Case &c : cases) {
        PeakLimiter limiter(-1);
        QList<float> out = c.samples;
        limiter.process(out);
        // The first 248 frames out come from the initially silent delay line.
        for (qsizetype i = 0; i < 2 * latency; ++i)
            ASSERT_EQ(out[i], 0.0f) << c.name << " at " << i;
        for (qsizetype i = 2 * latency; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.samples[i - 2 * latency]) << c.name << " at " << i;
        const QList<float> tail = limiter.flush();
        // flush returns exactly the 248 frames still in the delay line, which are the last 248
        // frames of input.
        ASSERT_EQ(tail.size(), 2 * latency) << c.name;
        EXPECT_EQ(tail, c.samples.mid(c.samples.size() - 2 * latency)) << c.name;
        EXPECT_EQ(limiter.gain(), 1) << c.name;
    }
}

// A buffer with an odd number of floats is processed whole frames only; the lone last value is
// left as it was.
TEST(PeakLimiter, ShortArraysLeaveTheirOddValueAlone) {
    PeakLimiter limiter(-1);
    QList<float> one{0.9f};
    limiter.process(one);
    EXPECT_EQ(one, QList<float>{0.9f});
    QList<float> three{0.5f, 0.5f, 0.7f};
    limiter.process(three);
    // Three floats hold one frame (0.5, 0.5), which is swapped for a frame of delay-line silence,
    // and the odd 0.7.
    EXPECT_EQ(three, (QList<float>{0, 0, 0.7f}));
    // The one frame taken went into the delay line.
    const QList<float> tail = limiter.flush();
    // The delay line's newest frame is the last frame of the flushed tail, whose left value sits
    // at index 2 × 248 - 2.
    EXPECT_EQ(tail[2 * latency - 2], 0.5f);
}

// One sample of 1.0 at frame 1000, processed one frame per call so the gain can be read after each
// frame.
TEST(PeakLimiter, LooksAheadOfASingleFullScaleSample) {
    const float ceiling = float(std::pow(10.0, -1.0 / 20));
    constexpr qsizetype at = 1000; // the frame holding the sample
    const qsizetype frames = at + latency + 48000;
    QList<float> in(2 * frames, 0.0f);
    in[2 * at] = 1;
    PeakLimiter limiter(-1);
    std::vector<double> gains;
    QList<float> out = in;
    for (qsizetype f = 0; f < frames; ++f) {
        limiter.process(out.data() + 2 * f, 2);
        gains.push_back(limiter.gain());
    }
    for (float v : out)
        ASSERT_LE(std::fabs(v), ceiling);
    // The sample leaves the delay line at frame 1000 + 248 = 1248.
    const qsizetype leaves = at + latency;
    EXPECT_GT(out[2 * leaves], 0.8f * ceiling) << "turned down only as far as needed";
    // Gain is still 1 at 250 frames before output and already falling at 200, so the attack ramp
    // starts inside the 248-frame look-ahead.
    EXPECT_EQ(gains[std::size_t(leaves - 250)], 1) << "still open 250 frames before it";
    EXPECT_LT(gains[std::size_t(leaves - 200)], 1) << "falling 200 frames before it";
    EXPECT_LE(gains[std::size_t(leaves)], ceiling + 1e-9);
    // Once the held gains are back at 1 (after about 2 × 240 frames), it releases with an
    // 80 ms time constant.
    const std::size_t open = std::size_t(leaves + 480);
    // Release is measured from 480 frames after the peak, once the hold is over; 3840 frames is 80
    // ms at 48 kHz, so the remaining reduction should shrink to 1/e of its value by then, within 1
    // %.
    const double drop = 1 - gains[open];
    EXPECT_NEAR(1 - gains[open + 3840], drop * std::exp(-1.0), 0.01 * drop);
    for (std::size_t i = std::size_t(leaves) + 1; i < gains.size(); ++i)
        ASSERT_GE(gains[i], gains[i - 1]);
}

// Each case's gain in dB is added before limiting: -23 + 22 puts the tone at -1 dBFS, -33 + 40 at
// +7 dBFS, the step goes from +5 to -5 dBFS, and the 12 kHz tones have crests at 0 and +6 dBFS
// with samples 3.01 dB lower.
TEST(PeakLimiter, NeverLetsATruePeakPastTheCeiling) {
    QList<float> step = sine(1000, -20, 5);
    step.append(sine(1000, -30, 5));
    struct Case {
        const char *name;
        QList<float> samples;
        double gainDB;
    };
    const Case cases[] = {
        {"1 kHz at -23 dBFS", sine(1000, -23, 3), 22},
        {"1 kHz at -33 dBFS", sine(1000, -33, 3), 40},
        {"-20 then -30 dB", step, 25},
        {"12 kHz crests between samples", sine(12000, 0, 3, std::numbers::pi / 4), 0},
        {"12 kHz raised", sine(12000, 0, 3, std::numbers::pi / 4), 6},
    };
    for (const Case &c : cases) {
        QList<float> in = c.samples;
        const float g = float(std::pow(10.0, c.gainDB / 20));
        for (float &v : in)
            v *= g;
        const QList<float> out = limited(in, -1);
        ASSERT_EQ(out.size(), in.size()) << c.name;
        // The limiter's own detector must see nothing above the ceiling, up to rounding.
        EXPECT_LE(20 * std::log10(detectorPeak(out)), -1 + 1e-4) << c.name;
        // libebur128 interpolates with a different filter, so 0.2 dB of overshoot is allowed by
        // its measure.
        EXPECT_LE(ebur128TruePeakDB(out), -1 + 0.2) << c.name;
    }
}

// Gain must be cut because of interpolated crests, not sample values.
TEST(PeakLimiter, TurnsDownCrestsThatFallBetweenSamples) {
    // Every sample sits at -3.01 dBFS, under the -1 dB ceiling; the crests between them at 0.
    const QList<float> in = sine(12000, 0, 1, std::numbers::pi / 4);
    const QList<float> out = limited(in, -1);
    float loudest = 0;
    // Only the second half is checked, after the attack has settled.
    for (qsizetype i = out.size() / 2; i < out.size(); ++i)
        loudest = std::max(loudest, std::fabs(out[i]));
    // The crest must come down by at least 0.9 dB (1 dB to reach the ceiling, less a margin), so
    // the -3.01 dB samples must fall below about -3.91 dBFS.
    EXPECT_LT(20 * std::log10(loudest), -3.01 - 0.9);
}

// Random piece lengths, including empty pieces, must give output and tail identical to one call
// over the whole buffer.
TEST(PeakLimiter, PiecesOfAnySizeLimitAsOneStream) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0, 0.5f);
    QList<float> in(2 * 20000);
    for (float &v : in)
        v = noise(random);
    PeakLimiter whole(-2), pieces(-2);
    QList<float> a = in, b = in;
    whole.process(a);
    std::uniform_int_distribution<int> pieceValues(0, 700);
    for (qsizetype at = 0; at < b.size();) {
        // Lengths are always even, so no piece splits a frame.
        const qsizetype n = std::min<qsizetype>(2 * pieceValues(random), b.size() - at);
        pieces.process(b.data() + at, n);
        at += n;
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole.flush(), pieces.flush());
}

// NaN and both infinities are put on both channels at different frames.
TEST(PeakLimiter, NonNumbersGoInAsSilence) {
    QList<float> in = sine(1000, -3, 0.2);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[201] = std::numeric_limits<float>::infinity();
    in[302] = -std::numeric_limits<float>::infinity();
    const QList<float> out = limited(in, -1);
    const float ceiling = float(std::pow(10.0, -1.0 / 20));
    for (float v : out)
        ASSERT_TRUE(std::fabs(v) <= ceiling) << v;
    // Index 100 in the aligned output is the position of the NaN input, which must come out as
    // exact silence.
    EXPECT_EQ(out[100], 0.0f);
}

} // namespace
