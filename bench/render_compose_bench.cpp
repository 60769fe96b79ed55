// One 1080p frame composed and rendered as the player asks for it: a full-frame video layer, a
// graded, masked, drop-shadowed picture-in-picture at scale 0.4, a title and a highlighted
// caption, from two decoded 8-bit frames into an 8-bit buffer. Run at 1, 2 and all render
// threads; the counter ms_per_frame is what a frame costs (goal: at most 16 ms on 2 threads,
// and 2 threads at least 1.8 times as fast as 1; run pinned, e.g. `taskset -c 0,1`).
#include "render/GradeBaker.h"
#include "render/TextRenderer.h"
#include "render/TimelineCompositor.h"

#include "BenchMedia.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

// Fonts need an application object; the benchmark main does not make one.
void ensureApplication() {
    static std::unique_ptr<QGuiApplication> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "lumo_render_compose_bench";
        static char *argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

// A decoded frame as the player hands it over: 8-bit RGBA with some structure.
QImage videoFrame() {
    QImage frame(W, H, QImage::Format_RGBA8888);
    for (int y = 0; y < H; ++y) {
        uchar *row = frame.scanLine(y);
        for (int x = 0; x < W; ++x) {
            row[4 * x] = uchar(x * 255 / W);
            row[4 * x + 1] = uchar(y * 255 / H);
            row[4 * x + 2] = uchar((x ^ y) & 0xff);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

CubeData gradeCube() {
    ColorGrade grade;
    grade.contrast = 0.3;
    grade.temperature = 0.4;
    grade.saturation = 0.2;
    if (CubeData baked = GradeBaker::cubeData(grade))
        return baked;
    // A warm, contrasty cube of the same shape when baking gives none.
    auto cube = std::make_shared<std::vector<float>>();
    cube->reserve(32 * 32 * 32 * 4);
    for (int b = 0; b < 32; ++b) {
        for (int g = 0; g < 32; ++g) {
            for (int r = 0; r < 32; ++r) {
                const auto curve = [](float v) { return v * v * (3 - 2 * v); };
                cube->insert(cube->end(), {std::min(1.0f, curve(r / 31.0f) * 1.08f),
                                           curve(g / 31.0f), curve(b / 31.0f) * 0.9f, 1.0f});
            }
        }
    }
    return cube;
}

std::shared_ptr<const TimelineInstruction> frameInstruction() {
    RenderLayer video;
    video.end = video.fadeEnd = 10;
    video.source = RenderLayer::Track{1, 1};
    video.fillsCanvas = true;

    RenderLayer inset = video;
    inset.source = RenderLayer::Track{2, 1};
    inset.cube = gradeCube();
    ClipTransform small;
    small.scale = 0.4;
    small.x = 0.25;
    small.y = -0.25;
    inset.transform = small;
    ClipMask mask;
    mask.width = 0.9;
    mask.height = 0.9;
    mask.corners = 20;
    mask.feather = 12;
    mask.shadow = 60;
    inset.mask = mask;
    inset.dropShadow = mask.dropShadow();

    TextStyle style;
    style.string = QStringLiteral("Morning on the coast");
    style.y = 0.2;
    style.shadow = TextShadow();
    RenderLayer title = video;
    title.source = RenderLayer::Picture{TextRenderer::image(style, W, H)};
    title.fillsCanvas = false;

    CaptionLayer caption;
    caption.end = 10;
    caption.words = {QStringLiteral("the"), QStringLiteral("tide"), QStringLiteral("comes"),
                     QStringLiteral("in")};
    caption.lit = 1;

    return std::make_shared<TimelineInstruction>(
        MediaRange{MediaTime(0, 600), MediaTime(6000, 600)},
        QList<RenderLayer>{video, inset, title}, QList<qint32>{1, 2}, QList<CaptionLayer>{caption},
        false, false, QSizeF(W, H));
}

void BM_ComposeAndRender1080p(benchmark::State &state) {
    ensureApplication();
    const int threads = state.range(0) > 0 ? int(state.range(0))
                                           : int(std::max(1u, std::thread::hardware_concurrency()));
    RenderThreads::setCount(threads);
    const QImage frame = videoFrame();
    const auto instruction = frameInstruction();
    // Both tracks hand over the decoded 8-bit frame, as a request's source frames come.
    const TimelineCompositor::DecodedSource frames = [&](int, const RenderLayer &) {
        return frame;
    };
    // Fonts, the caption and the mask are made once, before the frames are timed.
    PixelBuffer warm;
    TimelineCompositor::renderFrame(*instruction, 1.0001, QSize(W, H), frames, warm);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A new buffer each time, as each request gets its own.
        PixelBuffer buffer;
        TimelineCompositor::renderFrame(*instruction, 1.0001, QSize(W, H), frames, buffer);
        benchmark::DoNotOptimize(buffer.image.constBits());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["threads"] = threads;
    state.counters["ms_per_frame"] = total * 1000 / double(state.iterations());
}

// The same frame the way the scrub path draws it: each picture converted to a float image
// first, composed into a whole float frame and then written out.
void BM_ComposeThenRender1080p(benchmark::State &state) {
    ensureApplication();
    const int threads = state.range(0) > 0 ? int(state.range(0))
                                           : int(std::max(1u, std::thread::hardware_concurrency()));
    RenderThreads::setCount(threads);
    const QImage frame = videoFrame();
    const auto instruction = frameInstruction();
    const TimelineCompositor::FrameSource frames = [&](int, const RenderLayer &) {
        return Image(frame);
    };
    TimelineCompositor::composeImage(*instruction, 1.0001, QSize(W, H), frames);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Image composed =
            TimelineCompositor::composeImage(*instruction, 1.0001, QSize(W, H), frames);
        PixelBuffer buffer;
        TimelineCompositor::render(composed, buffer, false, QSize(W, H));
        benchmark::DoNotOptimize(buffer.image.constBits());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["threads"] = threads;
    state.counters["ms_per_frame"] = total * 1000 / double(state.iterations());
}

// A 1280 x 720 frame in a vertical 1080 x 1920 export, framed on the right: the upscaler
// enlarges it to fill 1920 rows of a 3413 x 1920 canvas, of which the export keeps 1080
// columns. Arg 1 composes only that window, as exports do; arg 0 composes the whole canvas and
// cuts the window out of it, the way it was done before (same pixels). Two render threads;
// ms_per_frame is one frame composed and written to 8 bits.
void BM_FramedVerticalFrame(benchmark::State &state) {
    ensureApplication();
    RenderThreads::setCount(2);
    const bool window = state.range(0) == 1;
    QImage frame(1280, 720, QImage::Format_RGBA8888);
    for (int y = 0; y < frame.height(); ++y) {
        uchar *row = frame.scanLine(y);
        for (int x = 0; x < frame.width(); ++x) {
            row[4 * x] = uchar(x * 255 / frame.width());
            row[4 * x + 1] = uchar(y * 255 / frame.height());
            row[4 * x + 2] = uchar((x ^ y) & 0xff);
            row[4 * x + 3] = 255;
        }
    }
    RenderLayer video;
    video.end = video.fadeEnd = 10;
    video.source = RenderLayer::Track{1, 1};
    video.fillsCanvas = true;
    const QSizeF canvas(3413, 1920);
    const QSize size(1080, 1920);
    const QPointF offset(2333, 0);
    const MediaRange range{MediaTime(0, 600), MediaTime(6000, 600)};
    const TimelineInstruction framed(range, {video}, {1}, {}, true, false, canvas, offset);
    const TimelineInstruction whole(range, {video}, {1}, {}, true, false, canvas);
    const TimelineCompositor::FrameSource frames = [&](int, const RenderLayer &) {
        return Image(frame);
    };
    const auto draw = [&] {
        Image composed;
        if (window) {
            composed = TimelineCompositor::composeImage(framed, 1, size, frames);
        } else {
            composed = TimelineCompositor::composeImage(whole, 1, canvas.toSize(), frames)
                           .cropped(QRect(offset.toPoint(), size))
                           .translated(-int(offset.x()), 0);
        }
        PixelBuffer buffer;
        TimelineCompositor::render(composed, buffer, false, size);
        return buffer;
    };
    draw();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const PixelBuffer buffer = draw();
        benchmark::DoNotOptimize(buffer.image.constBits());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_frame"] = total * 1000 / double(state.iterations());
}

} // namespace

// 0 stands for all of the machine's cores.
BENCHMARK(BM_ComposeAndRender1080p)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeThenRender1080p)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedVerticalFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
