// Converts a run of interleaved float frames from one rate to another with a linear-phase
// windowed-sinc filter (Kaiser window), keeping its state across the buffers of one run so that
// back-to-back buffers convert seamlessly. Output frame k of a run lies at input position
// k × inRate ÷ outRate: the filter adds no delay. Whole-number rates with a small common
// ratio (44100 → 48000 is 147 : 160) use exact phases; other ratios interpolate between 256
// phases. One thread at a time.
#pragma once

#include <QtGlobal>

#include <vector>

class AudioResampler {
  public:
    // Allocates the filter and starts a new run. Equal rates copy the frames unchanged.
    void configure(double inRate, double outRate, int channels);
    // Starts a new run: what was pending is dropped.
    void reset();
    // Converts `frames` frames and appends the output frames that are complete to `out`;
    // the last few wait for the next input of the run or for finish().
    void process(const float *in, qsizetype frames, std::vector<float> &out);
    // Appends the run's pending output (as if silence followed) and starts a new run.
    void finish(std::vector<float> &out);

    double inRate() const { return m_inRate; }
    double outRate() const { return m_outRate; }
    int channels() const { return m_channels; }

  private:
    // Emits outputs while the input frame under the position is before `limit`.
    void emitWhile(qsizetype limit, std::vector<float> &out);
    const float *coefficients();
    void advance();

    double m_inRate = 0;
    double m_outRate = 0;
    int m_channels = 0;
    bool m_bypass = true;
    bool m_exact = false;
    int m_half = 0;             // taps on each side of an output position
    int m_phases = 0;           // table rows per input frame
    std::vector<float> m_table; // m_phases (+ 1 when interpolated) rows of 2 × m_half taps
    std::vector<float> m_taps;
    // Exact: input frames per output are m_step + m_stepPhase ÷ m_phases.
    qint64 m_step = 0;
    qint64 m_stepPhase = 0;
    double m_stepFrac = 0;        // interpolated: input frames per output
    std::vector<float> m_history; // interleaved input frames still needed
    qsizetype m_realEnd = 0;      // frames of m_history that are input, not padding
    qsizetype m_base = 0;         // input frame under the next output position
    qint64 m_phase = 0;           // exact: position = m_base + m_phase ÷ m_phases
    double m_frac = 0;            // interpolated: position = m_base + m_frac
};
