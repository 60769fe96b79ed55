// The reversed sound of a media file: a 16-bit stereo WAV with the last frame first, written
// once into the "Reversed" cache folder and opened as a second sound of the runtime.
// Any thread; write() blocks.
#pragma once

#include "media/MediaTask.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace Reverser {

// The "Reversed" cache folder; made on every call.
QString folder();
// Where the reversed sound of a media file is kept.
QString audioURL(const QString &mediaPath);

} // namespace Reverser

namespace ReverseAudio {

struct Failure {
    QString message;
};

inline constexpr qint64 headerBytes = 44;
inline constexpr qint64 bytesPerFrame = 4; // left and right, 16 bits each
inline constexpr qint64 blockFrames = 262'144;
inline constexpr qint64 pendingLimitBytes = 4'194'304;

// The 44 header bytes of a file of `frames` frames at `sampleRate`.
QByteArray wavHeader(quint32 frames, quint32 sampleRate);

// The rate of the file for a source stream's rate: its whole part from 8000 Hz up, else 48000.
quint32 sampleRateFor(double streamRate);

// Whether the header's 32-bit sizes can describe `dataBytes` of samples.
bool fitsHeader(qint64 dataBytes);

// Hands `raw` (forward frames; a partial frame at the end is dropped) to `writeBlock` last
// frame first, in blocks of at most blockFrames frames. Stops at the first block the writer
// refuses and returns false then.
bool reverseFrames(QByteArrayView raw, const std::function<bool(QByteArrayView)> &writeBlock);

// Writes the reversed sound of the media file's first sound stream to `target`, replacing it
// only when complete. With a task, stops once it is cancelled and puts the file in place
// through its commit. None on success.
std::optional<Failure> write(const QString &mediaPath, const QString &target,
                             MediaTask *task = nullptr);

} // namespace ReverseAudio
