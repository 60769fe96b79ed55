// Figures for the editor model's history: one committed edit, its undo and its redo on large
// projects, and the memory a full undo history holds.
#include "editor/EditorModel.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPool.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {

// `pairs` linked picture-and-sound pairs over 4 + 4 tracks from 200 assets.
Project projectWith(int pairs) { return BenchSupport::linkedPairsProject(pairs); }

// A headless model on a manual loop whose settings and files live in a temporary folder.
struct BenchModel {
    QTemporaryDir dir;
    ManualMainLoop loop;
    std::unique_ptr<EditorModel> model;

    explicit BenchModel(Project project) {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        // No last session to restore: the tab takes edits and autosaves at once.
        model->setNeedsRestore(false);
        model->setProject(std::move(project));
    }
    ~BenchModel() {
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

// Changes one clip's gain to a value it has not got, so every commit records a step.
void nudge(EditorModel &m, int n) {
    const QUuid id = m.project().clips[(n * 7919) % m.project().clips.size()].id;
    const double gain = -1.0 - (n % 97);
    m.commitEdit([&](Project &p) { p.editClip(id)->gainDB = gain; });
}

void BM_CommitUndoRedo(benchmark::State &state) {
    BenchModel b(projectWith(int(state.range(0)) / 2));
    int n = 0;
    for (auto _ : state) {
        nudge(*b.model, ++n);
        b.model->undo();
        b.model->redo();
    }
    state.counters["clips"] = double(b.model->project().clips.size());
    // Seconds per step (a commit, an undo or a redo).
    state.counters["step_time"] = benchmark::Counter(
        3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CommitUndoRedo)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FullHistoryMemory(benchmark::State &state) {
    for (auto _ : state) {
        const size_t start = mallinfo2().uordblks;
        Project project = projectWith(int(state.range(0)) / 2);
        const size_t withProject = mallinfo2().uordblks;
        BenchModel b(std::move(project));
        const size_t beforeHistory = mallinfo2().uordblks;
        for (int i = 1; i <= EditorModel::maxUndoSteps; ++i)
            nudge(*b.model, i);
        const size_t withHistory = mallinfo2().uordblks;
        benchmark::DoNotOptimize(b.model->undoStack().size());
        state.counters["project_bytes"] = double(withProject - start);
        state.counters["history_bytes"] = double(withHistory - beforeHistory);
        state.counters["bytes_per_step"] =
            double(withHistory - beforeHistory) / double(EditorModel::maxUndoSteps);
    }
}
BENCHMARK(BM_FullHistoryMemory)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Save through the model: relativise, stamp, encode and the synchronous atomic write, for
// 2,000 and 10,000 clips (the argument is the number of pairs).
void BM_SaveThroughModel(benchmark::State &state) {
    BenchModel b(projectWith(int(state.range(0))));
    const QString path = b.dir.filePath(u"Big.wick"_s);
    for (auto _ : state)
        if (!b.model->save(path))
            state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveThroughModel)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One autosave in place: the main thread hands the project to the tab's queue, which encodes
// and writes it; the time includes waiting for the write and its completion.
void BM_AutosaveInPlace(benchmark::State &state) {
    BenchModel b(projectWith(1000));
    const QString path = b.dir.filePath(u"Big.wick"_s);
    b.model->save(path);
    int n = 0;
    for (auto _ : state) {
        nudge(*b.model, ++n);
        b.loop.advance(2.5);
        b.model->autosaveTick();
        b.model->autosaveQueue().sync([] {});
        b.loop.runPending();
        if (b.model->isDirty())
            state.SkipWithError("autosave did not write");
    }
}
BENCHMARK(BM_AutosaveInPlace)->Unit(benchmark::kMillisecond);

// Opening a document into a tab: read, decode, resolve paths, load.
void BM_OpenThroughModel(benchmark::State &state) {
    BenchModel b(projectWith(1000));
    const QString path = b.dir.filePath(u"Big.wick"_s);
    b.model->save(path);
    for (auto _ : state) {
        b.model->open(path, false);
        if (b.model->importError())
            state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenThroughModel)->Unit(benchmark::kMillisecond);

// The main thread's share of the Save command and of Open for 100,000 clips (the argument is
// the number of pairs): the command itself and the adoption of the result, not the encode,
// decode and disk work on the workers, which the timer skips while it waits for them.
void BM_SaveCommandMainThread(benchmark::State &state) {
    BenchModel b(projectWith(int(state.range(0))));
    const QString path = b.dir.filePath(u"Big.wick"_s);
    const QString other = b.dir.filePath(u"Other.wick"_s);
    if (!b.model->save(path))
        state.SkipWithError("save failed");
    int n = 0;
    for (auto _ : state) {
        // The edit and the rebuild it schedules are not the save's.
        state.PauseTiming();
        nudge(*b.model, ++n);
        b.loop.runPending();
        state.ResumeTiming();
        // Two names in turn: each save is a Save As that gives the project a new identity.
        b.model->saveDocument(n % 2 ? path : other);
        state.PauseTiming();
        b.model->autosaveQueue().sync([] {});
        state.ResumeTiming();
        b.loop.runPending();
        if (b.model->isDirty() || b.model->isSavingDocument())
            state.SkipWithError("save did not finish");
    }
}
BENCHMARK(BM_SaveCommandMainThread)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OpenMainThread(benchmark::State &state) {
    BenchModel b(projectWith(int(state.range(0))));
    const QString path = b.dir.filePath(u"Big.wick"_s);
    if (!b.model->save(path))
        state.SkipWithError("save failed");
    for (auto _ : state) {
        b.model->open(path, false);
        state.PauseTiming();
        workPool().waitForDone();
        state.ResumeTiming();
        b.loop.runPending();
        if (b.model->importError() || b.model->isOpeningDocument())
            state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenMainThread)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The longest single stretch of main-thread work while a tab opens 100,000 clips and
// settles (the argument is the number of pairs): the open command, the adoption of the
// decoded project, the first picture and sound rebuild and the follow-up media work, each
// timed on its own. Worker time is not counted.
void BM_OpenLongestMainThreadSlice(benchmark::State &state) {
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
    AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    BenchSupport::TimedMainLoop loop;
    const QString path = dir.filePath(u"Big.wick"_s);
    {
        EditorModel writer(QString(), false, nullptr, &loop);
        writer.setNeedsRestore(false);
        writer.setProject(projectWith(int(state.range(0))));
        if (!writer.save(path))
            state.SkipWithError("save failed");
    }
    double longest = 0;
    double longestCPU = 0;
    for (auto _ : state) {
        EditorModel model(QString(), false, nullptr, &loop);
        model.setNeedsRestore(false);
        loop.advance(0);
        loop.reset();
        loop.post([&] { model.open(path, false); });
        for (int step = 0; step < 40; ++step) {
            workPool().waitForDone();
            loop.advance(0.05);
        }
        if (model.importError() || model.isOpeningDocument() || model.project().clips.isEmpty())
            state.SkipWithError("open failed");
        longest = std::max(longest, loop.longest);
        longestCPU = std::max(longestCPU, loop.longestCPU);
    }
    state.counters["longest_ms"] = longest * 1000;
    state.counters["longest_cpu_ms"] = longestCPU * 1000;
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}
BENCHMARK(BM_OpenLongestMainThreadSlice)->Arg(50000)->Iterations(2)->Unit(benchmark::kMillisecond);

// A line of /proc/self/status in MB ("VmHWM", "VmRSS").
double editorBenchStatusMB(const char *field) { return BenchSupport::statusKB(field) / 1024.0; }

// The process's peak resident size while a tab opens a document and settles (the argument
// is the number of pairs), against the resident size before. The cap on a document's size
// comes from this figure for the largest document under it (a run with 250,000 pairs, a
// 579 MB file, too large and slow for the regular runs).
void BM_OpenPeakMemory(benchmark::State &state) {
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
    AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    ManualMainLoop loop;
    const QString path = dir.filePath(u"Big.wick"_s);
    {
        SavedDocument document;
        document.project = projectWith(int(state.range(0)));
        if (!document.write(path, SavedDocument::Layout::pretty))
            state.SkipWithError("save failed");
    }
    malloc_trim(0);
    for (auto _ : state) {
        QFile clear(u"/proc/self/clear_refs"_s);
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const double before = editorBenchStatusMB("VmRSS");
        {
            EditorModel model(QString(), false, nullptr, &loop);
            model.setNeedsRestore(false);
            model.open(path, false);
            for (int step = 0; step < 40; ++step) {
                workPool().waitForDone();
                loop.advance(0.05);
            }
            if (model.importError() || model.project().clips.isEmpty())
                state.SkipWithError("open failed");
            state.counters["peakMB"] = editorBenchStatusMB("VmHWM");
            state.counters["beforeMB"] = before;
        }
        malloc_trim(0);
    }
    state.counters["fileMB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}
BENCHMARK(BM_OpenPeakMemory)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
