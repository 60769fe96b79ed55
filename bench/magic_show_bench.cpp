// A Magic show's costs on a real editor model over a fixed window: one frame (the project at
// that moment, the marks, the frame handed to the window) with 200 tasks on 2,000 clips (goal
// 3 ms), the schedule of 500 tasks (goal 5 ms), begin (goal 16 ms), and how long plans of 7,
// 50 and 200 tasks play on the wall clock. LUMO_BENCH_QUICK=1 runs a tenth of each size.
#include "editor/EditorModel.h"
#include "magic/MagicShow.h"
#include "magic/ShowGeometry.h"
#include "magic/ShowRun.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }
int scaled(int n) { return quick() ? std::max(7, n / 10) : n; }

struct BenchWindow : ShowGeometry {
    QRectF timeline{0, 500, 1160, 400};
    bool showsTimeline(const EditorModel &) const override { return true; }
    bool windowSeen() const override { return true; }
    QSizeF windowSize() const override { return {1480, 900}; }
    bool reducedMotion() const override { return false; }
    std::optional<QRectF> anchor(const QString &) const override { return std::nullopt; }
    QRectF timelineArea() const override { return timeline; }
    double timeX(double t) const override { return 176 + t * 20; }
    std::optional<QRectF> clipRect(const Clip &clip, const Project &project) const override {
        for (qsizetype i = 0; i < project.videoTracks.size(); ++i)
            if (project.videoTracks[i].id == clip.trackID)
                return QRectF(timeX(clip.start), 530 + 63 * double(i), clip.duration * 20, 62);
        return std::nullopt;
    }
};

// A model holding `clips` clips of 2 s on two video tracks and a plan of `tasks` edits spread
// over them: gains, fades, trims, moves and grades, each waiting for the one three before.
struct ShowBenchWorld {
    QTemporaryDir dir;
    ManualMainLoop loop;
    BenchWindow window;
    std::unique_ptr<EditorModel> model;
    MagicPlan plan;

    ShowBenchWorld(int clips, int tasks) {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        Project p = model->project();
        QList<QUuid> ids;
        for (int i = 0; i < clips; ++i) {
            p.clips.append(Clip(p.videoTracks[i % 2].id, ClipKind::solid, (i / 2) * 2.0, 2.0));
            ids.append(p.clips.back().id);
        }
        model->setProject(p);
        plan.base = p;
        for (int k = 0; k < tasks; ++k) {
            const int at = int(qint64(k) * clips / std::max(tasks, 1));
            const QUuid id = ids[at];
            const double start = (at / 2) * 2.0;
            QList<int> after;
            if (k >= 3)
                after.append(k - 3);
            switch (k % 5) {
            case 0:
                plan.tasks.append(MagicTask(MagicEdit::gain(id, 0, -6), after));
                break;
            case 1:
                plan.tasks.append(MagicTask(MagicEdit::fadeIn(id, 0.5), after));
                break;
            case 2:
                plan.tasks.append(
                    MagicTask(MagicEdit::trimTail({id}, start + 2, start + 1.5), after));
                break;
            case 3:
                plan.tasks.append(
                    MagicTask(MagicEdit::grade(id, MagicGradeKey::exposure, 0.5), after));
                break;
            default:
                plan.tasks.append(MagicTask(MagicEdit::fadeOut(id, 0.5), after));
                break;
            }
        }
        MagicShow::setGeometry(&window);
    }
    ~ShowBenchWorld() {
        if (MagicShow::current())
            MagicShow::current()->stop();
        MagicShow::setGeometry(nullptr);
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_ShowFrame(benchmark::State &state) {
    ShowBenchWorld world(scaled(2000), scaled(200));
    ShowRun *show = nullptr;
    double total = 0;
    qint64 frames = 0;
    for (auto _ : state) {
        if (!show || show->isDone()) {
            state.PauseTiming();
            show = MagicShow::start(*world.model, world.plan);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        world.loop.advance(1.0 / 60); // one display frame: project, marks and the window's frame
        total += millisecondsSince(start);
        ++frames;
    }
    state.counters["frame_ms"] = total / double(std::max<qint64>(frames, 1));
}
BENCHMARK(BM_ShowFrame)->Unit(benchmark::kMillisecond);

void BM_ShowSchedule(benchmark::State &state) {
    ShowBenchWorld world(scaled(2000), scaled(500));
    auto show = std::make_shared<ShowRun>(*world.model, world.plan, world.window);
    ShowSchedule::Input input;
    input.plan = &world.plan;
    input.spawn = QPointF(1340, 26);
    input.inspectorArea = show->inspectorArea();
    input.actionPoints = [&show](const MagicEdit &edit, const ShowScript &sofar) {
        return show->actionPoints(edit, sofar);
    };
    double total = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ShowSchedule::make(input));
        total += millisecondsSince(start);
        ++runs;
    }
    state.counters["schedule_ms"] = total / double(std::max<qint64>(runs, 1));
    // The share of it spent applying every edit once (the final project), for comparison.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        benchmark::DoNotOptimize(world.plan.outcome());
    state.counters["outcome_ms"] = millisecondsSince(start) / 10;
}
BENCHMARK(BM_ShowSchedule)->Unit(benchmark::kMillisecond);

void BM_ShowBegin(benchmark::State &state) {
    ShowBenchWorld world(scaled(2000), scaled(200));
    double total = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ShowRun *show = MagicShow::start(*world.model, world.plan);
        total += millisecondsSince(start);
        ++runs;
        state.PauseTiming();
        show->stop();
        state.ResumeTiming();
    }
    state.counters["begin_ms"] = total / double(std::max<qint64>(runs, 1));
}
BENCHMARK(BM_ShowBegin)->Unit(benchmark::kMillisecond);

// Wall seconds from begin to the end of a show of `tasks` tasks (clocked, not timed).
void BM_ShowWallDuration(benchmark::State &state) {
    const int tasks = int(state.range(0));
    ShowBenchWorld world(std::max(2 * tasks, 20), tasks);
    double wall = 0;
    for (auto _ : state) {
        ShowRun *show = MagicShow::start(*world.model, world.plan);
        const ShowScript &s = show->script();
        wall = s.showEnd <= s.quickEnd ? s.showEnd : s.quickEnd + (s.showEnd - s.quickEnd) * s.pace;
        show->stop();
    }
    state.counters["wall_s"] = wall;
}
BENCHMARK(BM_ShowWallDuration)->Arg(7)->Arg(50)->Arg(200)->Iterations(1);

} // namespace
