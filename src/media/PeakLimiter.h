// A look-ahead true-peak limiter for interleaved stereo float at 48 kHz, and the 4×
// oversampling true-peak detector it steers by. Values: one limiter serves one continuous
// stream on one thread at a time; copying copies the state.
#pragma once

#include <QList>

#include <array>
#include <vector>

// Estimates inter-sample peaks of a stereo stream by 4× interpolation over the last 16 frames.
class TruePeakDetector {
  public:
    // The reading of a push concerns the frame pushed this many calls earlier and the stretch
    // just after it.
    static constexpr qint64 latency = 8;
    static constexpr int taps = 16;
    using Phase = std::array<float, taps>;

    // The interpolation filters for the offsets 0.25, 0.5 and 0.75 of a frame, in that order:
    // Hann-windowed sinc taps for k = -7 ... 8, each filter scaled to unit gain at DC. Built
    // once, shared by all detectors.
    static const std::array<Phase, 3> &phases();

    TruePeakDetector() = default;

    // Adds one frame; the largest magnitude of both channels at the centre frame and at the
    // three interpolated points after it.
    float push(float left, float right);
    // Pushes `frames` interleaved frames, writing the reading of each into `readings`: what
    // push() would return frame by frame (up to rounding), computed a block at a time.
    void read(const float *interleaved, qsizetype frames, float *readings);
    // Pushes `frames` interleaved frames and returns the largest reading among them (0 for
    // none).
    float pushFrames(const float *interleaved, qsizetype frames);

  private:
    // Each ring is stored twice over (slot s also at s + 16) so that the 16 newest samples,
    // oldest first, always lie contiguously, starting just after the slot last written.
    std::array<float, 2 * taps> m_left{};
    std::array<float, 2 * taps> m_right{};
    qint64 m_head = 0; // slot of the next write, 0 ... 15
};

class PeakLimiter {
  public:
    static constexpr qint64 defaultAhead = 240;   // 5 ms at 48 kHz
    static constexpr double releaseFrames = 3840; // the release time constant, 80 ms at 48 kHz

    // `ceilingDB`: the true-peak limit of the output, e.g. -1.
    explicit PeakLimiter(double ceilingDB);

    // Limits interleaved (left, right) frames in place. The output is the input delayed by
    // latency() frames across calls, so the first latency() frames of a stream are silence.
    // Fewer than two values are left untouched; a trailing odd value is left unchanged. A
    // sample that is not a finite number goes in as 0, so no output exceeds the ceiling.
    void process(float *samples, qsizetype count);
    void process(QList<float> &samples);
    void process(std::vector<float> &samples);
    // Pushes latency() frames of silence and returns them: the last latency() frames of the
    // stream, limited. Call once, after the last process().
    QList<float> flush();

    // Frames between a frame going in and coming out: the look-ahead plus the detector's.
    qint64 latency() const { return m_ahead + TruePeakDetector::latency; }
    // The linear output ceiling.
    float ceiling() const { return m_ceiling; }
    // The gain applied to the frame most recently written out (1 when not limiting).
    double gain() const { return m_gain; }

  private:
    struct Candidate {
        qint64 at;
        float gain;
    };

    float m_ceiling;
    qint64 m_ahead = defaultAhead;
    double m_release;
    TruePeakDetector m_detector;
    std::vector<float> m_delayL;
    std::vector<float> m_delayR;
    qint64 m_delayHead = 0;
    // Sliding-window minimum of the required gain: gains strictly increase from m_windowStart.
    std::vector<Candidate> m_window;
    qint64 m_windowStart = 0;
    qint64 m_frame = 0;
    std::vector<double> m_held; // the last m_ahead window minima
    qint64 m_heldHead = 0;
    double m_heldSum;
    double m_gain = 1;
};
