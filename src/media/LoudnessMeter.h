// Offline loudness measurement after ITU-R BS.1770 at 48 kHz: integrated loudness (K-weighting,
// 400 ms gating blocks with 75 % overlap, absolute and relative gates), sample peak and true
// peak, optionally after a gain and a look-ahead limiter so that a caller can predict what a
// limited, gain-raised export will measure. Synchronous: each measure() reads and filters on
// the calling thread, keeping its state in local values; any thread.
#pragma once

#include "platform/av/AudioMix.h"
#include "platform/av/Composition.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AvAsset;

namespace LoudnessMeter {

inline constexpr int sampleRate = 48000;
// The level that stands for a zero peak.
inline constexpr double silentDB = -120;

struct Result {
    double lufs = 0;              // integrated loudness, LUFS
    double peakDB = silentDB;     // sample peak, dBFS
    double truePeakDB = silentDB; // true peak, dBTP: never below the sample peak

    friend bool operator==(const Result &, const Result &) = default;
};

// One second-order section in transposed direct form II, in double precision.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // The two sections of the K-weighting filter at 48 kHz, in the order they are fed: the
    // high-frequency shelf, then the high-pass.
    static Biquad shelf();
    static Biquad highPass();
};

// Measures one stream of interleaved 48 kHz stereo float fed in pieces of any size, with a
// gain and, when a ceiling is given, a limiter applied first. Holds one Double per 100 ms of
// sound besides a fixed state.
class Measurement {
  public:
    explicit Measurement(std::optional<double> ceilingDB = std::nullopt, double gainDB = 0);
    ~Measurement();
    Measurement(Measurement &&) noexcept;
    Measurement &operator=(Measurement &&) noexcept;

    // Frames are consecutive (left, right) pairs; a trailing odd value is ignored.
    void add(const float *samples, qsizetype count);
    void add(const QList<float> &samples) { add(samples.constData(), samples.size()); }
    // Runs out the limiter's tail and the detector's last frames and measures. None under
    // 0.4 s of sound or when no gating block rises above -70 LUFS. Call once.
    std::optional<Result> finish();

  private:
    struct State;
    std::unique_ptr<State> d;
};

// Interleaved stereo samples already in memory.
std::optional<Result> measure(const float *samples, qsizetype count,
                              std::optional<double> ceilingDB = std::nullopt, double gainDB = 0);
std::optional<Result> measure(const QList<float> &samples,
                              std::optional<double> ceilingDB = std::nullopt, double gainDB = 0);

// The sound of a media file (all its sound streams mixed), decoded to 48 kHz stereo. None when
// the file has no sound, cannot be opened, or a read fails before its end: a measurement of
// part of a file would mislead the export gain set from it.
std::optional<Result> measure(const AvAsset &asset, std::optional<double> ceilingDB = std::nullopt,
                              double gainDB = 0);
std::optional<Result>
measureFile(const QString &path, std::optional<double> ceilingDB = std::nullopt, double gainDB = 0);

// The mix of a composition's sound tracks through `audioMix` from start to end. None when it
// has no sound track, a file cannot be read, or a read fails before the end.
std::optional<Result> measure(std::shared_ptr<const Composition> composition,
                              const std::optional<AudioMix> &audioMix,
                              std::optional<double> ceilingDB = std::nullopt, double gainDB = 0);

} // namespace LoudnessMeter
