// Storing a director plan from the open tab: the read of the document, the checks, the write
// and the publish, as the main thread waits for them. A plan of 30 rows on 2,000 clips:
// stored as a draft (goal store_ms <= 150) and adopted into its 30 shots (reported).
#include "editor/EditorModel.h"
#include "model/K5DirectorPlanProject.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {

struct PlanBenchTab {
    QTemporaryDir dir;
    ManualMainLoop loop;
    std::unique_ptr<EditorModel> model;
    QString path;

    PlanBenchTab() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        model->setNeedsRestore(false);
        model->setProject(BenchSupport::linkedPairsProject(1000));
        path = dir.filePath(u"Plan.wick"_s);
        model->save(path);
    }
    ~PlanBenchTab() {
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

// 30 new rows of a storyboard for `project`.
K5DirectorPlan thirtyRows(const QUuid &project) {
    K5DirectorPlan plan;
    plan.projectID = project;
    plan.brief = u"港口晨雾，渔船起航。"_s.repeated(30);
    plan.writer = u"本地按段落拆分"_s;
    for (int r = 0; r < 30; ++r) {
        K5DirectorPlan::Row row;
        row.title = u"镜头 %1"_s.arg(r + 1);
        row.prompt = u"港口晨雾，渔船起航，镜头缓慢推近。"_s.repeated(6);
        row.seconds = 4;
        plan.shots.append(row);
    }
    return plan;
}

void BM_StoreDirectorPlan(benchmark::State &state) {
    const bool adopt = state.range(0) != 0;
    PlanBenchTab b;
    const QUuid project = *b.model->project().k5ProjectID;
    K5Problem why;
    // The plan is stored once first, so the rows name shots of the current plan from then on.
    std::optional<K5DirectorPlan> current =
        b.model->applyDirectorPlan(thirtyRows(project), std::nullopt, b.path, adopt, &why);
    if (!current) {
        state.SkipWithError(qPrintable(why.errorDescription));
        return;
    }
    std::vector<double> waits;
    int n = 0;
    for (auto _ : state) {
        K5DirectorPlan next = *current;
        ++n;
        for (K5DirectorPlan::Row &row : next.shots)
            row.prompt = u"第 %1 稿："_s.arg(n) + row.prompt.right(60);
        const auto start = std::chrono::steady_clock::now();
        current = b.model->applyDirectorPlan(next, current->id, b.path, adopt, &why);
        waits.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (!current) {
            state.SkipWithError(qPrintable(why.errorDescription));
            return;
        }
    }
    state.counters["clips"] = double(b.model->project().clips.size());
    state.counters["rows"] = double(current->shots.size());
    state.counters["store_ms"] = BenchSupport::percentile(waits, 50);
    state.counters["store_p95_ms"] = BenchSupport::percentile(waits, 95);
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_StoreDirectorPlan)
    ->ArgName("adopt")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
