// A 33-point colour cube on a 1920×1080 frame: ours on the render threads against FFmpeg's
// lut3d filter (trilinear, 8-bit RGBA, its own slice threads) on the same number of cores.
#include "render/Image.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Shared by both benchmarks, so they grade the same frame with the same 33 × 33 × 33 table.
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int points = 33;

// An arbitrary smooth look with unclamped results: (1, 0, 0) gives a blue of 1 − 0 + 0.1 = 1.1,
// and (1, 1, 1) gives 0.95, 0.95, 0.3.
std::array<float, 3> look(float r, float g, float b) {
    return {std::pow(r, 0.8f) * 0.9f + 0.05f * g, 0.7f * g + 0.2f * b * b + 0.05f,
            1.0f - 0.8f * b + 0.1f * r};
}

// Built once on first use. Red varies fastest, then green, then blue, which is the order
// FfmpegLut3d writes into its .cube file. That gives 33³ × 4 = 143,748 floats.
const std::vector<float> &cube() {
    static const std::vector<float> data = [] {
        std::vector<float> values;
        for (int b = 0; b < points; ++b)
            for (int g = 0; g < points; ++g)
                for (int r = 0; r < points; ++r) {
                    const auto c =
                        look(r / float(points - 1), g / float(points - 1), b / float(points - 1));
                    // Four floats per entry, with alpha fixed at 1.
                    values.insert(values.end(), {c[0], c[1], c[2], 1.0f});
                }
        return values;
    }();
    return data;
}

QImage frame() {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Red ramps 0 → 255 across the width (x = 1919 gives 255), green ramps down the rows,
            // and blue repeats every 256 steps of x + 2y.
            line[4 * x + 0] = uchar(x * 255 / (width - 1));
            line[4 * x + 1] = uchar(y * 255 / (height - 1));
            line[4 * x + 2] = uchar((x + 2 * y) % 256);
            line[4 * x + 3] = 255;
        }
    }
    return image;
}

// hardware_concurrency may report 0, so at least 1 is returned.
int allCores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// The all-core case is added only when it differs from 1 and 2. Real time is used because the work
// runs on other threads, which the main thread's processor time would miss.
void threadCounts(benchmark::internal::Benchmark *bench) {
    bench->Arg(1)->Arg(2);
    if (allCores() > 2)
        bench->Arg(allCores());
    bench->UseRealTime()->Unit(benchmark::kMillisecond);
}

void ColorCube(benchmark::State &state) {
    RenderThreads::setCount(int(state.range(0)));
    const Image image(frame());
    // Once untimed, so the first timed run does not pay for fresh pages of the output.
    benchmark::DoNotOptimize(ImageOps::colorCube(image, cube().data(), points));
    for (auto _ : state) {
        Image graded = ImageOps::colorCube(image, cube().data(), points);
        benchmark::DoNotOptimize(graded);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    // Restores the render thread count so later benchmarks start at all cores.
    RenderThreads::setCount(allCores());
}
BENCHMARK(ColorCube)->Apply(threadCounts);

void FfmpegLut3d(benchmark::State &state) {
    // The directory lives until the function returns, so the .cube file exists while the graph is
    // built.
    QTemporaryDir dir;
    const QString path = dir.filePath("look.cube");
    {
        QByteArray text = "LUT_3D_SIZE 33\n";
        char line[96];
        const std::vector<float> &values = cube();
        for (size_t i = 0; i < values.size(); i += 4) {
            // Alpha is dropped; nine significant digits are enough to write each float back
            // exactly.
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", values[i], values[i + 1],
                          values[i + 2]);
            text += line;
        }
        // The enclosing block destroys the QFile, which closes it before lut3d opens the path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the .cube file");
            return;
        }
        file.write(text);
    }

    AVFilterGraph *graph = avfilter_graph_alloc();
    // Set before any filter is created, so lut3d runs with this many slice threads.
    graph->nb_threads = int(state.range(0));
    AVFilterContext *source = nullptr;
    AVFilterContext *lut = nullptr;
    AVFilterContext *sink = nullptr;
    const QByteArray sourceArgs = QByteArray("video_size=") + QByteArray::number(width) + "x" +
                                  QByteArray::number(height) +
                                  ":pix_fmt=rgba:time_base=1/25:pixel_aspect=1/1";
    const QByteArray lutArgs = "file=" + path.toUtf8() + ":interp=trilinear";
    // Chains buffer → lut3d → buffersink; the && stops at the first creation that fails.
    bool ready = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                              sourceArgs.constData(), nullptr, graph) >= 0 &&
                 avfilter_graph_create_filter(&lut, avfilter_get_by_name("lut3d"), "lut",
                                              lutArgs.constData(), nullptr, graph) >= 0 &&
                 avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                              nullptr, nullptr, graph) >= 0;
    // Restricting the sink to RGBA matches the source format, so the timed work is the lookup
    // itself.
    const enum AVPixelFormat formats[] = {AV_PIX_FMT_RGBA, AV_PIX_FMT_NONE};
    ready = ready &&
            av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE,
                                AV_OPT_SEARCH_CHILDREN) >= 0 &&
            avfilter_link(source, 0, lut, 0) >= 0 && avfilter_link(lut, 0, sink, 0) >= 0 &&
            avfilter_graph_config(graph, nullptr) >= 0;
    if (!ready) {
        avfilter_graph_free(&graph);
        state.SkipWithError("cannot build the lut3d filter graph");
        return;
    }

    const QImage pixels = frame();
    AVFrame *input = av_frame_alloc();
    input->format = AV_PIX_FMT_RGBA;
    input->width = width;
    input->height = height;
    // Frame rows may be padded beyond width × 4 bytes, hence the copy row by row through linesize.
    av_frame_get_buffer(input, 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(input->data[0] + y * input->linesize[0], pixels.constScanLine(y),
                    size_t(width) * 4);
    AVFrame *output = av_frame_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        input->pts = pts++;
        // KEEP_REF makes the graph take its own reference, so the same input frame can be pushed
        // again on the next iteration.
        if (av_buffersrc_add_frame_flags(source, input, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
            av_buffersink_get_frame(sink, output) < 0) {
            state.SkipWithError("lut3d gave no frame");
            break;
        }
        // Releases the output so the next get_frame fills an empty frame.
        av_frame_unref(output);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    av_frame_free(&output);
    av_frame_free(&input);
    avfilter_graph_free(&graph);
}
BENCHMARK(FfmpegLut3d)->Apply(threadCounts);

} // namespace
