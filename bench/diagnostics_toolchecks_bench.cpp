// The self-test's tool checks in process, each on one 4 s video with sound made by ffmpeg: the
// zoom tool, the two tool groups (MCP MORE includes a 360p export), the Magic draft, and the
// draft's 21-order replay alone. LUMO_BENCH_QUICK=1 replays once instead of ten times.
#include "CheckMedia.h"
#include "diagnostics/selftest/DraftReplay.h"
#include "diagnostics/selftest/MCPFinishingToolsCheck.h"
#include "diagnostics/selftest/MCPToolsCheck.h"
#include "diagnostics/selftest/MagicDraftCheck.h"
#include "diagnostics/selftest/ZoomToolCheck.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The tool checks' tests read the same media.
struct ToolBenchSetup {
    // Members are built in declaration order: the application first, then the media, and `run`
    // last, because it binds to `media->run` and needs `media` to exist already.
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<ToolCheckMedia> media;
    // A reference into the media's project. It stays valid because the setup is a function-local
    // static that outlives every benchmark.
    const Project &run;

    ToolBenchSetup() : app(makeApp()), media(std::make_unique<ToolCheckMedia>()), run(media->run) {}

    static std::unique_ptr<QGuiApplication> makeApp() {
        // Set before the QGuiApplication is built, so the application needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because QGuiApplication keeps referring to argc and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "lumo_diagnostics_toolchecks_bench";
        static char *argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }
};

ToolBenchSetup &toolBench() {
    // Built on the first call, so whichever benchmark runs first pays for starting the app and
    // making the media with ffmpeg. Every check then shares it.
    static ToolBenchSetup setup;
    return setup;
}

bool toolBenchReady(benchmark::State &state) {
    // An empty asset list means the media was not made. Each benchmark is then skipped with an
    // error rather than timing checks on nothing.
    if (toolBench().run.assets.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the media");
        return false;
    }
    return true;
}

void BM_ZoomToolCheck(benchmark::State &state) {
    if (!toolBenchReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(SelfTest::probeZoomTool()).passed());
}
BENCHMARK(BM_ZoomToolCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MCPToolsCheck(benchmark::State &state) {
    if (!toolBenchReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(SelfTest::probeMCPTools(toolBench().run)).passed());
}
BENCHMARK(BM_MCPToolsCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MCPMoreCheck(benchmark::State &state) {
    if (!toolBenchReady(state))
        return;
    // One folder for the export. With a single iteration it only ever holds one run's output.
    QTemporaryDir out;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QCoro::waitFor(SelfTest::probeMCPMore(toolBench().run, out.path())).passed());
}
BENCHMARK(BM_MCPMoreCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MagicDraftCheck(benchmark::State &state) {
    if (!toolBenchReady(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QCoro::waitFor(SelfTest::probeMagicDraft(toolBench().run, false)).passed());
}
BENCHMARK(BM_MagicDraftCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DraftReplay21(benchmark::State &state) {
    if (!toolBenchReady(state))
        return;
    // The draft is made once, outside the timed loop, so the loop times only the replay of its
    // orders against the base and final projects.
    const SelfTest::MagicDraftVerdict v =
        QCoro::waitFor(SelfTest::probeMagicDraft(toolBench().run, false));
    state.counters["tasks"] = double(v.plan.tasks.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(SelfTest::failingOrders(v.base, v.plan, v.final, false));
}
BENCHMARK(BM_DraftReplay21)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qEnvironmentVariableIsSet("LUMO_BENCH_QUICK") ? 1 : 10);

} // namespace
