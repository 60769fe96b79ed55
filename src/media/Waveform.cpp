/*
 * Computes per-bucket sound levels from float PCM and keeps them in a little-endian binary cache
 * file. WaveformReader opens a file's first audio stream and feeds blocks of decoded samples to
 * WaveformBuckets, which closes a bucket each time enough frames have gathered and then yields the
 * Waveform. encode and decode turn that Waveform into bytes and back, and write and load put those
 * bytes on disk. Both encode and decode check the same rules: equal non-zero array lengths, a
 * positive finite rate, and no negative or NaN value, so anything encode accepts reads back.
 */
#include "media/Waveform.h"

#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/StallGuard.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The file signature and format number that decode checks; bytes carrying another version number
// are refused rather than read.
constexpr char magic[4] = {'F', 'W', 'W', 'F'};
constexpr quint32 version = 1;

bool isUsableRate(double rate) { return std::isfinite(rate) && rate > 0; }

// Also false for NaN, which no amplitude may be.
bool isAmplitude(float value) { return value >= 0; }

// NaN samples count as silence so that no bucket becomes NaN.
float magnitude(float sample) { return std::isnan(sample) ? 0.0f : std::fabs(sample); }

void appendUInt32(QByteArray &bytes, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&le), sizeof le);
}

void appendUInt64(QByteArray &bytes, quint64 value) {
    const quint64 le = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// Each float is written as its raw 32-bit pattern in little-endian order, so decode gets back the
// identical value.
void appendFloats(QByteArray &bytes, const QList<float> &values) {
    for (float v : values)
        appendUInt32(bytes, std::bit_cast<quint32>(v));
}

quint32 uint32At(const char *p) { return qFromLittleEndian<quint32>(p); }

// Reads `count` consecutive 4-byte little-endian floats starting at p; decode has already checked
// that they all lie inside the buffer.
QList<float> floatsAt(const char *p, qsizetype count) {
    QList<float> values(count);
    for (qsizetype i = 0; i < count; ++i)
        values[i] = std::bit_cast<float>(uint32At(p + 4 * i));
    return values;
}

bool allAmplitudes(const QList<float> &values) {
    return std::all_of(values.begin(), values.end(), isAmplitude);
}

} // namespace

// Reverses each of the four arrays on a copy, so bucket i of n becomes bucket n-1-i while the rate
// stays.
Waveform Waveform::reversed() const {
    Waveform copy = *this;
    std::reverse(copy.peaks.begin(), copy.peaks.end());
    std::reverse(copy.left.begin(), copy.left.end());
    std::reverse(copy.right.begin(), copy.right.end());
    std::reverse(copy.rms.begin(), copy.rms.end());
    return copy;
}

std::optional<QByteArray> Waveform::encode() const {
    const qsizetype n = peaks.size();
    if (n == 0 || quint64(n) > std::numeric_limits<quint32>::max() || left.size() != n ||
        right.size() != n || rms.size() != n || !isUsableRate(peaksPerSecond))
        return std::nullopt;
    if (!allAmplitudes(peaks) || !allAmplitudes(left) || !allAmplitudes(right) ||
        !allAmplitudes(rms))
        return std::nullopt;
    QByteArray bytes;
    // Layout: 4 magic bytes, version (4), the rate as a 64-bit double (8), count (4), then peaks,
    // left, right and rms of n floats each. That is 20 + 16 n bytes, so 1000 buckets give 16 020.
    bytes.reserve(headerSize + 16 * n);
    bytes.append(magic, sizeof magic);
    appendUInt32(bytes, version);
    appendUInt64(bytes, std::bit_cast<quint64>(peaksPerSecond));
    appendUInt32(bytes, quint32(n));
    appendFloats(bytes, peaks);
    appendFloats(bytes, left);
    appendFloats(bytes, right);
    appendFloats(bytes, rms);
    return bytes;
}

std::optional<Waveform> Waveform::decode(const QByteArray &bytes) {
    if (bytes.size() < headerSize)
        return std::nullopt;
    const char *data = bytes.constData();
    if (std::memcmp(data, magic, sizeof magic) != 0 || uint32At(data + 4) != version)
        return std::nullopt;
    // The rate is rebuilt from its raw bits at offset 8 and the count read at offset 16, the order
    // in which encode writes them.
    const double rate = std::bit_cast<double>(qFromLittleEndian<quint64>(data + 8));
    const quint32 count = uint32At(data + 16);
    // In 64 bits: 20 + 16 n wraps in 32 bits and would let a short file claim huge arrays.
    if (!isUsableRate(rate) || count == 0 ||
        qint64(bytes.size()) != headerSize + 16 * qint64(count))
        return std::nullopt;
    const qsizetype n = count;
    Waveform w;
    w.peaksPerSecond = rate;
    // The arrays follow the header back to back, each n floats long, so array k (0 to 3) starts 4
    // k n bytes after the header.
    w.peaks = floatsAt(data + headerSize, n);
    w.left = floatsAt(data + headerSize + 4 * n, n);
    w.right = floatsAt(data + headerSize + 8 * n, n);
    w.rms = floatsAt(data + headerSize + 12 * n, n);
    // A negative or NaN value in the file means the bytes are damaged, and the whole waveform is
    // refused rather than part of it returned.
    if (!allAmplitudes(w.peaks) || !allAmplitudes(w.left) || !allAmplitudes(w.right) ||
        !allAmplitudes(w.rms))
        return std::nullopt;
    return w;
}

bool Waveform::write(const QString &path) const {
    const std::optional<QByteArray> bytes = encode();
    if (!bytes)
        return false;
    // QSaveFile writes to a temporary file and renames it over the target only on commit, so a
    // reader never meets a half-written cache. After a short write, cancelWriting discards the
    // temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(*bytes) != bytes->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<Waveform> Waveform::load(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A short or empty read cannot pass decode's exact length check.
    return decode(file.readAll());
}

WaveformBuckets::WaveformBuckets(double peaksPerSecond) {
    m_waveform.peaksPerSecond = peaksPerSecond;
}

void WaveformBuckets::add(const float *samples, qsizetype sampleCount, double sampleRate,
                          int channelCount) {
    if (!samples || sampleCount <= 0 || !isUsableRate(sampleRate) ||
        !isUsableRate(m_waveform.peaksPerSecond))
        return;
    // For example, 44 100 Hz at 200 per second gives 220.5 frames per bucket. A quotient that
    // overflows to infinity or falls to zero stops here.
    const double framesPerBucket = sampleRate / m_waveform.peaksPerSecond;
    if (!isUsableRate(framesPerBucket))
        return;
    const qsizetype channels = std::max(channelCount, 1);
    const qsizetype rightChannel = channelCount >= 2 ? 1 : 0;
    const qsizetype frames = sampleCount / channels;
    qsizetype position = 0;
    while (position < frames) {
        // The frames still needed to close the open bucket, rounded up and at least one. At 220.5
        // per bucket with nothing carried, 221 are taken and closing leaves 0.5, so the next
        // bucket wants ceil(220) = 220 and closing it leaves 0.
        const double wanted = std::max(std::ceil(framesPerBucket - m_frames), 1.0);
        const qsizetype remaining = frames - position;
        // When a block holds fewer frames than are wanted, all of them are taken and the bucket
        // stays open for the next call.
        const qsizetype take = wanted >= double(remaining) ? remaining : qsizetype(wanted);
        for (qsizetype k = position; k < position + take; ++k) {
            // Samples are interleaved, so frame k starts at k × channels. Left reads channel 0,
            // and right reads channel 1, or channel 0 again for mono.
            const float *frame = samples + k * channels;
            float loudest = 0;
            for (qsizetype j = 0; j < channels; ++j)
                loudest = std::max(loudest, magnitude(frame[j]));
            m_peak = std::max(m_peak, loudest);
            // RMS is taken over each frame's loudest channel, not over every sample.
            m_sumOfSquares += loudest * loudest;
            m_left = std::max(m_left, magnitude(frame[0]));
            m_right = std::max(m_right, magnitude(frame[rightChannel]));
        }
        m_frames += double(take);
        position += take;
        // The small allowance keeps rounding in the carried fraction from delaying a bucket.
        if (m_frames >= framesPerBucket - 0.000001)
            closeBucket(framesPerBucket);
    }
}

void WaveformBuckets::closeBucket(double framesPerBucket) {
    m_waveform.peaks.append(m_peak);
    m_waveform.left.append(m_left);
    m_waveform.right.append(m_right);
    // The divisor is the frames counted into this bucket, which includes any carried fraction; it
    // is at least 1, so there is never a division by zero.
    m_waveform.rms.append(std::sqrt(m_sumOfSquares / float(std::max(m_frames, 1.0))));
    // Subtracting instead of zeroing carries the leftover fraction into the next bucket.
    m_frames -= framesPerBucket;
    m_peak = m_left = m_right = m_sumOfSquares = 0;
}

std::optional<Waveform> WaveformBuckets::finish() const {
    if (m_waveform.peaks.isEmpty())
        return std::nullopt;
    return m_waveform;
}

std::optional<Waveform> WaveformReader::read(const QString &path, double peaksPerSecond,
                                             const std::function<bool()> &cancelled) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    const AvAsset::Stream *sound = nullptr;
    // Only the first audio stream is used; any later sound streams are ignored.
    for (const AvAsset::Stream &s : opened.asset->streams()) {
        if (s.kind == AvAsset::StreamKind::audio) {
            sound = &s;
            break;
        }
    }
    if (!sound || sound->sampleRate <= 0 || sound->channelCount <= 0)
        return std::nullopt;
    const int sampleRate = sound->sampleRate;
    const int channelCount = sound->channelCount;

    AvAudioReader reader;
    // The reader is opened at the stream's own rate and channel count, and the same values are
    // passed to add.
    if (!reader.open(path, sampleRate, channelCount))
        return std::nullopt;
    // The guard is given the reader's canceller and is touched after each block that brings
    // samples; every way out of the loop stops it.
    StallGuard guard(reader.canceller());
    WaveformBuckets buckets(peaksPerSecond);
    constexpr qsizetype blockFrames = 8192;
    for (;;) {
        if (cancelled && cancelled()) {
            guard.stop();
            return std::nullopt;
        }
        const std::optional<QList<float>> block = reader.read(blockFrames);
        if (!block) {
            guard.stop();
            return std::nullopt;
        }
        // An empty block marks the end of the stream.
        if (block->isEmpty())
            break;
        guard.touch();
        buckets.add(block->constData(), block->size(), sampleRate, channelCount);
    }
    guard.stop();
    // A cancelled reader can end the loop as if the stream were over; its partial buckets are then
    // not returned.
    if (reader.isCancelled())
        return std::nullopt;
    return buckets.finish();
}
