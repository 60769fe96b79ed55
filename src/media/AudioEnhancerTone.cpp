/*
 * Builds the enhancer's two sound effects: a chain of biquad filters and a compressor with a
 * downward expander. equalizer() assembles a fixed high-pass, three peaks and a high shelf, then
 * adds a cutting shelf at 4 kHz when the profile's bands from 2 kHz up sit above their targets.
 * Equalizer passes every interleaved sample through each section in order, keeping two state
 * values per section and channel. dynamicsSettings() derives thresholds from a voice loudness, and
 * Dynamics turns a smoothed peak envelope of both channels into one gain per frame.
 */
#include "media/AudioEnhancer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace AudioEnhancer;

namespace {

// One second-order section in transposed direct form II, in double precision.
struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static Section normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
        // Dividing by a0 makes the leading feedback coefficient 1, which process() assumes by
        // never storing or reading it.
        return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
    // Butterworth (Q = 1/√2).
    static Section highPass(double frequency) {
        const double w = 2 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin(w) / std::numbers::sqrt2;
        const double c = std::cos(w);
        return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Section peak(double frequency, double octaves, double gainDB) {
        const double w = 2 * std::numbers::pi * frequency / sampleRate;
        const double alpha =
            std::sin(w) * std::sinh(std::numbers::ln2 / 2 * octaves * w / std::sin(w));
        // Dividing by 40 rather than 20 gives the square root of the amplitude gain, so the
        // section's gain at its centre is a²; 5.5 dB gives a ≈ 1.372 and a centre gain of about
        // 1.884.
        const double a = std::pow(10.0, gainDB / 40);
        const double c = std::cos(w);
        // Numerator and denominator differ only in alpha·a versus alpha/a, so 0 dB makes a = 1 and
        // the section passes sound unchanged.
        return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c,
                          1 - alpha / a);
    }
    // The steepest slope without overshoot; a shelf has no bandwidth of its own.
    static Section highShelf(double frequency, double gainDB) {
        const double w = 2 * std::numbers::pi * frequency / sampleRate;
        const double a = std::pow(10.0, gainDB / 40);
        const double c = std::cos(w);
        const double alpha = std::sin(w) / std::numbers::sqrt2;
        const double root = 2 * std::sqrt(a) * alpha;
        // With these coefficients the gain is exactly 1 at 0 Hz and a², the full gainDB, at half
        // the sample rate.
        return normalised(a * ((a + 1) + (a - 1) * c + root), -2 * a * ((a - 1) + (a + 1) * c),
                          a * ((a + 1) + (a - 1) * c - root), (a + 1) - (a - 1) * c + root,
                          2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - root);
    }
};

class Equalizer final : public SoundEffect {
  public:
    explicit Equalizer(std::vector<Section> sections) : m_sections(std::move(sections)) {
        // Pairs are laid out section by section, one per channel, matching the s * channelCount +
        // channel lookup; zeros start the filters from silence.
        m_state.assign(m_sections.size() * channelCount, {0, 0});
    }

    void process(const float *input, float *output, qsizetype frames) override {
        // The input is interleaved, so i counts samples rather than frames, and i % channelCount
        // keeps each channel's filter memory separate.
        for (qsizetype i = 0; i < frames * channelCount; ++i) {
            double x = input[i];
            const size_t channel = size_t(i % channelCount);
            for (size_t s = 0; s < m_sections.size(); ++s) {
                const Section &k = m_sections[s];
                auto &[z1, z2] = m_state[s * channelCount + channel];
                const double y = k.b0 * x + z1;
                // z1 must be updated before z2 because it still needs the previous z2.
                z1 = k.b1 * x - k.a1 * y + z2;
                z2 = k.b2 * x - k.a2 * y;
                // Each section's output becomes the next section's input, so section order in
                // m_sections is the cascade order.
                x = y;
            }
            output[i] = float(x);
        }
    }
    qsizetype latencyFrames() const override { return 0; }

  private:
    std::vector<Section> m_sections;
    std::vector<std::pair<double, double>> m_state;
};

class Dynamics final : public SoundEffect {
  public:
    explicit Dynamics(const DynamicsSettings &settings) : m_settings(settings) {
        // One-pole coefficient: each frame the envelope keeps a fraction k of its distance to the
        // level. The 1e-6 s floor keeps a zero or negative time from dividing by zero.
        m_attack = std::exp(-1 / (std::max(settings.attackTime, 1e-6) * sampleRate));
        m_release = std::exp(-1 / (std::max(settings.releaseTime, 1e-6) * sampleRate));
        // A full-scale level comes out `margin` above the threshold.
        const double span = -settings.thresholdDB;
        // With threshold -24 and margin 10, the span is 24 and the ratio is 2.4, so 0 dB comes out
        // at -24 + 24 / 2.4 = -14. A span no wider than the margin, or a margin of zero or less,
        // gives ratio 1, which means no compression.
        m_ratio = span > settings.marginDB && settings.marginDB > 0 ? span / settings.marginDB : 1;
    }

    void process(const float *input, float *output, qsizetype frames) override {
        for (qsizetype i = 0; i < frames; ++i) {
            const float l = input[i * 2], r = input[i * 2 + 1];
            // The louder channel drives a single gain for both channels, so the balance between
            // them is kept.
            const double level = std::max(std::abs(double(l)), std::abs(double(r)));
            const double k = level > m_envelope ? m_attack : m_release;
            m_envelope = level + (m_envelope - level) * k;
            const float gain = float(std::pow(10.0, gainDB(m_envelope) / 20));
            output[i * 2] = l * gain;
            output[i * 2 + 1] = r * gain;
        }
    }
    qsizetype latencyFrames() const override { return 0; }

  private:
    double gainDB(double envelope) const {
        // Deep enough to silence, shallow enough to stay clear of denormals.
        constexpr double deepestDB = -90;
        // The offset keeps the logarithm finite on silence: an envelope of 0 reads as -240 dB.
        const double x = 20 * std::log10(envelope + 1e-12);
        if (x > m_settings.thresholdDB)
            return (m_settings.thresholdDB + (x - m_settings.thresholdDB) / m_ratio) - x;
        if (x < m_settings.expansionThresholdDB)
            return std::max(deepestDB, (x - m_settings.expansionThresholdDB) *
                                           (m_settings.expansionRatio - 1));
        return 0;
    }

    DynamicsSettings m_settings;
    double m_attack = 0, m_release = 0, m_ratio = 1;
    double m_envelope = 0;
};

} // namespace

double AudioEnhancer::upperBandCutDB(const BandProfile &profile) {
    double sum = 0;
    int count = 0;
    for (size_t b = 0; b < bandCentres.size(); ++b) {
        if (bandCentres[b] >= 2000 && std::isfinite(profile[b])) {
            sum += profile[b] - bandTargets[b];
            ++count;
        }
    }
    // Bands that are not finite are skipped. A mean excess of 8 dB gives a 2 dB cut, while bands
    // below target on average give no cut.
    return count == 0 ? 0 : std::clamp(sum / count * 0.25, 0.0, 3.0);
}

std::unique_ptr<SoundEffect> AudioEnhancer::equalizer(const BandProfile &profile) {
    std::vector<Section> sections = {
        Section::highPass(100),        Section::peak(500, 1.0, 2.5),  Section::peak(1400, 1.2, 5.5),
        Section::peak(3200, 1.0, 4.0), Section::highShelf(7000, 4.0),
    };
    const double cut = upperBandCutDB(profile);
    // Cuts under 0.1 dB add no section.
    if (cut >= 0.1)
        sections.push_back(Section::highShelf(4000, -cut));
    return std::make_unique<Equalizer>(std::move(sections));
}

DynamicsSettings AudioEnhancer::dynamicsSettings(double voiceLUFS) {
    DynamicsSettings settings;
    // A voice at -23 LUFS gives a threshold of -17 dB and, below, an expansion threshold of -47
    // dB.
    settings.thresholdDB = std::clamp(voiceLUFS + 6, -40.0, 0.0);
    settings.marginDB = 10;
    settings.expansionRatio = 2;
    settings.expansionThresholdDB = std::max(voiceLUFS - 24, -80.0);
    settings.attackTime = 0.004;
    settings.releaseTime = 0.12;
    return settings;
}

std::unique_ptr<SoundEffect> AudioEnhancer::dynamics(const DynamicsSettings &settings) {
    return std::make_unique<Dynamics>(settings);
}
