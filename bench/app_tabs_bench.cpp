// Tab switching in the main window with two 2,000-clip projects: time to the first paint of
// the other tab (with solid clips, and with video clips of real media showing their
// filmstrips, measured as the event loop paints), memory after 100 switches against after
// one, and quitting with five dirty tabs (each written to disk before the quit is allowed).
//
// Memory is read with the event loop run after every switch, as the application runs it: the
// woken tab's rebuild happens, and objects Qt lets go with deleteLater (the main window's
// layout makes a geometry animation each time it lays out) are really deleted. Without that,
// they pile up in a benchmark that never runs the loop, and the rebuilds are not done yet at
// the first reading.
#include "app/MainWindow.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/timeline/TimelineCanvas.h"

#include "BenchMedia.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <malloc.h>
#include <vector>

namespace {

Project bigProject(int clips) {
    Project p;
    for (int i = 0; i < clips; ++i)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 0.5, 0.5));
    return p;
}

// Resident memory in kilobytes.
long residentKB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Bytes the heap holds for the program (in use in the arenas and in mapped chunks).
double heapInUseKB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

// Runs the event loop for `ms`, as the application would between two clicks.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Setup {
    QTemporaryDir dir;
    MagicState magic;
    std::unique_ptr<MainWindow> window;
    Setup() {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        UserDefaults::setValue(QStringLiteral("lumoK5.workspace.surface"), QStringLiteral("edit"));
        window =
            std::make_unique<MainWindow>(QStringList{QStringLiteral("lumo-k5")}, nullptr, &magic);
        window->show();
        QCoreApplication::processEvents();
    }
    ~Setup() {
        window.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    void switchTo(EditorModel *m) {
        window->workspace().activate(m);
        window->repaint();
    }
};

void BM_TabSwitchToFirstPaint(benchmark::State &state) {
    Setup s;
    Workspace &ws = s.window->workspace();
    EditorModel *a = ws.active();
    a->setProject(bigProject(2000));
    EditorModel *b = ws.newTab();
    b->setProject(bigProject(2000));
    s.switchTo(a);
    s.switchTo(b);
    bool toA = true;
    for (auto _ : state) {
        s.switchTo(toA ? a : b);
        toA = !toA;
    }
}
BENCHMARK(BM_TabSwitchToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(50);

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// 1,000 linked picture-and-sound pairs of 2 s on the first tracks, cut from three real files
// at different places.
Project videoProject(const QList<MediaAsset> &assets) {
    Project p;
    for (const MediaAsset &a : assets)
        p.assets.append(a);
    for (int k = 0; k < 1000; ++k) {
        const MediaAsset &a = assets[k % assets.size()];
        Clip v(p.videoTracks[0].id, ClipKind::video, k * 2.0, 2.0);
        v.assetID = a.id;
        v.sourceStart = double((k * 7) % 26);
        v.linkID = QUuid::createUuid();
        Clip s = v;
        s.id = QUuid::createUuid();
        s.kind = ClipKind::audio;
        s.trackID = p.audioTracks[0].id;
        p.clips.append(v);
        p.clips.append(s);
    }
    return p;
}

// Until every filmstrip picture the tab in front asked for has come in.
bool picturesIn(EditorModel *m) {
    for (int i = 0; i < 600; ++i) {
        settle(50);
        if (!m->media().runtimes.isEmpty() && m->media().pendingThumbs.isEmpty()) {
            settle(300);
            if (m->media().pendingThumbs.isEmpty())
                return true;
        }
    }
    return false;
}

// The main thread's CPU time from the switch until the other tab is painted: the switch, then
// the posted events the event loop would deliver next (layouts and the paint). The loop then
// runs 100 ms before the next switch, as between two clicks.
void BM_TabSwitchVideoToFirstPaint(benchmark::State &state) {
    Setup s;
    QList<MediaAsset> assets;
    for (int i = 0; i < 3; ++i) {
        const QString path = s.dir.filePath(QStringLiteral("shot%1.mp4").arg(i));
        if (!runFfmpeg({"-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=size=640x360:rate=30:duration=30"), "-f", "lavfi",
                        "-i", QStringLiteral("sine=frequency=%1:duration=30").arg(300 + 100 * i),
                        "-vf", QStringLiteral("hue=h=%1").arg(i * 120), "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                       path)) {
            state.SkipWithError("ffmpeg could not make the media");
            return;
        }
        const auto probed = MediaStore::probe(path);
        if (!probed) {
            state.SkipWithError("the media did not open");
            return;
        }
        MediaAsset a;
        a.path = path;
        a.name = QStringLiteral("Shot %1").arg(i + 1);
        a.kind = MediaKind::video;
        a.duration = probed->info.duration;
        a.width = probed->info.width;
        a.height = probed->info.height;
        a.fps = 30;
        a.hasAudio = true;
        assets.append(a);
    }
    Workspace &ws = s.window->workspace();
    EditorModel *a = ws.active();
    a->load(videoProject(assets), std::nullopt, false);
    EditorModel *b = ws.newTab();
    b->load(videoProject(assets), std::nullopt, false);
    for (EditorModel *m : {a, b, a, b}) {
        ws.activate(m);
        if (!picturesIn(m)) {
            state.SkipWithError("the filmstrip pictures did not come in");
            return;
        }
    }
    std::vector<double> cpu;
    bool toA = true;
    for (auto _ : state) {
        EditorModel *to = toA ? a : b;
        toA = !toA;
        const double t0 = threadMs();
        ws.activate(to);
        QCoreApplication::sendPostedEvents();
        const double t1 = threadMs();
        cpu.push_back(t1 - t0);
        const TimelineCanvas *canvas = TimelineCanvas::current();
        if (!canvas || &canvas->model() != to || !canvas->isVisible())
            state.SkipWithError("the other tab's timeline is not in front");
        settle(100);
    }
    std::sort(cpu.begin(), cpu.end());
    if (cpu.empty())
        return;
    state.counters["cpu_median_ms"] = cpu[cpu.size() / 2];
    state.counters["cpu_p95_ms"] = cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)];
    state.counters["cpu_max_ms"] = cpu.back();
}
BENCHMARK(BM_TabSwitchVideoToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(40);

// Resident memory and heap after one switch, after 100 and after 300, each switch followed by
// the event loop. Nothing may grow per switch: the heap stays level throughout. Resident
// memory rises once over the first switches (the worker threads' malloc arenas fill up to
// their working size) and then stays level.
void BM_TabSwitchMemory(benchmark::State &state) {
    Setup s;
    Workspace &ws = s.window->workspace();
    EditorModel *a = ws.active();
    a->setProject(bigProject(2000));
    EditorModel *b = ws.newTab();
    b->setProject(bigProject(2000));
    settle(200);
    for (auto _ : state) {
        s.switchTo(a);
        settle(100);
        state.counters["rss_after_1_KB"] = double(residentKB());
        state.counters["heap_after_1_KB"] = heapInUseKB();
        for (int i = 1; i < 300; ++i) {
            s.switchTo(i % 2 ? b : a);
            settle(i == 99 || i == 299 ? 100 : 20);
            if (i == 99) {
                state.counters["rss_after_100_KB"] = double(residentKB());
                state.counters["heap_after_100_KB"] = heapInUseKB();
            }
        }
        state.counters["rss_after_300_KB"] = double(residentKB());
        state.counters["heap_after_300_KB"] = heapInUseKB();
    }
}
BENCHMARK(BM_TabSwitchMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QuitWithFiveDirtyTabs(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Setup s;
        Workspace &ws = s.window->workspace();
        for (int i = 0; i < 5; ++i) {
            EditorModel *m = i == 0 ? ws.active() : ws.newTab();
            m->setProject(bigProject(2000));
            m->setIsDirty(true);
        }
        state.ResumeTiming();
        const bool mayQuit = ws.canCloseAll();
        state.PauseTiming();
        int written = 0;
        for (EditorModel *m : ws.tabs())
            written += QFile::exists(m->recoveryURL()) ? 1 : 0;
        state.counters["may_quit"] = mayQuit ? 1 : 0;
        state.counters["tabs_written"] = written;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuitWithFiveDirtyTabs)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
