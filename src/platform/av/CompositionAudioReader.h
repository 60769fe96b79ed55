// Reads the sound of some tracks of a composition, mixed, as interleaved stereo samples at a
// chosen rate: each track's segments decoded from their files, sped up or slowed down to their
// place on the timeline, scaled by the mix's volume ramps for that track and summed. Empty
// segments and gaps read as silence. Buffers come out in time order, back to back.
//
// One thread at a time, except cancelReading(), which any thread may call.
#pragma once

#include "platform/av/AudioMix.h"
#include "platform/av/Composition.h"
#include "platform/av/MediaTime.h"

#include <QList>

#include <memory>
#include <optional>

// One buffer of sound: `frames` interleaved frames of `channels` samples at `sampleRate`,
// starting at `presentationTime` (composition time).
struct AudioBuffer {
    MediaTime presentationTime;
    double sampleRate = 48000;
    int channels = 2;
    qsizetype frames = 0;
    QList<float> samples;    // float output: frames × channels
    QList<qint16> samples16; // 16-bit output: frames × channels

    MediaTime duration() const; // frames ÷ sampleRate, timescale = the rate rounded
    // The frames [from, from + count) as a new buffer with its presentation time moved along.
    AudioBuffer range(qsizetype from, qsizetype count) const;
};

class CompositionAudioReader {
  public:
    enum class SampleFormat { float32, int16 };
    enum class Status { unknown, reading, completed, failed, cancelled };

    // `trackIDs`: the composition's sound tracks to mix (unknown ids and video tracks are
    // skipped). `mix`: the ramps of those tracks (others in it are ignored).
    CompositionAudioReader(std::shared_ptr<const Composition> composition, QList<qint32> trackIDs,
                           std::optional<AudioMix> mix, double sampleRate,
                           SampleFormat format = SampleFormat::float32);
    ~CompositionAudioReader();
    CompositionAudioReader(const CompositionAudioReader &) = delete;
    CompositionAudioReader &operator=(const CompositionAudioReader &) = delete;

    // Before startReading(). Without a range the whole composition is read.
    void setTimeRange(const MediaRange &range);
    // spectral keeps the pitch of sped-up or slowed-down segments (Rubber Band); the other
    // algorithm resamples, so pitch follows speed.
    void setAudioTimePitchAlgorithm(TimePitchAlgorithm algorithm);

    // False (status failed) when no track to read was found or a file can't be opened.
    bool startReading();
    // The next buffer (about 0.1 s, never crossing the range's end); none at the end of the
    // range, after a failure or after cancelReading().
    std::optional<AudioBuffer> copyNextSampleBuffer();
    // Any thread: the current or next copyNextSampleBuffer() gives none and status() is
    // cancelled.
    void cancelReading();
    Status status() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
