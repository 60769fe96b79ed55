/*
 * Writes the reversed sound of a media file as a 16-bit stereo WAV. write() decodes the first
 * audio stream, at a rate taken from that stream, into a private raw temporary file in the cache
 * folder, then maps that file. It writes the header and the frames, last first, into a uniquely
 * named part file beside the target, then renames that file over the target, through the task's
 * commit when a task is given. Each failure returns a message, and both temporary files are
 * removed on every early return.
 */
#include "media/ReverseAudio.h"

#include "media/CacheNames.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const QString readFailure = QStringLiteral("Couldn't read the sound.");
const QString cancelledFailure = QStringLiteral("The reversal was cancelled.");

// Frames read from the decoder at a time: 256 KiB of 16-bit stereo.
constexpr qsizetype readFrames = 65'536;

// Maps full scale onto the 16-bit range, rounding to nearest: 1.0 gives 32767 after the clamp,
// -1.0 gives -32768 and 0.5 gives 16384. NaN becomes silence, and values out of range saturate.
qint16 toInt16(float x) {
    if (std::isnan(x))
        return 0;
    const float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    return qint16(std::lround(scaled));
}

// Appends two little-endian bytes per sample and keeps the decoder's left-right interleaving.
void appendSamples(QByteArray &pending, const QList<float> &samples) {
    const qsizetype at = pending.size();
    pending.resize(at + samples.size() * 2);
    char *out = pending.data() + at;
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(toInt16(samples[i]), out + 2 * i);
}

ReverseAudio::Failure fileFailure(const QFileDevice &file) { return {file.errorString()}; }

} // namespace

QString Reverser::folder() { return CacheNames::cacheFolder(QStringLiteral("Reversed")); }

QString Reverser::audioURL(const QString &mediaPath) {
    return CacheNames::cacheFile(QStringLiteral("Reversed"), mediaPath, QStringLiteral(".wav"));
}

// A canonical PCM header: the RIFF size is 36 + data, then a 16-byte fmt chunk with format 1, two
// channels, the rate, a byte rate of rate × 4, a block align of 4 and 16 bits, then the data size.
// 48000 frames at 48000 Hz give a data size of 192000 and a RIFF size of 192036.
QByteArray ReverseAudio::wavHeader(quint32 frames, quint32 sampleRate) {
    QByteArray header(headerBytes, '\0');
    char *h = header.data();
    const quint32 dataBytes = frames * quint32(bytesPerFrame);
    std::memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, h + 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(2, h + 22);
    qToLittleEndian<quint32>(sampleRate, h + 24);
    qToLittleEndian<quint32>(sampleRate * quint32(bytesPerFrame), h + 28);
    qToLittleEndian<quint16>(quint16(bytesPerFrame), h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, h + 40);
    return header;
}

quint32 ReverseAudio::sampleRateFor(double streamRate) {
    // Rates past what the byte-rate field can hold are as unusable as none.
    if (!(streamRate >= 8000) || streamRate >= double(std::numeric_limits<quint32>::max() / 4))
        return 48000;
    // NaN fails the comparison above and also falls back to 48000; a rate of 44100.7 becomes
    // 44100.
    return quint32(std::floor(streamRate));
}

bool ReverseAudio::fitsHeader(qint64 dataBytes) {
    // The RIFF size is 36 + D in 32 bits.
    return dataBytes >= 0 && dataBytes <= qint64(std::numeric_limits<quint32>::max()) - 36;
}

bool ReverseAudio::reverseFrames(QByteArrayView raw,
                                 const std::function<bool(QByteArrayView)> &writeBlock) {
    // Blocks are taken from the end. 600000 frames give frames 337856 ... 599999, then 75712 ...
    // 337855, then 0 ... 75711, each written last frame first, so the output is the whole input
    // reversed.
    const qint64 frames = raw.size() / bytesPerFrame;
    QByteArray block;
    qint64 end = frames;
    while (end > 0) {
        const qint64 start = end > blockFrames ? end - blockFrames : 0;
        block.resize((end - start) * bytesPerFrame);
        char *out = block.data();
        for (qint64 f = end - 1; f >= start; --f) {
            std::memcpy(out, raw.data() + f * bytesPerFrame, bytesPerFrame);
            out += bytesPerFrame;
        }
        if (!writeBlock(block))
            return false;
        end = start;
    }
    return true;
}

std::optional<ReverseAudio::Failure> ReverseAudio::write(const QString &mediaPath,
                                                         const QString &target, MediaTask *task) {
    // Without a task, nothing cancels.
    const auto cancelled = [task] { return task && task->isCancelled(); };
    const AvAsset::Opened opened = AvAsset::open(mediaPath);
    const AvAsset::Stream *stream = opened.asset ? opened.asset->audioStream() : nullptr;
    // No asset or no audio stream gives a rate of 0, which sampleRateFor turns into 48000. The
    // reader is then asked for stereo at that rate.
    const quint32 rate = sampleRateFor(stream ? stream->sampleRate : 0);

    AvAudioReader reader;
    if (!reader.open(mediaPath, int(rate), 2))
        return Failure{readFailure};

    // Private to this user and deleted on every path, unlike a file in the shared /tmp.
    QTemporaryFile raw(Reverser::folder() + QStringLiteral("/XXXXXX.raw"));
    if (!raw.open())
        return fileFailure(raw);

    // Samples gather in memory and go to the raw file in writes of a little over 4 MiB each.
    QByteArray pending;
    qint64 dataBytes = 0;
    for (;;) {
        if (cancelled())
            return Failure{cancelledFailure};
        // None means a read error; an empty list means the end of the stream.
        const std::optional<QList<float>> samples = reader.read(readFrames);
        if (!samples)
            return Failure{readFailure};
        if (samples->isEmpty())
            break;
        // Two bytes per 16-bit sample.
        dataBytes += samples->size() * 2;
        // Longer sound than the header can describe is refused before it fills the disk.
        if (!fitsHeader(dataBytes))
            return Failure{readFailure};
        appendSamples(pending, *samples);
        if (pending.size() > pendingLimitBytes) {
            if (raw.write(pending) != pending.size())
                return fileFailure(raw);
            pending.clear();
        }
    }
    if (!pending.isEmpty() && raw.write(pending) != pending.size())
        return fileFailure(raw);
    // Releases the buffer's memory before the raw file is mapped.
    pending = QByteArray();
    if (!raw.flush())
        return fileFailure(raw);

    // A trailing half-frame is left out. For an empty sound nothing is mapped, and the WAV holds
    // only its header.
    const qint64 frames = raw.size() / bytesPerFrame;
    const uchar *mapped = nullptr;
    if (frames > 0) {
        mapped = raw.map(0, frames * bytesPerFrame);
        if (!mapped)
            return fileFailure(raw);
    }

    // A name of this write alone, so two stores writing the same target never share it.
    QTemporaryFile part(target + QStringLiteral(".XXXXXX.part"));
    if (!part.open())
        return fileFailure(part);
    // The cast is exact: fitsHeader kept the data under 4 GiB, so frames stays below 2^30.
    if (part.write(wavHeader(quint32(frames), rate)) != headerBytes)
        return fileFailure(part);
    if (frames > 0) {
        const QByteArrayView data(reinterpret_cast<const char *>(mapped), frames * bytesPerFrame);
        const bool written = reverseFrames(data, [&part](QByteArrayView block) {
            return part.write(block.data(), block.size()) == block.size();
        });
        if (!written)
            return fileFailure(part);
    }
    if (!part.flush())
        return fileFailure(part);
    part.close();
    // close() flushes, so a write error may only show up here.
    if (part.error() != QFileDevice::NoError)
        return fileFailure(part);

    // rename() replaces the target in one step, so readers never see it missing.
    const auto place = [&] {
        return std::rename(QFile::encodeName(part.fileName()).constData(),
                           QFile::encodeName(target).constData()) == 0;
    };
    // The task's commit runs the rename. When the rename or the commit fails, the message is the
    // cancellation if the task is cancelled, otherwise the text for errno.
    if (task ? !task->commit(place) : !place())
        return Failure{cancelled() ? cancelledFailure
                                   : QString::fromLocal8Bit(std::strerror(errno))};
    // The part file now has the target's name; turning autoremove off keeps the temporary object
    // from deleting anything when it is destroyed.
    part.setAutoRemove(false);
    return std::nullopt;
}
