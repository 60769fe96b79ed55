// The picture upscaler enlarging a 1080p frame to 3840 × 2160 (goal: at most 60 ms a frame on
// two cores, so a 4K export of 1080p footage runs at 10 fps or more), and from 720p, on one and
// two render threads. LUMO_BENCH_QUICK=1 measures only 1080p on two threads.
#include "render/Image.h"
#include "render/Upscaler.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

namespace {

bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// A gradient with hard edges: the scaler's cost does not depend on the content, but flat
// pictures could hide a fast path that real frames never take.
Image upscaleBenchFrame(int width, int height) {
    QImage pixels(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar *line = pixels.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[4 * x + 0] = uchar(x * 255 / (width - 1));
            line[4 * x + 1] = uchar((y / 40) % 2 ? 230 : 20);
            line[4 * x + 2] = uchar((x + y) % 256);
            line[4 * x + 3] = 255;
        }
    }
    return Image(pixels);
}

void Upscale(benchmark::State &state) {
    const int sourceHeight = int(state.range(0));
    RenderThreads::setCount(int(state.range(1)));
    const Image frame = upscaleBenchFrame(sourceHeight * 16 / 9, sourceHeight);
    Upscaler::shared().render(frame, 0, 3840, 2160); // the first use makes the buffers
    for (auto _ : state)
        benchmark::DoNotOptimize(Upscaler::shared().render(frame, 0, 3840, 2160));
    Upscaler::shared().flush();
}

void upscaleCases(benchmark::internal::Benchmark *bench) {
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
    if (quick()) {
        bench->Args({1080, 2});
        return;
    }
    for (int threads : {1, 2})
        for (int height : {1080, 720})
            bench->Args({height, threads});
}

BENCHMARK(Upscale)->Apply(upscaleCases);

} // namespace
