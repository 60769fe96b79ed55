// Test signals made in memory: interleaved stereo at 48 kHz.
#pragma once

#include <QList>

#include <cmath>
#include <numbers>

// The same sine on both channels, `dbfs` being its sample-peak level when the samples meet the
// crests.
inline QList<float> sine(double frequency, double dbfs, double seconds, double phase = 0) {
    constexpr int rate = 48000;
    const double amplitude = std::pow(10.0, dbfs / 20);
    const qsizetype frames = qsizetype(std::llround(seconds * rate));
    QList<float> samples(2 * frames);
    for (qsizetype i = 0; i < frames; ++i) {
        const float v = float(
            amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate + phase));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return samples;
}
