// The editing tools on 2,000 clips (linked pairs on 8 tracks): a live add_clip through
// MCPTools::call with the show's work off (check, edit path, one undo step, answer), the same
// call on a draft, and undoing a draft of 500 recorded tool steps one by one, each undo
// applying the real edits again. LUMO_BENCH_QUICK=1 runs a draft of 50 steps and fewer rounds.
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/MCPTools.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include "McpBenchProject.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <optional>

namespace {

bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Created once on first call, never deleted, and shared by every Bench, so the application lives
// until the process exits.
QCoreApplication &application() {
    static int argc = 1;
    static char name[] = "lumo_mcp_edit_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// Each benchmark gets a fresh editor on the 2,000-clip project, with settings and app files in a
// temporary directory, show work switched off, shared magic state reset and no show geometry; base
// keeps the starting project for building arguments.
struct Bench {
    QTemporaryDir dir;
    ManualMainLoop loop;
    std::unique_ptr<EditorModel> model;
    Project base;

    Bench() {
        application();
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        // Set before the model exists, so the model is created with show work already off.
        UserDefaults::setValue(QStringLiteral("magicShowWork"), false);
        MagicState::shared().reset();
        MagicShow::setGeometry(nullptr);
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        model->setProject(linkedPairsProject());
        base = model->project();
    }
    ~Bench() {
        // The model goes first, while settings and app paths still point into the temporary
        // directory; only then are both reset.
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // An empty draft sends the call to the live model.
    bool call(const QString &name, const QJsonObject &arguments,
              std::shared_ptr<MCPDraft> draft = {}) {
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall c;
        c.name = name;
        c.arguments = arguments;
        c.model = model.get();
        c.draft = std::move(draft);
        MCPTools::call(c, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        // The answer can come later, so both Qt events and the manual loop's pending work are run
        // until the callback has filled it; there is no time limit.
        while (!answer) {
            QCoreApplication::processEvents();
            loop.runPending();
        }
        // True when the tool answered without an error.
        return !answer->error;
    }
};

// Cycles through the first 100 assets, so base needs at least that many; clip i starts at 3000 +
// 3i and lasts 2 s, so i = 0 covers 3000–3002 and i = 1 covers 3003–3005, and the added clips
// never overlap.
QJsonObject addArguments(const Project &p, int i) {
    return {{QStringLiteral("asset_id"), p.assets[i % 100].id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("start"), 3000.0 + i * 3},
            {QStringLiteral("duration"), 2}};
}

void BM_LiveAddClip(benchmark::State &state) {
    Bench bench;
    int i = 0;
    for (auto _ : state) {
        if (!bench.call(QStringLiteral("add_clip"), addArguments(bench.base, i++)))
            state.SkipWithError("add_clip refused");
    }
    // Reports the project's clip count after the last round.
    state.counters["clips"] = double(bench.model->project().clips.size());
}
BENCHMARK(BM_LiveAddClip)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 5 : 40);

void BM_DraftAddClip(benchmark::State &state) {
    Bench bench;
    // One draft spans every round, so each add_clip lands on a draft that grows round by round.
    auto draft = MCPDraft::make(bench.base, bench.model.get());
    int i = 0;
    for (auto _ : state) {
        if (!bench.call(QStringLiteral("add_clip"), addArguments(bench.base, i++), draft))
            state.SkipWithError("add_clip refused");
    }
    draft->close();
}
BENCHMARK(BM_DraftAddClip)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 5 : 40);

// Each round records the steps (untimed) and then undoes all of them; the figure is one undo.
void BM_UndoDraftStep(benchmark::State &state) {
    Bench bench;
    const int steps = quick() ? 50 : 500;
    for (auto _ : state) {
        state.PauseTiming();
        auto draft = MCPDraft::make(bench.base, bench.model.get());
        for (int i = 0; i < steps; ++i) {
            // Stepping by 37 spreads the edits over the project: steps 0, 1 and 2 use clips 0, 37
            // and 74.
            const Clip &clip = bench.base.clips[(i * 37) % bench.base.clips.size()];
            const QString id = clip.id.toString(QUuid::WithoutBraces);
            // The four tools rotate by i % 4: gain, move to 5000 + i, add, and grade.
            switch (i % 4) {
            case 0:
                bench.call(QStringLiteral("set_audio"),
                           {{QStringLiteral("clip_id"), id}, {QStringLiteral("gain_db"), -6}},
                           draft);
                break;
            case 1:
                bench.call(QStringLiteral("move_clip"),
                           {{QStringLiteral("clip_id"), id}, {QStringLiteral("start"), 5000.0 + i}},
                           draft);
                break;
            case 2:
                bench.call(QStringLiteral("add_clip"), addArguments(bench.base, i), draft);
                break;
            default:
                bench.call(QStringLiteral("set_grade"),
                           {{QStringLiteral("clip_ids"), QJsonArray{id}},
                            {QStringLiteral("exposure"), 0.5}},
                           draft);
            }
        }
        // Only the undo loop is timed; making the draft, recording the steps and closing it are
        // paused.
        state.ResumeTiming();
        // Undoes until the draft reports nothing left, which is `steps` undos when every recorded
        // call was accepted.
        while (draft->canUndo())
            draft->undo();
        state.PauseTiming();
        draft->close();
        state.ResumeTiming();
    }
    state.counters["steps"] = steps;
    // The iteration-invariant rate is steps times iterations over the timed seconds, and kInvert
    // turns it into seconds per undo, which the output shows with an SI prefix such as m.
    state.counters["ms_per_undo"] = benchmark::Counter(
        double(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// A single iteration: one full record-and-undo round per run.
BENCHMARK(BM_UndoDraftStep)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
