// Loudness of stereo 48 kHz sound measured by our meter (integrated loudness, sample peak and
// true peak) and by libebur128 on the same samples in the same run: integrated loudness and
// loudness range, without and with its true peak. 60 s of sound by default; one hour with
// LUMO_BENCH_FULL=1, or LUMO_LOUDNESS_BENCH_SECONDS seconds. The sound is one minute of
// programme-like noise, fed over and over, so memory stays small for any length.
#include "media/LoudnessMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr qsizetype pieceSeconds = 60;

double soundSeconds() {
    const QByteArray seconds = qgetenv("LUMO_LOUDNESS_BENCH_SECONDS");
    if (!seconds.isEmpty())
        return std::max(1.0, seconds.toDouble());
    return qgetenv("LUMO_BENCH_FULL") == "1" ? 3600 : 60;
}

// One minute of noise whose level wanders between -36 and -12 dBFS every half second, under a
// tone, with the channels partly apart.
const std::vector<float> &piece() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(std::size_t(2 * rate * pieceSeconds));
        std::mt19937 random(1770);
        std::normal_distribution<float> noise(0, 1);
        std::uniform_real_distribution<double> levelDB(-36, -12);
        float lowL = 0, lowR = 0;
        double level = 0;
        for (std::size_t i = 0; i < s.size() / 2; ++i) {
            if (i % (rate / 2) == 0)
                level = std::pow(10.0, levelDB(random) / 20);
            const float common = noise(random);
            lowL = 0.9f * lowL + 0.1f * (common + 0.5f * noise(random));
            lowR = 0.9f * lowR + 0.1f * (common + 0.5f * noise(random));
            const double tone = 0.05 * std::sin(2 * 3.141592653589793 * 440 * double(i) / rate);
            s[2 * i] = float(level * 2 * lowL + tone);
            s[2 * i + 1] = float(level * 2 * lowR + tone);
        }
        return s;
    }();
    return samples;
}

// Calls `feed` with consecutive pieces making up soundSeconds() of sound.
template <typename Feed> void feedSound(Feed &&feed) {
    const std::vector<float> &p = piece();
    const qsizetype total = qsizetype(soundSeconds() * rate);
    for (qsizetype done = 0; done < total;) {
        const qsizetype frames = std::min<qsizetype>(total - done, qsizetype(p.size() / 2));
        feed(p.data(), frames);
        done += frames;
    }
}

void report(benchmark::State &state, double lufs, double truePeakDB) {
    state.counters["sound_s"] = soundSeconds();
    state.counters["lufs"] = lufs;
    state.counters["true_peak_dB"] = truePeakDB;
}

void BM_LoudnessMeterIntegratedTruePeak(benchmark::State &state) {
    piece();
    for (auto _ : state) {
        LoudnessMeter::Measurement measurement;
        feedSound(
            [&](const float *samples, qsizetype frames) { measurement.add(samples, 2 * frames); });
        const auto result = measurement.finish();
        report(state, result ? result->lufs : 0, result ? result->truePeakDB : 0);
    }
}

void BM_LoudnessMeterLimitedIntegratedTruePeak(benchmark::State &state) {
    piece();
    for (auto _ : state) {
        LoudnessMeter::Measurement measurement(-1.0, 12);
        feedSound(
            [&](const float *samples, qsizetype frames) { measurement.add(samples, 2 * frames); });
        const auto result = measurement.finish();
        report(state, result ? result->lufs : 0, result ? result->truePeakDB : 0);
    }
}

void runEbur128(benchmark::State &state, bool withTruePeak) {
    piece();
    const int mode =
        EBUR128_MODE_I | EBUR128_MODE_LRA | (withTruePeak ? EBUR128_MODE_TRUE_PEAK : 0);
    for (auto _ : state) {
        ebur128_state *meter = ebur128_init(2, rate, mode);
        feedSound([&](const float *samples, qsizetype frames) {
            ebur128_add_frames_float(meter, samples, std::size_t(frames));
        });
        double lufs = 0, range = 0, truePeak = 0;
        ebur128_loudness_global(meter, &lufs);
        ebur128_loudness_range(meter, &range);
        if (withTruePeak) {
            for (unsigned c = 0; c < 2; ++c) {
                double v = 0;
                ebur128_true_peak(meter, c, &v);
                truePeak = std::max(truePeak, v);
            }
        }
        ebur128_destroy(&meter);
        report(state, lufs, truePeak > 0 ? 20 * std::log10(truePeak) : -120);
        state.counters["range_LU"] = range;
    }
}

void BM_Libebur128IntegratedRange(benchmark::State &state) { runEbur128(state, false); }

void BM_Libebur128IntegratedRangeTruePeak(benchmark::State &state) { runEbur128(state, true); }

} // namespace

BENCHMARK(BM_LoudnessMeterIntegratedTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoudnessMeterLimitedIntegratedTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libebur128IntegratedRange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libebur128IntegratedRangeTruePeak)->Unit(benchmark::kMillisecond)->UseRealTime();
