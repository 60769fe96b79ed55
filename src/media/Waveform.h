// The levels of an asset's sound in short buckets, and the cache file that keeps them between
// launches. Values only; any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct Waveform {
    // Buckets per second of source audio; the store always uses 200.
    static constexpr double defaultPeaksPerSecond = 200;
    // Magic, version, rate and count come before the four arrays.
    static constexpr qint64 headerSize = 20;

    double peaksPerSecond = 0;
    // Per bucket, linear amplitudes (1.0 is full scale, never negative): the loudest sample of
    // any channel, of channel 0, of channel 1 (channel 0 for mono), and the RMS of the frames'
    // loudest samples.
    QList<float> peaks;
    QList<float> left;
    QList<float> right;
    QList<float> rms;

    friend bool operator==(const Waveform &, const Waveform &) = default;

    // The same buckets last first, for reversed clips.
    Waveform reversed() const;

    // The cache file's bytes; none for a waveform the decoder would refuse (arrays of unequal
    // or zero length, more buckets than a 32-bit count holds, a rate that is not a positive
    // number, a value that is negative or NaN).
    std::optional<QByteArray> encode() const;
    // None unless the bytes are a whole, undamaged cache file.
    static std::optional<Waveform> decode(const QByteArray &bytes);

    // Replaces the file atomically; false (and nothing written) when it cannot be encoded or
    // written.
    bool write(const QString &path) const;
    // None when the file is missing, unreadable or not accepted by decode.
    static std::optional<Waveform> load(const QString &path);
};

// Folds interleaved 32-bit float PCM into waveform buckets. A bucket spans sample rate /
// peaksPerSecond frames, a real number: the fraction is carried into the next bucket, so a
// 44 100 Hz source at 200 per second gives buckets of 221 and 220 frames in turn. The state
// carries across blocks, so the audio may arrive in pieces of any size.
class WaveformBuckets {
  public:
    explicit WaveformBuckets(double peaksPerSecond = Waveform::defaultPeaksPerSecond);

    // A block whose sample rate is not a positive number is skipped; a channel count below 1
    // counts as 1, and samples after the last whole frame are ignored.
    void add(const float *samples, qsizetype sampleCount, double sampleRate, int channelCount);
    // The closed buckets; none when not one bucket was filled. An unfinished last bucket is
    // dropped.
    std::optional<Waveform> finish() const;

  private:
    void closeBucket(double framesPerBucket);

    Waveform m_waveform;
    float m_peak = 0;
    float m_left = 0;
    float m_right = 0;
    float m_sumOfSquares = 0;
    double m_frames = 0; // frames taken into the open bucket, plus the carried fraction
};

namespace WaveformReader {

// The waveform of a file's first sound stream, read at the stream's own rate and channel count.
// Blocking: background threads only. None on a read error, after 15 s without a new block, or
// for sound shorter than one bucket, or once `cancelled` answers true.
std::optional<Waveform> read(const QString &path,
                             double peaksPerSecond = Waveform::defaultPeaksPerSecond,
                             const std::function<bool()> &cancelled = {});

} // namespace WaveformReader
