// The self-test's tool checks in process, each on one 4 s video with sound made by ffmpeg: the
// zoom tool, the two tool groups (MCP MORE includes a 360p export), the Magic draft, and the
// draft's 21-order replay alone. LUMO_BENCH_QUICK=1 replays once instead of ten times.
#include "diagnostics/selftest/DraftReplay.h"
#include "diagnostics/selftest/MCPMoreCheck.h"
#include "diagnostics/selftest/MCPToolsCheck.h"
#include "diagnostics/selftest/MagicDraftCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ZoomToolCheck.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct ToolBenchSetup {
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<PrivateRun> privateRun;
    QTemporaryDir folder;
    std::unique_ptr<MediaStore> store;
    Project run;

    ToolBenchSetup() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "lumo_diagnostics_toolchecks_bench";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
        privateRun = std::make_unique<PrivateRun>();
        const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"),
                                                QStringLiteral("error"),
                                                QStringLiteral("-y"),
                                                QStringLiteral("-f"),
                                                QStringLiteral("lavfi"),
                                                QStringLiteral("-i"),
                                                QStringLiteral("testsrc2=s=160x90:r=30:d=4"),
                                                QStringLiteral("-f"),
                                                QStringLiteral("lavfi"),
                                                QStringLiteral("-i"),
                                                QStringLiteral("sine=f=440:d=4.2"),
                                                QStringLiteral("-t"),
                                                QStringLiteral("4"),
                                                QStringLiteral("-c:v"),
                                                QStringLiteral("libx264"),
                                                QStringLiteral("-pix_fmt"),
                                                QStringLiteral("yuv420p"),
                                                QStringLiteral("-c:a"),
                                                QStringLiteral("aac"),
                                                clip});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return;
        store = std::make_unique<MediaStore>();
        QEventLoop loop;
        std::optional<MediaAsset> asset;
        bool answered = false;
        store->makeAsset(clip, std::nullopt, [&](std::optional<MediaAsset> made) {
            asset = made;
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
        if (asset)
            run.assets.append(*asset);
    }
};

ToolBenchSetup &toolBench() {
    static ToolBenchSetup setup;
    return setup;
}

bool toolBenchReady(benchmark::State &state) {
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
