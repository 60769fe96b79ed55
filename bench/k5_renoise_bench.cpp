// The segment sent to Renoise: 8 s of a 1080p25 reference cut, fitted to 1280 × 720 (bilinear)
// and stripped of metadata by the ffmpeg program (x264 veryfast, AAC). The goal: under 3,000 ms
// on two cores, clip_ms the median and clip_ms_p95 the 95th percentile of the exports' wall
// times. The machine's one-minute load is printed beside them (load), and the CPU time ffmpeg
// spent per clip (clip_cpu_ms), which a busy machine changes less than the wall time.
// FFmpeg's libraries are loaded before the first export is timed: the program has them loaded
// long before (the review plays the reference).
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "k5/renoise/K5RenoiseSelection.h"
#include "platform/av/AvLibraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using namespace Qt::StringLiterals;

void RenoiseClip(benchmark::State &state) {
    static int argc = 1;
    static char name[] = "lumo_k5_renoise_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    const QString folder = app->applicationDirPath() + u"/fixtures/k5-renoise"_s;
    QDir().mkpath(folder);
    const QString source = folder + u"/reference-20s.mp4"_s;
    if (!QFile::exists(source) &&
        !runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=1920x1080:r=25:d=20"_s, u"-f"_s,
                    u"lavfi"_s, u"-i"_s, u"sine=d=20"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                    u"veryfast"_s, u"-c:a"_s, u"aac"_s},
                   source)) {
        state.SkipWithError("ffmpeg could not make the reference");
        return;
    }
    const double seconds = double(state.range(0));
    const auto made =
        K5RenoiseSelection::make(QUrl::fromLocalFile(source), std::nullopt,
                                 QUrl::fromLocalFile(source), std::nullopt, 4, 4 + seconds, {});
    if (!made.ok()) {
        state.SkipWithError(made.message().toUtf8().constData());
        return;
    }
    if (const QString problem = AvLibraries::loadFFmpeg(); !problem.isEmpty()) {
        state.SkipWithError(problem.toUtf8().constData());
        return;
    }
    QTemporaryDir out;
    std::vector<double> times;
    std::vector<double> cpu;
    const auto childMilliseconds = [] {
        rusage used{};
        ::getrusage(RUSAGE_CHILDREN, &used);
        return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
               double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
    };
    for (auto _ : state) {
        const QString clip = out.filePath(u"selected-clip.mp4"_s);
        QFile::remove(clip);
        const double cpuBefore = childMilliseconds();
        QElapsedTimer clock;
        clock.start();
        const auto exported = made.value().exportClip(clip);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(childMilliseconds() - cpuBefore);
        if (!exported.ok()) {
            state.SkipWithError(exported.message().toUtf8().constData());
            return;
        }
    }
    state.counters["clip_ms"] = BenchSupport::percentile(times, 50);
    state.counters["clip_ms_p95"] = BenchSupport::percentile(times, 95);
    state.counters["clip_cpu_ms"] = BenchSupport::percentile(cpu, 50);
    state.counters["load"] = BenchSupport::loadAverage();
}
// Ten exports; by rank, the 95th percentile is the slowest of them.
BENCHMARK(RenoiseClip)->Arg(8)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
