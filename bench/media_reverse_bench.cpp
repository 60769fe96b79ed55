// Reversed playback through the reverse frame source: a 20 s 1080p30 H.264 clip stepped
// backwards one frame (1/30 s) per request at the drawing size 1920, as the compositor asks.
// Counters: frames handed out per second and the 95th-percentile request latency.
#include "media/ReverseFrames.h"

#include "../tests/platform/MediaFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int clipFrames = 600;

// A one-second key-frame interval, as cameras and phones write.
QString clip1080() {
    return makeMedia("reverse-1080p30.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-c:v",
                      "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p"});
}

void BM_ReversePlayback1080p(benchmark::State &state) {
    const QString path = clip1080();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    std::vector<double> latencies;
    double total = 0;
    int missing = 0;
    for (auto _ : state) {
        auto source =
            ReverseFrames::make(path, false, AvVideoReader::Output::rgba8, QSize(1920, 1080), 30);
        for (int n = clipFrames; n >= 1; --n) {
            const auto start = std::chrono::steady_clock::now();
            auto image = source->frame(1920, n / 30.0);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            benchmark::DoNotOptimize(image);
            missing += image ? 0 : 1;
            latencies.push_back(elapsed.count());
            total += elapsed.count();
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const size_t p95 = std::min(latencies.size() - 1, latencies.size() * 95 / 100);
    state.counters["fps"] = double(latencies.size()) / total;
    state.counters["p95_ms"] = latencies[p95] * 1000;
    state.counters["missing"] = missing;
}

} // namespace

BENCHMARK(BM_ReversePlayback1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
