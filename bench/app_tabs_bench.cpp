// Tab switching in the main window with two 2,000-clip projects: time to the first paint of
// the other tab, memory after 100 switches against after one, and quitting with five dirty
// tabs (each written to disk before the quit is allowed).
#include "app/MainWindow.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <clocale>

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
    const long afterOne = residentKB();
    for (int i = 0; i < 100; ++i)
        s.switchTo(i % 2 ? b : a);
    QCoreApplication::processEvents();
    state.counters["rss_after_1_KB"] = double(afterOne);
    state.counters["rss_after_100_KB"] = double(residentKB());
}
BENCHMARK(BM_TabSwitchToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(50);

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
