// Latency of single frame grabs from a 1080p H.264 source: timeline thumbnails and viewer
// frames, viewer frames of an HLG source (tone-mapped), and the colour conversions alone; and
// what a player's reader costs to open and bring its first frame, at the start and 2 s in.
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/ColorFrameGrabber.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <future>
#include <memory>

namespace {

constexpr double clipSeconds = 10;

QTemporaryDir &clipDir() {
    static QTemporaryDir dir;
    return dir;
}

// Made once per run; empty when ffmpeg is missing or fails.
QString makeClip(const QString &name, const QStringList &codecArgs) {
    const QString path = QDir(clipDir().path()).filePath(name);
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(
        "ffmpeg",
        QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(clipSeconds)}
            << codecArgs << path);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0)
        return {};
    return path;
}

QString sdrClip() {
    static const QString path =
        makeClip("grab-1080p.mp4",
                 {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60"});
    return path;
}

QString hlgClip() {
    static const QString path =
        makeClip("grab-1080p-hlg.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                        "yuv420p10le", "-g", "60", "-color_primaries", "bt2020",
                                        "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"});
    return path;
}

bool grabNow(FrameGrabber &grabber, double seconds) {
    // The completion owns the promise: it may still be inside set_value when get() returns.
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    grabber.grabFrame(seconds, [answered](std::optional<QImage> image, double, QString) {
        answered->set_value(image.has_value());
    });
    return answer.get();
}

// Requests jump about the clip (a seek each) or step on by one frame (a scrub).
void measure(benchmark::State &state, FrameGrabber &grabber, bool stepByFrame) {
    double t = 0;
    // The first request opens the file; only grabs from an open grabber are timed.
    int failures = grabNow(grabber, t) ? 0 : 1;
    for (auto _ : state) {
        t = stepByFrame ? std::fmod(t + 1.0 / 30, clipSeconds) : std::fmod(t + 1.37, clipSeconds);
        if (!grabNow(grabber, t))
            ++failures;
    }
    if (failures > 0)
        state.SkipWithError("a grab gave no image");
}

void BM_ThumbnailGrab(benchmark::State &state) {
    const QString path = sdrClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    AvFrameGrabber grabber(path, 1.0 / 4, QSize(320, 120));
    measure(state, grabber, false);
}

void BM_ViewerGrab(benchmark::State &state) {
    const QString path = sdrClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    AvFrameGrabber grabber(path, 1.0 / 30, QSize(1920, 1920));
    measure(state, grabber, state.range(0) != 0);
}

void BM_HlgViewerGrab(benchmark::State &state) {
    const QString path = hlgClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p HLG clip");
        return;
    }
    ColorFrameGrabber grabber(path, 1, SourceColor::hlg, QSize(1920, 1920));
    measure(state, grabber, false);
}

// The per-frame colour work alone, on a full 1080p picture.
void BM_ColorConversion1080p(benchmark::State &state) {
    const SourceColor color = SourceColor::Kind(state.range(0));
    QImage picture(1920, 1080, QImage::Format_RGBA64);
    for (int y = 0; y < picture.height(); ++y) {
        quint16 *p = reinterpret_cast<quint16 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x, p += 4) {
            p[0] = quint16(x * 34);
            p[1] = quint16(y * 60);
            p[2] = quint16((x + y) * 21);
            p[3] = 65535;
        }
    }
    for (auto _ : state) {
        const QImage out = color.isHDR() ? SourceColor::toneMapToSdr(picture, color)
                                         : SourceColor::applyLogConversion(picture, color);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// A playback reader opened afresh: open, then the first frame at `at` (decoding from the key
// frame before it).
void BM_ReaderFirstFrame(benchmark::State &state) {
    const QString path = sdrClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    const double at = state.range(0) / 1000.0;
    for (auto _ : state) {
        AvVideoReader reader;
        if (!reader.open(path, {})) {
            state.SkipWithError("the clip could not be opened");
            break;
        }
        reader.setTimeRange(at);
        if (!reader.next()) {
            state.SkipWithError("no frame");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_ReaderFirstFrame)
    ->ArgName("at_ms")
    ->Arg(0)
    ->Arg(1900)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColorConversion1080p)
    ->ArgName("color")
    ->Arg(SourceColor::hlg)
    ->Arg(SourceColor::pq)
    ->Arg(SourceColor::appleLog)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ThumbnailGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerGrab)
    ->ArgName("stepByFrame")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HlgViewerGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
