// Figures of the library tools: look_at_media's contact sheet of 12 frames of a 60 s 1080p
// H.264 clip (a key frame every 2 s) beside the ffmpeg program taking one frame; get_frame on
// a 2,000-clip project (the composition is built on the main thread, then drawn); list_media
// of 2,000 items that all carry notes. Wall milliseconds. LUMO_BENCH_QUICK=1 runs a short
// clip, 100 clips and 200 items, a few rounds each.
#include "BenchMedia.h"
#include "editor/EditorModel.h"
#include "mcp/ContactSheet.h"
#include "mcp/MCPMediaDescriptions.h"
#include "mcp/MCPTools.h"
#include "media/MediaNotes.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only the presence of the variable is tested, so any value, even an empty one or "0", selects the
// short runs.
bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Builds the one QGuiApplication on first call and returns it on every later call; argc and argv
// are static because Qt keeps references to them for the life of the application.
QGuiApplication &application() {
    static int argc = 1;
    static char name[] = "lumo_mcp_library_bench";
    static char *argv[] = {name, nullptr};
    // The offscreen platform is used only when QT_QPA_PLATFORM is unset or empty, so a platform
    // chosen by the caller stands.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    return *app;
}

// One temporary folder for all benchmarks of this file; clips written here are reused by later
// benchmarks in the same process.
QTemporaryDir &benchDir() {
    static QTemporaryDir dir;
    return dir;
}

// The clip of the sheet figure: 60 s of 1080p (quick: 10 s of 360p), a key frame every 2 s.
const QString &sheetClip() {
    // The lambda runs once, on the first call; if ffmpeg fails the path stays empty for the rest
    // of the process, so every later benchmark that needs the clip skips without trying again.
    static const QString path = [] {
        const QString out = benchDir().filePath(u"sheet.mp4"_s);
        const QString source = quick() ? u"testsrc2=size=640x360:rate=30:duration=10"_s
                                       : u"testsrc2=size=1920x1080:rate=30:duration=60"_s;
        // At 30 frames per second, "-g 60" puts a key frame every 60 frames, that is every 2 s.
        if (!runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, source, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                        u"veryfast"_s, u"-g"_s, u"60"_s, u"-pix_fmt"_s, u"yuv420p"_s},
                       out))
            return QString();
        return out;
    }();
    return path;
}

// Times the building of a 12-frame sheet from a fully open clip; the asset is filled by hand and
// not probed.
void BM_LookAtMedia_TwelveFrames(benchmark::State &state) {
    application();
    if (sheetClip().isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    MediaAsset video;
    video.path = sheetClip();
    video.name = u"sheet.mp4"_s;
    // Must match the length sheetClip encodes (10 s in quick mode, else 60 s).
    video.duration = quick() ? 10 : 60;
    for (auto _ : state) {
        const auto sheet = ContactSheet::make(video, 12, {});
        if (!sheet || sheet->times.size() != 12)
            state.SkipWithError("no sheet of 12 frames");
    }
}
// quick() is read when the benchmark is registered at static initialisation, so LUMO_BENCH_QUICK
// must be set before the program starts.
BENCHMARK(BM_LookAtMedia_TwelveFrames)
    ->Iterations(quick() ? 1 : 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: one frame taken by the ffmpeg program, as a shell-out would.
void BM_FfmpegProgram_OneFrame(benchmark::State &state) {
    if (sheetClip().isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const QString out = benchDir().filePath(u"one.jpg"_s);
    // With key frames every 2 s, 47.5 s lies 1.5 s after the key frame at 46 s (7.5 s after 6 s in
    // quick mode), so each grab decodes forward from that key frame, as a shell-out seek would.
    const double at = quick() ? 7.5 : 47.5;
    // "scale=360:-2" keeps the aspect ratio and rounds the height to an even number.
    for (auto _ : state)
        if (!runFfmpeg({u"-ss"_s, QString::number(at), u"-i"_s, sheetClip(), u"-frames:v"_s, u"1"_s,
                        u"-vf"_s, u"scale=360:-2"_s},
                       out))
            state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_FfmpegProgram_OneFrame)
    ->Iterations(quick() ? 1 : 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A headless tab on a manual loop with settings and files in a temporary folder.
struct LibraryBenchModel {
    // Holds the settings file and the app root for the model; as a member it is destroyed only
    // after the destructor body has run.
    QTemporaryDir dir;
    // Time on this loop moves only when pump advances it.
    ManualMainLoop loop;
    std::unique_ptr<EditorModel> model;

    LibraryBenchModel() {
        // The test paths are set before the EditorModel is built, so it finds its settings and app
        // folder under the temporary folder.
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        model->setNeedsRestore(false);
    }
    ~LibraryBenchModel() {
        // The model is destroyed first, while the test paths still point into the temporary
        // folder, and only then are the paths cleared.
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // Repeats until ready() holds and returns false once the limit passes; each pass handles Qt
    // events, sleeps 200 µs and then advances the manual loop by the wall time since the previous
    // pass (for example, passes ending at 0.4 ms and 0.9 ms advance it by 0.0004 s and then 0.0005
    // s).
    template <class Ready> bool pump(Ready ready, double seconds = 120) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        while (!ready()) {
            if (clock.elapsed() > qint64(seconds * 1000))
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::usleep(200);
            const qint64 now = clock.elapsed();
            loop.advance(double(now - last) / 1000.0);
            last = now;
        }
        return true;
    }

    // The tool may answer later, from the pumped events or the manual loop, so this waits up to
    // pump's 120 s; the result is empty if no answer came in that time.
    std::optional<MCPTools::ToolAnswer> call(const QString &name, const QJsonObject &arguments) {
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall c;
        c.name = name;
        c.arguments = arguments;
        c.model = model.get();
        MCPTools::call(c, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        pump([&] { return answer.has_value(); });
        return answer;
    }
};

void BM_GetFrame_ManyClips(benchmark::State &state) {
    application();
    const QString clip = benchDir().filePath(u"short.mp4"_s);
    // The 4-second clip is encoded only when the file is missing, so later runs in the same
    // process reuse it.
    if (!QFileInfo::exists(clip) &&
        !runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1280x720:rate=30:duration=4"_s,
                    u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s},
                   clip)) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    LibraryBenchModel bench;
    std::optional<QList<MediaAsset>> imported;
    bench.model->importFiles({clip}, false, [&](const QList<MediaAsset> &a) { imported = a; });
    bench.pump([&] { return imported.has_value(); });
    if (!imported || imported->isEmpty()) {
        state.SkipWithError("import failed");
        return;
    }
    const MediaAsset asset = imported->first();
    // Waits until the store holds a runtime for the imported asset; the result of the wait is not
    // checked.
    bench.pump([&] { return bench.model->media().runtimes.contains(asset.id); });
    const int clips = int(state.range(0));
    Project p = bench.model->project();
    // Indexing videoTracks[1] below relies on this second track; clips alternate between tracks 0
    // and 1.
    p.videoTracks.append(Track(TrackKind::video));
    for (int i = 0; i < clips; ++i) {
        // Clip i goes on track i%2 at i/2 seconds and lasts one second, so each track holds
        // clips/2 clips end to end; for example, i=5 lands on track 1 at 2 s with sourceStart 2 s
        // (5%3), which still fits inside the 4-second source.
        Clip c(p.videoTracks[i % 2].id, ClipKind::video, (i / 2) * 1.0, 1.0);
        c.assetID = asset.id;
        c.sourceStart = (i % 3) * 1.0;
        p.clips.append(c);
    }
    bench.model->setProject(p);
    double t = 0;
    for (auto _ : state) {
        t += 7.3;
        // The time moves 7.3 s per round, wrapped to the timeline length clips/2; with 100 clips
        // the timeline is 50 s and round 7 asks for 51.1 mod 50 = 1.1 s.
        const auto a = bench.call(u"get_frame"_s, {{u"time"_s, std::fmod(t, clips / 2.0)}});
        if (!a || a->error)
            state.SkipWithError("no frame");
    }
    state.counters["clips"] = clips;
}
BENCHMARK(BM_GetFrame_ManyClips)
    ->Arg(quick() ? 100 : 2000)
    ->Iterations(quick() ? 2 : 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ListMedia_WithNotes(benchmark::State &state) {
    application();
    // No media is imported: each asset is built by hand over an empty file, so listing depends
    // only on the project and the notes.
    LibraryBenchModel bench;
    const int items = int(state.range(0));
    Project p;
    const QString folder = bench.dir.filePath(u"media"_s);
    QDir().mkpath(folder);
    for (int i = 0; i < items; ++i) {
        MediaAsset a;
        a.path = folder + u"/clip %1.mp4"_s.arg(i);
        a.name = u"clip %1.mp4"_s.arg(i);
        a.duration = 12.5;
        a.width = 1920;
        a.height = 1080;
        a.fps = 30;
        // Creates an empty file so each asset path exists on disk; the file closes when the
        // temporary QFile is destroyed.
        QFile(a.path).open(QIODevice::WriteOnly);
        // Every item gets the same note, so the cost of the list grows with the item count alone.
        MediaNotes::save(u"0-3s a beach at dusk, handheld; 3-8s close-up, laughing"_s, a.path,
                         u"Codex"_s);
        p.assets.append(a);
    }
    bench.model->setProject(p);
    bench.call(u"list_media"_s, {}); // the first list reads every note once
    // With the second argument set, the loop calls describeLibrary directly, with no tool dispatch
    // and no event pumping.
    const bool describeOnly = state.range(1) != 0;
    for (auto _ : state) {
        if (describeOnly) {
            // Keeps the returned entries from being discarded as unused.
            benchmark::DoNotOptimize(
                MCPTools::describeLibrary(bench.model->project(), bench.model->media()));
            continue;
        }
        const auto a = bench.call(u"list_media"_s, {});
        if (!a || a->error)
            state.SkipWithError("no list");
    }
    state.counters["items"] = items;
    state.counters["describe_only"] = describeOnly;
}
// The second argument 1 measures the entries alone, without writing the JSON text.
BENCHMARK(BM_ListMedia_WithNotes)
    ->Args({quick() ? 200 : 2000, 0})
    ->Args({quick() ? 200 : 2000, 1})
    ->Iterations(quick() ? 3 : 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
