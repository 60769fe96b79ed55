// A Magic show's frame: the plan's base with every started task applied at its own progress,
// as the show rebuilds it on every display frame. Choreographer plans of 50, 100 and 200 shots
// over a project whose other tracks hold 2,000 clips; the frames of a whole show at 60 fps, in
// order, with the finished leading tasks kept between frames. Goal: at most 2 ms a frame at 200
// shots on 2 cores (run under `taskset -c 0,1`).
#include "magic/Choreographer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int otherClips = 2000;

// Two video and three audio tracks for the show, four video and two audio tracks of other
// clips: 2,000 of them, end to end.
Project benchProject() {
    Project p;
    p.addTrack(TrackKind::audio);
    QList<QUuid> others;
    for (int i = 0; i < 4; ++i)
        others.append(p.addTrack(TrackKind::video));
    for (int i = 0; i < 2; ++i)
        others.append(p.addTrack(TrackKind::audio));
    for (int i = 0; i < 20; ++i) {
        MediaAsset a;
        a.name = QStringLiteral("take %1").arg(i);
        a.duration = 30;
        a.hasAudio = true;
        p.assets.append(a);
    }
    for (int i = 0; i < otherClips; ++i) {
        const QUuid track = others[i % others.size()];
        const bool sound = i % others.size() >= 4;
        Clip c(track, sound ? ClipKind::audio : ClipKind::video, double(i / others.size()) * 2, 2);
        c.assetID = p.assets[i % 20].id;
        p.clips.append(c);
    }
    return p;
}

EditDecision benchDecision(const Project &p, int shots) {
    EditDecision d;
    for (int i = 0; i < shots; ++i) {
        EditDecision::Shot s;
        s.asset = p.assets[i % p.assets.size()];
        if (i % 7 == 3)
            s.asset.hasAudio = false;
        s.source = 1 + (i % 5);
        s.duration = 1.2 + 0.1 * (i % 4);
        s.exposure = i % 3 == 0 ? 0.3 : 0;
        s.gainDB = -16;
        s.dissolve = i > 0 && i % 4 == 0;
        d.shots.append(s);
    }
    double total = 0;
    for (const EditDecision::Shot &s : d.shots)
        total += s.duration;
    d.music = EditDecision::Music{p.assets[0], 0, total + 1, 1.6};
    d.title = QStringLiteral("Summer in the hills");
    d.look = QStringLiteral("Warm film");
    return d;
}

// When each task starts and how long it runs: after the tasks it waits for, plus its delay.
struct BenchSchedule {
    std::vector<double> start, length;
    double end = 0;
};

BenchSchedule benchSchedule(const MagicPlan &plan) {
    BenchSchedule s;
    for (const MagicTask &t : plan.tasks) {
        double ready = 0;
        for (int a : t.after)
            ready = std::max(ready, s.start[a] + s.length[a]);
        s.start.push_back(ready + t.delay);
        s.length.push_back(t.edit.baseDuration());
        s.end = std::max(s.end, s.start.back() + s.length.back());
    }
    return s;
}

void BM_ShowFrame(benchmark::State &state) {
    const Project project = benchProject();
    std::optional<MagicPlan> plan =
        Choreographer::plan(project, benchDecision(project, int(state.range(0))));
    if (!plan) {
        state.SkipWithError("no plan");
        return;
    }
    plan->base.clips = project.clips; // the choreographer empties them; the show's tracks are free
    const BenchSchedule schedule = benchSchedule(*plan);
    const int frames = int(schedule.end * 60) + 1;

    double worst = 0;
    double total = 0;
    std::int64_t count = 0;
    QList<std::optional<double>> progress(plan->tasks.size());
    for (auto _ : state) {
        MagicPlanFrames show(*plan);
        for (int f = 0; f < frames; ++f) {
            const double now = f / 60.0;
            for (qsizetype i = 0; i < progress.size(); ++i)
                progress[i] =
                    now >= schedule.start[i]
                        ? std::optional<double>((now - schedule.start[i]) / schedule.length[i])
                        : std::nullopt;
            const auto began = std::chrono::steady_clock::now();
            Project shown = show.at(progress);
            benchmark::DoNotOptimize(shown);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                    .count();
            worst = std::max(worst, ms);
            total += ms;
            ++count;
        }
    }
    // Played through, the show ends on the plan's outcome.
    MagicPlanFrames played(*plan);
    for (int f = 0; f <= frames; ++f) {
        for (qsizetype i = 0; i < progress.size(); ++i)
            progress[i] =
                f / 60.0 >= schedule.start[i]
                    ? std::optional<double>((f / 60.0 - schedule.start[i]) / schedule.length[i])
                    : std::nullopt;
        played.at(progress);
    }
    if (!(played.at(QList<std::optional<double>>(plan->tasks.size(), 1.0)) == plan->outcome()))
        state.SkipWithError("the show's last frame differs from the plan's outcome");
    state.counters["tasks"] = double(plan->tasks.size());
    state.counters["frames"] = frames;
    state.counters["ms_per_frame"] = total / double(count);
    state.counters["worst_ms"] = worst;
}

} // namespace

BENCHMARK(BM_ShowFrame)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
