// Voice isolation: the whole enhance pipeline on a clip of tone over noise (10 s, or 10 minutes
// with LUMO_BENCH_FULL=1) in multiples of real time with the process's peak memory, and each
// isolator alone on 10 s of sound held in memory.
#include "BenchMedia.h"

#include "media/AudioEnhancer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include <sys/resource.h>

namespace {

// Only the exact value "1" selects the 10-minute clip; any other value, or none, gives 10 s.
double clipSeconds() {
    const char *full = std::getenv("LUMO_BENCH_FULL");
    return full && QByteArrayView(full) == "1" ? 600 : 10;
}

QTemporaryDir &benchDir() {
    static QTemporaryDir dir;
    return dir;
}

// Made once per run.
const QString &clip() {
    // Made once per process: a 220 Hz tone mixed with pink noise at 48 kHz, written as 16-bit
    // stereo; if ffmpeg fails the path stays empty and every benchmark using it skips.
    static const QString path = [] {
        const QString seconds = QString::number(clipSeconds());
        const QString out = benchDir().filePath(QStringLiteral("enhance-clip.wav"));
        // With "normalize=0", amix does not scale its inputs down, so the tone keeps full level
        // under the noise.
        const bool made = runFfmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=" + seconds, "-f",
             "lavfi", "-i",
             "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:duration=" + seconds,
             "-filter_complex", "amix=inputs=2:normalize=0", "-ac", "2", "-c:a", "pcm_s16le"},
            out);
        return made ? out : QString();
    }();
    return path;
}

// ru_maxrss is the peak of the whole process so far, so it includes whatever earlier benchmarks in
// the same run touched.
double peakMemoryMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024; // kilobytes on Linux
}

void BM_EnhancePipeline(benchmark::State &state) {
    if (clip().isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const AudioEnhancer::Stems stems{benchDir().filePath(QStringLiteral("voice.wav")),
                                     benchDir().filePath(QStringLiteral("rest.wav"))};
    for (auto _ : state) {
        // A returned error ends the benchmark at once, and its text is reported as the skip
        // reason.
        if (auto error = AudioEnhancer::enhance(clip(), stems, {})) {
            state.SkipWithError(error->toStdString().c_str());
            return;
        }
    }
    state.counters["clip_s"] = clipSeconds();
    // kIsRate divides by the elapsed time, giving seconds of sound per second of wall time; for
    // example, 5 rounds of a 10 s clip in 2.5 s report 20.
    state.counters["x_realtime"] =
        benchmark::Counter(clipSeconds() * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakMemoryMB();
}
BENCHMARK(BM_EnhancePipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: SpeexDSP, 1: the spectral gate.
void BM_Isolator(benchmark::State &state) {
    // Ten seconds of stereo frames at the enhancer's own rate, interleaved, so the buffer holds
    // two floats per frame and both channels share the time i/2.
    constexpr qsizetype frames = 10 * AudioEnhancer::sampleRate;
    std::vector<float> input(size_t(frames) * 2);
    quint32 seed = 1;
    for (size_t i = 0; i < input.size(); ++i) {
        // A fixed seed makes the noise the same on every run; seed >> 8 gives a 24-bit value, and
        // dividing by 2^23 and subtracting 1 maps it to [-1, 1) before scaling to 0.05.
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i / 2) / AudioEnhancer::sampleRate;
        input[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220 * t)) +
                   0.05f * (float(seed >> 8) / float(1 << 23) - 1.0f);
    }
    std::vector<float> voice(input.size());
    for (auto _ : state) {
        // A fresh isolator each round, so no state carries over from the previous pass and
        // construction is part of the timing.
        std::unique_ptr<VoiceIsolator> isolator;
        if (state.range(0) == 0)
            isolator = std::make_unique<SpeexVoiceIsolator>(AudioEnhancer::sampleRate);
        else
            isolator = std::make_unique<SpectralGateVoiceIsolator>();
        // Blocks of 4096 frames; the last block holds whatever remains, and the offsets are
        // doubled for the two interleaved channels.
        for (qsizetype at = 0; at < frames; at += 4096) {
            const qsizetype count = std::min<qsizetype>(4096, frames - at);
            isolator->process(input.data() + at * 2, voice.data() + at * 2, count);
        }
        benchmark::DoNotOptimize(voice.data());
    }
    // Each round processes 10 s of sound, so the rate is in multiples of real time.
    state.counters["x_realtime"] =
        benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Isolator)
    ->ArgName("gate")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
