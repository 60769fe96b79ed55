// Offline voice isolation: splits a media file's sound into the isolated, cleaned and levelled
// voice and the rest (the original minus the isolated voice), written as two 48 kHz stereo
// 16-bit WAV files kept in the "Enhanced" cache folder. The work goes stage by stage through
// float files in a private working folder. Any thread; enhance() blocks.
#pragma once

#include "media/MediaTask.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A stage of an offline render over interleaved stereo float frames. Each call gives exactly as
// many frames as it was given, the output of the input latencyFrames() earlier.
class SoundEffect {
  public:
    virtual ~SoundEffect() = default;
    virtual void process(const float *input, float *output, qsizetype frames) = 0;
    virtual qsizetype latencyFrames() const = 0;
};

// Takes the voice out of the sound; `output` is the voice alone.
class VoiceIsolator : public SoundEffect {};

// Noise suppression of one SpeexDSP preprocessor per channel over 10 ms frames of 16-bit
// samples.
class SpeexVoiceIsolator final : public VoiceIsolator {
  public:
    explicit SpeexVoiceIsolator(int sampleRate);
    ~SpeexVoiceIsolator() override;
    void process(const float *input, float *voice, qsizetype frames) override;
    qsizetype latencyFrames() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A spectral gate over FFTW: 2048-point frames with 75 % overlap; each bin keeps what stands
// above a slowly tracked noise floor (decision-directed Wiener gain), both channels alike.
class SpectralGateVoiceIsolator final : public VoiceIsolator {
  public:
    SpectralGateVoiceIsolator();
    ~SpectralGateVoiceIsolator() override;
    void process(const float *input, float *voice, qsizetype frames) override;
    qsizetype latencyFrames() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

namespace AudioEnhancer {

inline constexpr int sampleRate = 48000;
inline constexpr int channelCount = 2;

inline constexpr std::array<double, 7> bandCentres = {125, 250, 500, 1000, 2000, 4000, 8000};
// dB relative to the 1000 Hz band, for the same bands.
inline constexpr std::array<double, 7> bandTargets = {-1, 3, 3, 0, -3, -5, -11};
using BandProfile = std::array<double, 7>;

struct Failure {
    QString message;
    bool cancelled = false;
};
inline const char *const readFailure = "Couldn't read the sound.";
inline const char *const processFailure = "Couldn't process the sound.";
inline const char *const analyseFailure = "Couldn't analyse the sound.";
inline const char *const cancelledMessage = "The enhancement was cancelled.";

// A value, or the failure that stopped it.
template <class T> struct Outcome {
    T value{};
    std::optional<Failure> failure;
};

struct Stems {
    QString voice;
    QString rest;
    // Both files are on disk.
    bool exists() const;
    std::array<QString, 2> urls() const { return {voice, rest}; }
};

// The stems of a media file in the "Enhanced" folder (made owner-only on every call).
Stems stems(const QString &mediaPath);

using Progress = std::function<void(double)>;
// True once the run should stop; asked between steps, per decoded piece and every 2^18
// rendered frames.
using Cancelled = std::function<bool()>;
// The failure a run reports once `cancelled` answers true, else none.
std::optional<Failure> cancelledFailure(const Cancelled &cancelled);

struct Options {
    Cancelled cancelled;
    // Stands in for the default isolator.
    std::function<std::unique_ptr<VoiceIsolator>()> makeIsolator;
};

// Runs the whole pipeline on the media file's first sound stream and writes both stems; a stem
// is replaced only once both new files are complete. `progress` gets increasing fractions on
// the calling thread, ending with 1.0 (0.55 when the voice's loudness cannot be measured and
// the isolated voice is kept as it is). None on success, else a sentence saying what failed.
std::optional<QString> enhance(const QString &mediaPath, const Stems &stems,
                               const Progress &progress, const Options &options = {});

using Runner = std::function<std::optional<QString>(const QString &mediaPath, const Stems &stems,
                                                    const Progress &progress)>;
// What the media store's jobs call: enhance() with the default isolator, unless a test has
// put another runner in its place (empty restores enhance()).
// With a task, the run stops once it is cancelled, writes its stems under names of its own and
// moves them into place through the task's commit.
std::optional<QString> run(const QString &mediaPath, const Stems &stems, const Progress &progress,
                           MediaTask *task = nullptr);
void setRunnerForTesting(Runner runner);

// A stage file: 48 kHz stereo 32-bit float in a CAF container, read and written in interleaved
// frames. Moves, never copies; closes on destruction.
class StageFile {
  public:
    StageFile() = default;
    StageFile(StageFile &&other) noexcept;
    StageFile &operator=(StageFile &&other) noexcept;
    StageFile(const StageFile &) = delete;
    StageFile &operator=(const StageFile &) = delete;
    ~StageFile();

    // Any sound file libsndfile reads; it must be 48 kHz stereo.
    static Outcome<StageFile> openForReading(const QString &path);
    static Outcome<StageFile> create(const QString &path);
    // A stem: 16-bit WAV.
    static Outcome<StageFile> createStem(const QString &path);

    qint64 frames() const;
    bool seek(qint64 frame);
    // Frames read (fewer only at the end), or none on a read error.
    std::optional<qsizetype> read(float *interleaved, qsizetype frames);
    std::optional<Failure> write(const float *interleaved, qsizetype frames);
    std::optional<Failure> writeSilence(qint64 frames);
    std::optional<Failure> close();
    QString path() const { return m_path; }

  private:
    void *m_file = nullptr;
    QString m_path;
    qint64 m_frames = 0;
};

// Decode: appends decoded pieces at their presentation times, filling gaps of two frames or
// more with silence. A time that is not finite, or lies further ahead than any real gap, is
// taken as following on from the frames before it; samples that are not finite become 0.
class Decoder {
  public:
    explicit Decoder(StageFile &output) : m_output(output) {}
    std::optional<Failure> append(double presentationTime, const float *interleaved,
                                  qsizetype floats);
    qint64 framesWritten() const { return m_written; }

  private:
    StageFile &m_output;
    qint64 m_written = 0;
    std::vector<float> m_clean;
};
// Decodes the first sound stream of a media file into a stage file.
std::optional<Failure> decode(const QString &mediaPath, const QString &output,
                              const Cancelled &cancelled);

// Renders `input` through the chain into `output`: exactly as many frames, free of the chain's
// latency. `progress` gets the fraction written every 2^18 frames.
std::optional<Failure> render(const QString &input, const QString &output,
                              const std::vector<SoundEffect *> &effects, const Progress &progress,
                              const Cancelled &cancelled);

// The six-band equaliser of the tone chain; the last band cuts the upper bands by what the
// profile stands above its targets (at most 3 dB).
std::unique_ptr<SoundEffect> equalizer(const BandProfile &profile);
// The cut of the equaliser's last band in dB, from 0 to 3; below 0.1 the band is bypassed.
double upperBandCutDB(const BandProfile &profile);

struct DynamicsSettings {
    double thresholdDB = -20;
    // A full-scale level comes out this far above the threshold.
    double marginDB = 10;
    double expansionRatio = 2;
    double expansionThresholdDB = -60;
    double attackTime = 0.004;
    double releaseTime = 0.12;
};
// The settings for a voice of loudness `voiceLUFS`.
DynamicsSettings dynamicsSettings(double voiceLUFS);
// A compressor above the threshold and an expander below the expansion threshold, both
// channels sharing one gain.
std::unique_ptr<SoundEffect> dynamics(const DynamicsSettings &settings);

// (left + right) × 0.5 of `count` frames from `start`; frames before 0 or past the end are 0.
std::optional<std::vector<float>> readMono(StageFile &file, qint64 start, qsizetype count);
void secondDifference(std::vector<float> &x);
// Frames by which `processed` lags `reference` (found within ±4800 frames).
Outcome<qint64> offset(const QString &processed, const QString &reference);
// Writes `input` moved earlier by `frames` (later when negative), keeping its length.
std::optional<Failure> shift(const QString &input, qint64 frames, const QString &output);
// Writes the rest (source − voice) and returns the voice's level in the seven bands.
Outcome<BandProfile> separate(const QString &source, const QString &voice, const QString &rest);
// The source's power above 10.5 kHz while the voice is at its quietest.
Outcome<double> airFloor(const QString &source, const QString &voice);
// Puts the source's content above 10.5 kHz back into `processed` where the voice speaks.
std::optional<Failure> restoreAir(const QString &processed, const QString &source,
                                  const QString &voice, const QString &output, double voiceLUFS);
// Multiplies by the gain and limits true peaks to −1 dB; keeps the length and alignment.
std::optional<Failure> level(const QString &input, const QString &output, double gainDB);
// Integrated loudness of a stage file; none when it cannot be measured.
std::optional<double> loudness(const QString &path);
// Writes both stems to temporary files beside them, then moves the rest and then the voice into
// place; a failure leaves no new stem of this run behind. Sweeps stale temporary files.
std::optional<Failure> writeStems(const QString &voice, const QString &rest, const Stems &stems);

} // namespace AudioEnhancer
