// Reversed playback through the reverse frame source: a 20 s 1080p30 H.264 clip stepped
// backwards at the drawing size 1920, as the compositor asks. BM_ReversePlayback1080p asks
// one frame (1/30 s) after another as fast as they come: the frames handed out per second.
// BM_ReversePlaybackRealTime1080p plays it as a player does, asking on a 30 fps clock for the
// frame of the present time and skipping the times it fell behind: frames shown per second,
// the 95th-percentile and worst request latency and the frames skipped, from the first second
// on, and apart from them the start (goal on 2 cores, `taskset -c 0,1`: at least 30 fps, p95
// at most 150 ms).
#include "media/ReverseFrames.h"

#include "../tests/platform/MediaFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

void BM_ReversePlaybackRealTime1080p(benchmark::State &state) {
    const QString path = clip1080();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    using Clock = std::chrono::steady_clock;
    // After the first second: the start decodes its first chunk from a key frame, and what it
    // skips meanwhile is the start's, reported apart.
    std::vector<double> latencies;
    int shown = 0;
    int skipped = 0;
    double startSeconds = 0;
    int startSkipped = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto source =
            ReverseFrames::make(path, false, AvVideoReader::Output::rgba8, QSize(1920, 1080), 30);
        const auto started = Clock::now();
        int tick = 0;
        while (tick < clipFrames) {
            // The tick's time comes; the frame shown then is the one just before it.
            std::this_thread::sleep_until(started + std::chrono::microseconds(tick * 1000000 / 30));
            const auto asked = Clock::now();
            auto image = source->frame(1920, (clipFrames - tick) / 30.0);
            const auto answered = Clock::now();
            const double latency = std::chrono::duration<double>(answered - asked).count();
            // Ticks that passed while waiting are not asked again.
            const int next =
                int(std::chrono::duration<double>(answered - started).count() * 30) + 1;
            const int passed = std::max(0, next - tick - 1);
            if (tick == 0) {
                startSeconds = latency;
                startSkipped = passed;
            } else if (tick >= 30) {
                latencies.push_back(latency);
                shown += image ? 1 : 0;
                skipped += passed;
            }
            tick = std::max(tick + 1, next);
        }
        seconds = std::chrono::duration<double>(Clock::now() - started).count() - 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const size_t p95 = std::min(latencies.size() - 1, latencies.size() * 95 / 100);
    state.counters["fps"] = shown / seconds;
    state.counters["p95_ms"] = latencies[p95] * 1000;
    state.counters["worst_ms"] = latencies.back() * 1000;
    state.counters["skipped"] = skipped;
    state.counters["start_ms"] = startSeconds * 1000;
    state.counters["start_skipped"] = startSkipped;
}

} // namespace

BENCHMARK(BM_ReversePlaybackRealTime1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ReversePlayback1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
