// The Magic popover: opening it over a tab, and the mention options of one keystroke on a large
// library (10,000 files, 5,000 clips, 200 markers), first with the labels read afresh and then
// with the project unchanged, as while typing.
#include "editor/EditorModel.h"
#include "magic/AgentRun.h"
#include "magic/MentionOptions.h"
#include "mcp/AgentConnect.h"
#include "mcp/MCPServer.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/magic/MagicPopover.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// True when the quick variable is set at all, whatever its value.
bool popoverQuick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Names cycle through six words, so file 7 is "harbour take 7.mov". Every tenth file is audio and
// lengths run from 5 to 64 s. Clips cycle over the files, so with more files than clips only the
// first ones are used. There are 200 markers, 10 s apart, named Beat 0 to Beat 199.
Project popoverBenchProject(int assets, int clips) {
    Project p;
    static const char *words[] = {"beach", "harbour", "market", "sunset", "train", "forest"};
    for (int i = 0; i < assets; ++i) {
        MediaAsset a;
        a.name = QString::fromLatin1(words[i % 6]) + QStringLiteral(" take ") + QString::number(i) +
                 QStringLiteral(".mov");
        a.path = QStringLiteral("/media/") + a.name;
        a.kind = i % 10 == 0 ? MediaKind::audio : MediaKind::video;
        a.duration = 5 + i % 60;
        p.assets.append(a);
    }
    for (int i = 0; i < clips; ++i) {
        Clip c(p.videoTracks[0].id, ClipKind::video, i * 2.0, 2.0);
        c.assetID = p.assets[i % assets].id;
        p.clips.append(c);
    }
    p.markers = SharedList<Marker>{};
    for (int i = 0; i < 200; ++i) {
        Marker m;
        m.time = i * 10;
        m.name = QStringLiteral("Beat ") + QString::number(i);
        p.markers->append(m);
    }
    return p;
}

void BM_MentionOptions(benchmark::State &state) {
    const bool quick = popoverQuick();
    const Project project = popoverBenchProject(quick ? 1000 : 10000, quick ? 500 : 5000);
    const bool fresh = state.range(0) != 0;
    // Four queries in turn, the last of them empty.
    const QString queries[] = {QStringLiteral("b"), QStringLiteral("clip:har"),
                               QStringLiteral("media:sun"), QString()};
    qsizetype rows = 0;
    int i = 0;
    // A copy the loop can rename, so the unchanged case keeps the untouched project.
    Project other = project;
    for (auto _ : state) {
        if (fresh) {
            // A changed project: one renamed file.
            state.PauseTiming();
            // Done with timing paused and a new name each time, so every timed call sees a project
            // that differs from the one before.
            other.assets.edit(0).name = QStringLiteral("renamed ") + QString::number(i);
            state.ResumeTiming();
        }
        const auto out = MentionOptions::options(queries[i++ % 4], fresh ? other : project, {}, 3);
        rows += out.size();
        benchmark::DoNotOptimize(out);
    }
    // Average rows per call over every iteration.
    state.counters["rows"] = benchmark::Counter(double(rows) / double(state.iterations()));
}
BENCHMARK(BM_MentionOptions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PopoverOpen(benchmark::State &state) {
    QTemporaryDir dir;
    // Settings and app folders point into a temporary folder for this benchmark and are cleared
    // again after the loop.
    UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
    EditorModel model{QString()};
    // The whole project is replaced in one committed edit: 2,000 files, or 100 in the quick run,
    // and 200 clips.
    model.commitEdit([](Project &p) { p = popoverBenchProject(popoverQuick() ? 100 : 2000, 200); });
    MagicAgent agent;
    AgentConnect connections(dir.filePath(QStringLiteral("home")));
    // Searches only a folder that does not exist in the temporary folder.
    connections.searchFolders = {dir.filePath(QStringLiteral("none"))};
    MCPServer server;
    // Argument 0 opens over the local tab and 1 over the other agent tab.
    const MagicAgent::Tab tab =
        state.range(0) == 0 ? MagicAgent::Tab::local : MagicAgent::Tab::claude;
    agent.setTab(tab);
    for (auto _ : state) {
        QWidget top;
        top.setWindowFlags(Qt::Popup);
        // The popover is a child of the popup window, so destroying the window at the end of each
        // iteration destroys it too.
        auto *popover = new MagicPopover(model, agent, connections, server, &top);
        top.resize(popover->sizeHint());
        top.show();
        // Processes pending events so that showing and laying out the popover fall inside the
        // timed iteration.
        QApplication::processEvents();
        benchmark::DoNotOptimize(popover->page());
    }
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}
BENCHMARK(BM_PopoverOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // With no platform chosen and no display set, Qt draws offscreen, so the widgets can be built
    // without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
