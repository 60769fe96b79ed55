// Sound probes of the self-test: samples and level curves read from media files, band energy,
// the lag between two level curves and small statistics over level lists. They change nothing
// and never fail: unusable input gives an empty list, −120 dB, 999 or -1 as each says.
// Main thread (they read files on the caller's thread).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace SelfTest {

// The first sound stream at 48 kHz, one channel, 32-bit float; [] without sound or when the
// file cannot be read (a read error keeps what was read before it).
QList<float> monoSamples(const QString &path);

// Energy in dB through a 0 dB-peak band-pass biquad (Q 1.41) at `frequencyHz`, samples at
// 48 kHz; not divided by the length, so it grows with it. [] gives −120 dB.
double bandEnergy(const QList<float> &samples, double frequencyHz);

// RMS level per window of `windowTime` seconds at the file's own rate, first channel:
// 20·log10(rms + 1e-9). Windows start at 0, n, 2n, … below frameCount − n (the window that
// would start exactly there and the incomplete rest are not measured). [] when the file
// cannot be read or n < 1.
QList<double> rmsLevels(const QString &path, double windowTime);

// The lag in windows (−20…+20) at which `b` matches `a` best, values floored at −60 dB; a
// positive lag means b's sound comes later. Ties go to the smaller lag. Either list shorter
// than 20 levels answers 999 (no lag can be trusted).
int bestLag(const QList<double> &a, const QList<double> &b);

// Element Int(p·(count − 1)) of the ascending sorted copy; 0 for [] or p outside 0…1.
double percentile(const QList<double> &values, double p);
QList<double> sortedLevels(QList<double> values);

// A sound file measured once: its path, rate and length in sample frames.
struct OpenedAudio {
    QString path;
    int sampleRate = 0;
    qint64 frameCount = 0;
    double seconds() const { return sampleRate > 0 ? double(frameCount) / sampleRate : 0; }
};

// Each path whose sound opens and reads, in order; the others are left out.
QList<OpenedAudio> openAudioFiles(const QStringList &paths);
QList<double> durations(const QList<OpenedAudio> &files);
std::optional<double> seconds(const std::optional<OpenedAudio> &file);

} // namespace SelfTest
