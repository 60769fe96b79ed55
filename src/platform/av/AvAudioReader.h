// Reads a sound stream of a media file (the first one unless told) as interleaved 32-bit float
// at a chosen rate and channel count. Not thread-safe: one thread at a time, except cancelReading()
// and the canceller, which any thread may use.
#pragma once

#include "platform/av/ReadCancel.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AvAudioReader {
  public:
    struct Options {
        int streamIndex = -1; // the file's stream to read; negative: its first sound stream
        // seek() takes seconds on the stream's own timeline (its timestamps, as AvVideoReader's
        // times) rather than from the start of the file; they may be negative.
        bool streamTimeline = false;
        // After a seek to a time before the stream's first sample, silence up to it.
        bool silenceBeforeStart = false;
        // A seek past the end of the sound reads as its end (an empty list), not as a file cut
        // short.
        bool seekPastEndIsEnd = false;
        // Seeks land this many seconds early and decode up to the time asked: codecs with
        // overlapping blocks need the block before the first one heard.
        double seekPrerollTime = 0;
        ReadCancelPtr cancel; // a flag shared with others; null: the reader's own
    };

    AvAudioReader();
    ~AvAudioReader();
    AvAudioReader(const AvAudioReader &) = delete;
    AvAudioReader &operator=(const AvAudioReader &) = delete;

    // Opens a local file (a relative path is taken from the working directory; the name is
    // never read as a protocol). On failure returns false and sets errorString().
    bool open(const QString &path, int sampleRate, int channelCount);
    bool open(const QString &path, int sampleRate, int channelCount, const Options &options);

    // Up to `frames` frames (frames × channelCount floats). Fewer only at the true end of the
    // sound; an empty list once it is over. No value on a read or decode error, including a
    // file that ends before its declared length; errorString() then names the file.
    std::optional<QList<float>> read(qsizetype frames);
    // The same into `out` (room for frames × channelCount floats): the frames written, or -1.
    qsizetype read(float *out, qsizetype frames);

    // Moves to `seconds` from the start of the file (on the stream's timeline with
    // Options::streamTimeline); the next read begins there.
    bool seek(double seconds);
    // The same, and what is read from there comes at `sampleRate`.
    bool seek(double seconds, int sampleRate);

    // Any thread: the current or next read returns no value (errorString() names the file)
    // and the reader stays cancelled.
    void cancelReading();
    ReadCancelPtr canceller() const;
    bool isCancelled() const;

    // Length of the sound stream in seconds as the file declares it, or 0 when unknown.
    double duration() const;
    int sampleRate() const;
    int channelCount() const;
    QString errorString() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
