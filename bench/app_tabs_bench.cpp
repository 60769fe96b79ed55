// Tab switching in the main window with two 2,000-clip projects: time to the first paint of
// the other tab (with solid clips, and with video clips of real media showing their
// filmstrips), memory after 100 switches against after one, quitting with five dirty tabs
// (each written to disk before the quit is allowed), and the first paint of a 100,000-clip
// document after it is opened.
//
// Switches and opens run inside the event loop, as a click's would: the wall time from the
// click to the other tab's painted frame (p95_ms, goal at most 50 ms; with video clips at most
// 16 ms) beside the main thread's CPU time (cpu_p95_ms), and the longest the main thread went
// without turning its loop meanwhile (stall_max_ms: the gap of a 1 ms timer; goal no stall
// over 50 ms). The wall time off the processor is split into waiting for a core
// (runqueue_*_ms: other runnable threads had both cores) and blocked (blocked_*_ms: asleep, as
// on a lock or on Qt's painting helpers). Run on two cores (taskset -c 2,3).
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
#include "UiTiming.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <optional>
#include <vector>

namespace {

Project bigProject(int clips) {
    Project p;
    for (int i = 0; i < clips; ++i)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 0.5, 0.5));
    return p;
}

// Resident memory in kilobytes.
long residentKB() { return long(BenchSupport::statusKB("VmRSS")); }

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

// The longest gap between two turns of the main thread's event loop while it runs: a 1 ms
// timer notes when it fires.
class StallWatch {
  public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_last = UiTiming::wallMs();
        m_longest = 0;
        m_timer.start();
    }
    // The longest gap since start(), counting the time up to now.
    double stop() {
        tick();
        m_timer.stop();
        return m_longest;
    }

  private:
    void tick() {
        const double now = UiTiming::wallMs();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    double m_last = 0;
    double m_longest = 0;
};

// Runs the event loop until `done` holds or `timeoutMs` pass. `done` is checked at every turn
// for the first 50 ms (a tab switch's paint is seen at once), then once a millisecond: a check
// at every turn keeps a core busy, and a document opening needs both for its reading and
// building.
bool runUntil(const std::function<bool()> &done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(0);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
        else if (check.interval() == 0 && waited.elapsed() >= 50)
            check.setInterval(1);
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// Notes the first paint event of a widget that `wanted` picks, and the canvas's paint count
// before it.
class PaintSpy : public QObject {
  public:
    explicit PaintSpy(std::function<bool(QObject *)> wanted) : m_wanted(std::move(wanted)) {
        qApp->installEventFilter(this);
    }
    ~PaintSpy() override { qApp->removeEventFilter(this); }
    bool started = false;
    int paintedBefore = 0;

  protected:
    bool eventFilter(QObject *target, QEvent *event) override {
        if (!started && event->type() == QEvent::Paint && m_wanted(target)) {
            started = true;
            paintedBefore = static_cast<TimelineCanvas *>(target)->paintedFrames();
        }
        return false;
    }

  private:
    std::function<bool(QObject *)> m_wanted;
};

// Notes a paint event reaching `target`.
class PaintSeen : public QObject {
  public:
    explicit PaintSeen(const QObject *target) : m_target(target) { qApp->installEventFilter(this); }
    ~PaintSeen() override { qApp->removeEventFilter(this); }
    bool painted = false;

  protected:
    bool eventFilter(QObject *target, QEvent *event) override {
        if (target == m_target && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }

  private:
    const QObject *m_target;
};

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
    // A click on the other tab's title as the event loop delivers it: the wall and CPU time
    // until that tab's timeline has painted, then the loop runs `settleMs` as between two
    // clicks. The longest stall of the whole span goes to `stalls`. False when nothing painted.
    // The tab's canvas keeps its drawn picture while hidden, so coming back shows that picture
    // without drawing it again: what counts is the paint event reaching the canvas (seen as it
    // arrives, done once the loop turns again), not a new drawing of its picture.
    bool timedSwitch(EditorModel *to, UiTiming::Times &times, std::vector<double> &stalls,
                     int settleMs) {
        const TimelineCanvas *canvas = nullptr;
        for (const TimelineCanvas *c : window->findChildren<TimelineCanvas *>())
            if (&c->model() == to)
                canvas = c;
        if (!canvas)
            return false;
        PaintSeen seen(canvas);
        StallWatch watch;
        watch.start();
        UiTiming::Times::Start start;
        QTimer::singleShot(0, [&] {
            start = UiTiming::Times::now();
            window->workspace().activate(to);
        });
        const bool painted = runUntil(
            [&] {
                return seen.painted && TimelineCanvas::current() == canvas && canvas->isVisible();
            },
            10000);
        if (painted)
            times.add(start);
        settle(settleMs);
        stalls.push_back(watch.stop());
        return painted;
    }
};

void reportSwitches(benchmark::State &state, const UiTiming::Times &times,
                    const std::vector<double> &stalls, double goalMs) {
    UiTiming::report(state, times, goalMs);
    if (stalls.empty())
        return;
    const double longest = *std::max_element(stalls.begin(), stalls.end());
    state.counters["stall_p95_ms"] = UiTiming::percentile(stalls, 95);
    state.counters["stall_max_ms"] = longest;
    state.counters["stall_goal_met"] = longest <= 50 ? 1 : 0;
}

void BM_TabSwitchToFirstPaint(benchmark::State &state) {
    Setup s;
    Workspace &ws = s.window->workspace();
    EditorModel *a = ws.active();
    a->setProject(bigProject(2000));
    EditorModel *b = ws.newTab();
    b->setProject(bigProject(2000));
    s.switchTo(a);
    s.switchTo(b);
    settle(200);
    UiTiming::Times times;
    std::vector<double> stalls;
    bool toA = true;
    for (auto _ : state) {
        if (!s.timedSwitch(toA ? a : b, times, stalls, 50)) {
            state.SkipWithError("the other tab never painted");
            return;
        }
        toA = !toA;
    }
    reportSwitches(state, times, stalls, 50);
}
BENCHMARK(BM_TabSwitchToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(50);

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

// Wall and CPU time from the switch until the other tab is painted, the event loop delivering
// the switch and the paint; the loop then runs 100 ms before the next switch, as between two
// clicks.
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
    UiTiming::Times times;
    std::vector<double> stalls;
    bool toA = true;
    for (auto _ : state) {
        EditorModel *to = toA ? a : b;
        toA = !toA;
        if (!s.timedSwitch(to, times, stalls, 100)) {
            state.SkipWithError("the other tab's timeline never painted");
            return;
        }
    }
    reportSwitches(state, times, stalls, 16);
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

// A 100,000-clip document, 50,000 linked picture-and-sound pairs of one real shot over two
// video and two sound tracks, opened in the window's empty tab: the wall and CPU time from the
// open until the timeline has painted the document, and the longest main-thread stall
// meanwhile (no stall over 50 ms). One open per run; run three times for the figures.
void BM_OpenHugeDocumentToFirstPaint(benchmark::State &state) {
    Setup s;
    const QString shot = s.dir.filePath(QStringLiteral("shot.mp4"));
    if (!runFfmpeg({"-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=320x180:rate=30:duration=20"), "-f", "lavfi",
                    "-i", QStringLiteral("sine=frequency=440:duration=20"), "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                   shot)) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    const auto probed = MediaStore::probe(shot);
    if (!probed) {
        state.SkipWithError("the media did not open");
        return;
    }
    MediaAsset asset;
    asset.path = shot;
    asset.name = QStringLiteral("Shot");
    asset.kind = MediaKind::video;
    asset.duration = probed->info.duration;
    asset.width = probed->info.width;
    asset.height = probed->info.height;
    asset.fps = 30;
    asset.hasAudio = true;
    Project p;
    p.assets.append(asset);
    p.addTrack(TrackKind::video);
    p.addTrack(TrackKind::audio);
    constexpr int pairs = 50000;
    for (int k = 0; k < pairs; ++k) {
        const int row = k % 2;
        Clip v(p.videoTracks[row].id, ClipKind::video, double(k / 2) * 2.0, 2.0);
        v.assetID = asset.id;
        v.sourceStart = double((k * 7) % 16);
        v.linkID = QUuid::createUuid();
        Clip a = v;
        a.id = QUuid::createUuid();
        a.kind = ClipKind::audio;
        a.trackID = p.audioTracks[row].id;
        p.clips.append(v);
        p.clips.append(a);
    }
    const QString document = s.dir.filePath(QStringLiteral("Huge.wick"));
    {
        EditorModel writer{QString()};
        writer.setProject(p);
        if (!writer.save(document)) {
            state.SkipWithError("the document could not be written");
            return;
        }
    }
    settle(300);
    UiTiming::Times times;
    std::vector<double> stalls;
    for (auto _ : state) {
        StallWatch watch;
        watch.start();
        UiTiming::Times::Start start;
        QTimer::singleShot(0, [&] {
            start = UiTiming::Times::now();
            s.window->workspace().open(document);
        });
        // The paint that shows the document: the first one that starts with its clips in the
        // model, seen as the paint event reaches the canvas and counted once it is done.
        PaintSpy spy([&](QObject *target) {
            const TimelineCanvas *canvas = TimelineCanvas::current();
            return target == canvas && canvas->model().project().clips.size() == 2 * pairs;
        });
        const bool painted = runUntil(
            [&] {
                const TimelineCanvas *canvas = TimelineCanvas::current();
                return spy.started && canvas && canvas->paintedFrames() > spy.paintedBefore;
            },
            120000);
        if (!painted) {
            state.SkipWithError("the document never painted");
            return;
        }
        times.add(start);
        settle(500);
        stalls.push_back(watch.stop());
    }
    UiTiming::report(state, times);
    state.counters["stall_max_ms"] = stalls.empty() ? 0 : stalls.back();
    state.counters["stall_goal_met"] = !stalls.empty() && stalls.back() <= 50 ? 1 : 0;
}
BENCHMARK(BM_OpenHugeDocumentToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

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
