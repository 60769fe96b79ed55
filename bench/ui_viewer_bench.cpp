// The viewer's refresh while a 1080p30 and a 4K30 source play in a 960×540 picture: the main
// thread's cost per display refresh (the engine query, handing the frame to the converter, the
// editor's tick and the picture's paint; CPU time of the main thread, wall time beside it),
// frames shown against the frames the source has, frames the viewer itself skipped, and the
// engine's frame counts while playing (shown, skipped: passed over, dropped: drawn but
// discarded). Meant to run under xvfb-run (a real X window); without a
// display it runs offscreen. 60 s sources with LUMO_BENCH_FULL=1 (10 s otherwise).
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "playback/PlaybackEngine.h"
#include "ui/viewer/PreviewSurface.h"
#include "ui/viewer/PreviewView.h"

#include "BenchMedia.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

// Reset at the start of each run. It is atomic because Qt can call the message handler from any
// thread.
std::atomic<int> droppedLines{0};
QtMessageHandler previousHandler = nullptr;

// Lines that start with "Dropped a frame" are only counted and never printed. Every other message
// goes to the handler that was installed before; if there was none, the message is dropped.
void countDrops(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.startsWith(QStringLiteral("Dropped a frame")))
        ++droppedLines;
    else if (previousHandler)
        previousHandler(type, context, message);
}

// Makes one QApplication for the process. The platform is "offscreen" when DISPLAY is empty and
// "xcb" otherwise, unless QT_QPA_PLATFORM is already set. argc and argv are static because
// QApplication keeps references to them for as long as it lives.
void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    static int argc = 1;
    static char name[] = "lumo-k5-viewer-bench";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Turns on debug output for this category so its lines reach countDrops, which is installed
    // right after.
    QLoggingCategory::setFilterRules(QStringLiteral("lumo-k5.playback.debug=true"));
    previousHandler = qInstallMessageHandler(countDrops);
}

// The value must be exactly "1"; any other value gives 10 s sources.
double seconds() { return qgetenv("LUMO_BENCH_FULL") == "1" ? 60 : 10; }

double percentile(const std::vector<double> &values, double p) {
    return BenchSupport::percentileAt(values, p, false);
}

using BenchSupport::loadAverage;

void viewerRefresh(benchmark::State &state, int width, int height) {
    ensureApplication();
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
    const double length = seconds();
    const QString path = dir.filePath(QStringLiteral("source.mp4"));
    // Makes a 30 fps test pattern at the given size, plus a 440 Hz sine of the same length. The
    // -shortest flag ends the file at the shorter of the two streams.
    if (!runFfmpeg({"-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3")
                        .arg(width)
                        .arg(height)
                        .arg(length),
                    "-f", "lavfi", "-i",
                    QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(length),
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-shortest"},
                   path)) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    const auto probed = MediaStore::probe(path);
    if (!probed) {
        state.SkipWithError("the source did not open");
        return;
    }
    Project project;
    MediaAsset asset;
    asset.path = path;
    asset.name = QStringLiteral("source");
    asset.kind = MediaKind::video;
    asset.duration = probed->info.duration;
    asset.width = probed->info.width;
    asset.height = probed->info.height;
    asset.fps = 30;
    asset.hasAudio = true;
    project.assets.append(asset);
    // The picture and sound clips both span 0 to `length` on the first video and audio tracks and
    // use the same asset.
    Clip picture(project.videoTracks[0].id, ClipKind::video, 0, length);
    picture.assetID = asset.id;
    Clip sound(project.audioTracks[0].id, ClipKind::audio, 0, length);
    sound.assetID = asset.id;
    project.clips.append(picture);
    project.clips.append(sound);

    EditorModel model{QString()};
    PreviewView view(model);
    view.resize(992, 632); // a 960×540 picture
    view.show();
    model.load(project, std::nullopt, false);
    // Waits up to 60 s for the media runtimes and an engine item. The further 500 ms after it lets
    // the shown view settle before timing starts.
    if (!QTest::qWaitFor(
            [&] { return !model.media().runtimes.isEmpty() && !model.engine().hasNoItem(); },
            60000)) {
        state.SkipWithError("the timeline did not load");
        return;
    }
    QTest::qWait(500);
    PreviewSurface *surface = view.surface();

    PreviewSurface::Stats stats;
    PlaybackEngine::FrameCounts counts;
    double played = 0;
    for (auto _ : state) {
        droppedLines = 0;
        // The engine's frame counts are cumulative, so this iteration's counts are the
        // after-minus-before differences.
        const PlaybackEngine::FrameCounts before = model.engine().frameCounts();
        surface->setRecording(true);
        QElapsedTimer wall;
        wall.start();
        model.play();
        // Stops waiting when the playhead is within 0.1 s of the end or playback stops. The
        // timeout is three times the length in ms, for example 30,000 ms for a 10 s source. On a
        // timeout the run is marked skipped, but its figures are still collected.
        if (!QTest::qWaitFor([&] { return model.playhead() >= length - 0.1 || !model.isPlaying(); },
                             int(length * 3000)))
            state.SkipWithError("playback did not reach the end");
        const PlaybackEngine::FrameCounts after = model.engine().frameCounts();
        model.pause();
        counts = {after.shown - before.shown, after.skipped - before.skipped,
                  after.dropped - before.dropped};
        played = model.playhead();
        surface->setRecording(false);
        stats = surface->takeStats();
        // UseManualTime makes this wall time of the play-through, in seconds, the reported time.
        state.SetIterationTime(double(wall.elapsed()) / 1000);
    }
    // With Iterations(1), these stats and counts come from the single play-through.
    state.counters["cpu_p50_ms"] = percentile(stats.refreshCpuNs, 0.5) / 1e6;
    state.counters["cpu_p99_ms"] = percentile(stats.refreshCpuNs, 0.99) / 1e6;
    state.counters["wall_p50_ms"] = percentile(stats.refreshWallNs, 0.5) / 1e6;
    state.counters["wall_p99_ms"] = percentile(stats.refreshWallNs, 0.99) / 1e6;
    state.counters["refreshes"] = double(stats.refreshCpuNs.size());
    state.counters["frames_shown"] = stats.framesShown;
    state.counters["frames_pulled"] = stats.framesPulled;
    // The frames the source has over the span played. For example, a playhead at 9.9 s gives 297.
    state.counters["frames_expected"] = std::round(played * 30);
    state.counters["skipped_by_viewer"] = stats.framesSkipped;
    state.counters["dropped_lines"] = droppedLines.load();
    state.counters["engine_shown"] = double(counts.shown);
    state.counters["engine_skipped"] = double(counts.skipped);
    state.counters["engine_dropped"] = double(counts.dropped);
    state.counters["load_avg"] = loadAverage();
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}

BENCHMARK_CAPTURE(viewerRefresh, source1080p30, 1920, 1080)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(viewerRefresh, source4K30, 3840, 2160)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
