// The director's plan work on the main thread: bringing an adopted plan of 200 rows up to date
// with its shots (`refresh_ms`, goal at most 2 ms) and the local split of a 1,000-paragraph
// script against the plan it made before, every row recognised again (`split_ms`, goal at most
// 10 ms). Each figure is the median of the runs, with the load average beside it.
#include "BenchSupport.h"

#include "k5/director/K5DirectorDrafting.h"
#include "model/K5DirectorPlan.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

double medianMs(std::vector<double> runs) { return BenchSupport::percentile(std::move(runs), 50); }

void BM_RefreshAdoptedPlan(benchmark::State &state) {
    K5DirectorPlan plan;
    plan.projectID = QUuid::createUuid();
    plan.brief = u"一句话创意"_s;
    plan.applied = true;
    QList<K5DirectorPlan::ShotState> shots;
    for (int i = 0; i < 200; ++i) {
        K5DirectorPlan::Row row;
        row.title = u"镜头 %1"_s.arg(i);
        row.prompt = u"清晨的街道，第 %1 个镜头，主体缓慢走过，镜头跟随。"_s.arg(i);
        row.seconds = 3;
        row.expectedDraft = QString(64, u'a');
        plan.shots.append(row);
        shots.append({row.id, row.title + u"改"_s, row.prompt + u"改"_s, 4.0, QString(64, u'b')});
    }
    std::vector<double> runs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        K5DirectorPlan fresh = plan.refreshed(shots);
        benchmark::DoNotOptimize(fresh);
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    state.counters["refresh_ms"] = medianMs(runs);
    state.counters["rows"] = 200;
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_RefreshAdoptedPlan)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SplitScript(benchmark::State &state) {
    QStringList paragraphs;
    for (int i = 0; i < 1000; ++i)
        paragraphs.append(
            u"第 %1 段：清晨的街道上，主体缓慢走过，镜头跟随。\n第二行写声音：鸟鸣与车声。"_s.arg(
                i));
    const QString brief = paragraphs.join(u"\n\n"_s);
    const QUuid project = QUuid::createUuid();
    const K5Result<K5DirectorPlan> first = K5DirectorCommands::splitLocally(brief, project, {});
    if (!first.ok()) {
        state.SkipWithError("the split failed");
        return;
    }
    const K5DirectorPlan current = first.value();
    std::vector<double> runs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        K5Result<K5DirectorPlan> again = K5DirectorCommands::splitLocally(brief, project, current);
        benchmark::DoNotOptimize(again);
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    state.counters["split_ms"] = medianMs(runs);
    state.counters["paragraphs"] = 1000;
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_SplitScript)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
