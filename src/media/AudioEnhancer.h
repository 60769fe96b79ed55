// Offline voice isolation: splits a media file's sound into the isolated voice and the rest
// (the original minus the voice), written as two WAV files kept in the "Enhanced" cache
// folder. Any thread; enhance() blocks.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Takes the voice out of a stream of interleaved stereo float frames. Each call gives exactly
// as many frames as it was given, the voice of the input latencyFrames() earlier.
class VoiceIsolator {
  public:
    virtual ~VoiceIsolator() = default;
    virtual void process(const float *input, float *voice, qsizetype frames) = 0;
    virtual qsizetype latencyFrames() const = 0;
};

// Noise suppression of one preprocessor per channel over 10 ms frames of 16-bit samples.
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

namespace AudioEnhancer {

inline constexpr int sampleRate = 48000;
inline constexpr int channelCount = 2;

struct Stems {
    QString voice;
    QString rest;
    // Both files are on disk.
    bool exists() const;
};

// The stems of a media file in the "Enhanced" folder (made owner-only on every call).
Stems stems(const QString &mediaPath);

// Writes both stems of the media file's first sound stream, each replaced only when both are
// complete. `progress` gets increasing fractions ending with 1.0, on the calling thread.
// None on success, else a sentence saying what failed. `makeIsolator` stands in for the
// default isolator.
std::optional<QString>
enhance(const QString &mediaPath, const Stems &stems, const std::function<void(double)> &progress,
        const std::function<std::unique_ptr<VoiceIsolator>()> &makeIsolator = {});

using Runner = std::function<std::optional<QString>(const QString &mediaPath, const Stems &stems,
                                                    const std::function<void(double)> &progress)>;
// What the media store's jobs call: enhance() with the default isolator, unless a test has
// put another runner in its place (empty restores enhance()).
std::optional<QString> run(const QString &mediaPath, const Stems &stems,
                           const std::function<void(double)> &progress);
void setRunnerForTesting(Runner runner);

} // namespace AudioEnhancer
