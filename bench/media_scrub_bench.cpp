// Scrub proxies: the latency (the time per iteration) from a loaded cache to the frame pictures of
// 1 and 3 layers (goal at most 16.7 ms, one display refresh), and building speed in media seconds
// per CPU second.
#include "media/ScrubCache.h"

#include "platform/AppPaths.h"
#include "platform/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr double kClipSeconds = 4;

// One 4 s 1080p30 H.264 clip, made once by ffmpeg in a temporary directory that also becomes the
// program's path root for the rest of the run; an empty `clip` means ffmpeg failed or ran past two
// minutes, and both benchmarks then skip.
struct Fixture {
    QTemporaryDir dir;
    QString clip;

    Fixture() {
        AppPaths::setRootForTesting(dir.path());
        clip = dir.filePath("clip.mp4");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
                     {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(kClipSeconds),
                      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
            clip.clear();
    }
    // A copy at another path has a proxy of its own.
    QString copy(int index) const {
        const QString path = dir.filePath(QString("clip-%1.mp4").arg(index));
        // The copy is made on the first call for an index and reused after; ProxyBuild's index 100
        // keeps its file apart from the layer copies 0 to 2.
        if (!QFile::exists(path))
            QFile::copy(clip, path);
        return path;
    }
};

// Built on first use and shared by both benchmarks, so ffmpeg runs at most once.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void ScrubLatency(benchmark::State &state) {
    const int layers = int(state.range(0));
    if (fixture().clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    ManualMainLoop loop;
    MainLoop::setShared(&loop);
    QList<QUuid> ids;
    {
        // Deleted before the shared loop is unset, while work it started can still reach the loop.
        ScrubCache *cache = new ScrubCache;
        for (int i = 0; i < layers; ++i) {
            ids.append(QUuid::createUuid());
            cache->request(ids.last(), QUrl::fromLocalFile(fixture().copy(i)), kClipSeconds);
        }
        // Polls every 5 ms and runs the loop's pending tasks, so results the cache posts to the
        // shared loop can arrive; the wait ends once the last requested layer has its proxy.
        while (!cache->has(ids.last())) {
            QThread::msleep(5);
            loop.runPending();
        }
        double t = 0;
        for (auto _ : state) {
            // Every refresh a new slot, as while dragging the playhead.
            t = t + 1 / ScrubCache::rate < kClipSeconds ? t + 1 / ScrubCache::rate : 0;
            for (const QUuid &id : ids) {
                std::optional<QImage> image = cache->image(id, t);
                if (!image) {
                    state.SkipWithError("no proxy picture");
                    break;
                }
                benchmark::DoNotOptimize(image->constBits());
            }
        }
        delete cache;
    }
    MainLoop::setShared(nullptr);
}
// The argument is the number of layers, each a separate copy with its own proxy.
BENCHMARK(ScrubLatency)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void ProxyBuild(benchmark::State &state) {
    if (fixture().clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const QString media = fixture().copy(100);
    double cpuSeconds = 0;
    for (auto _ : state) {
        // Removing the proxy makes every iteration build from scratch.
        QFile::remove(ScrubCache::proxyPath(media));
        const std::clock_t start = std::clock(); // CPU time of every thread of the process
        const auto store = ScrubCache::build(media, kClipSeconds);
        cpuSeconds += double(std::clock() - start) / CLOCKS_PER_SEC;
        if (!store) {
            state.SkipWithError("build failed");
            break;
        }
    }
    // For example, 3 iterations of 4 s are 12 media seconds; at 6 CPU seconds that gives 2.
    state.counters["media_s_per_cpu_s"] = double(state.iterations()) * kClipSeconds / cpuSeconds;
    state.counters["media_s_per_s"] =
        benchmark::Counter(double(state.iterations()) * kClipSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(ProxyBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
