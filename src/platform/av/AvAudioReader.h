// Reads the first sound stream of a media file as interleaved 32-bit float at a chosen rate
// and channel count. Not thread-safe: one thread at a time, except cancelReading() and the
// canceller, which any thread may use.
#pragma once

#include "platform/av/ReadCancel.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AvAudioReader {
  public:
    AvAudioReader();
    ~AvAudioReader();
    AvAudioReader(const AvAudioReader &) = delete;
    AvAudioReader &operator=(const AvAudioReader &) = delete;

    // Opens a local file (a relative path is taken from the working directory; the name is
    // never read as a protocol). On failure returns false and sets errorString().
    bool open(const QString &path, int sampleRate, int channelCount);

    // Up to `frames` frames (frames × channelCount floats). Fewer only at the true end of the
    // sound; an empty list once it is over. No value on a read or decode error, including a
    // file that ends before its declared length; errorString() then names the file.
    std::optional<QList<float>> read(qsizetype frames);

    // Moves to `seconds` from the start of the file; the next read begins there.
    bool seek(double seconds);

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
