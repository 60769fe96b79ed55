// The local planners on a large library and a long timeline: the best cut over 200 analysed
// items (with and without a song), the improver over a 2,000-clip edit (a plain improvement
// and a 40-second cut with music and sound effects), and the window searches of one shot on a
// 10-hour item. Goals: 100 ms for a plan, 1 ms for a window search. LUMO_BENCH_QUICK=1 runs a
// tenth of each size and a one-hour item.
#include "magic/AutoPlanner.h"
#include "magic/DraftPlan.h"
#include "magic/LocalImprover.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// True when the quick variable is set at all, whatever its value.
bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Values drawn uniformly: luma from 0.1 to 0.9, sharpness up to 400, motion up to 0.08 and colour
// up to 1. One sample in five, on average, counts one face.
ClipAnalysis::Sample plannerBenchSample(std::mt19937 &random, double time) {
    std::uniform_real_distribution<double> unit(0, 1);
    ClipAnalysis::Sample s;
    s.time = time;
    s.luma = 0.1 + 0.8 * unit(random);
    s.sharpness = 400 * unit(random);
    s.motion = 0.08 * unit(random);
    s.color = unit(random);
    s.faces = unit(random) < 0.2 ? 1 : 0;
    return s;
}

// 60 samples spread over the item, as the clip analysis takes them.
ClipAnalysis plannerBenchAnalysis(std::mt19937 &random, double duration, int samples = 60) {
    ClipAnalysis a;
    a.duration = duration;
    const double step = duration / samples;
    for (int i = 0; i < samples; ++i)
        a.samples.append(plannerBenchSample(random, step / 2 + i * step));
    return a;
}

MusicAnalysis plannerBenchSong(double duration) {
    MusicAnalysis m;
    m.duration = duration;
    m.bpm = 120;
    m.barPhase = 1;
    // One beat every 0.5 s (120 bpm), 480 beats for 240 s. Energy runs through (i * 7919) % 100:
    // beat 1 gets 0.19 and beat 2 gets 0.38.
    for (int i = 0; 0.5 * i < duration; ++i) {
        m.beats.append(0.5 * i);
        m.energy.append(float((i * 7919) % 100) / 100.f);
    }
    return m;
}

struct PlannerBenchLibrary {
    Project project;
    QList<AutoPlanner::Footage> footage;
    LocalImprover::Analyses analyses;
    AutoPlanner::Song song;

    // Every tenth file (index 9, 19 and so on) is a 5 s image, and the others are video of 8 to 58
    // s. Even-indexed files have audio, so no image does. Each file's analysis goes both into the
    // footage list and into the map keyed by asset id.
    PlannerBenchLibrary(int assets, int clips) {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < assets; ++i) {
            MediaAsset a;
            a.name = QStringLiteral("Take %1.mov").arg(i);
            a.path = QStringLiteral("/lib/") + a.name;
            a.kind = i % 10 == 9 ? MediaKind::image : MediaKind::video;
            a.duration = a.kind == MediaKind::image ? 5 : 8 + 50 * unit(random);
            a.hasAudio = i % 2 == 0;
            project.assets.append(a);
            const ClipAnalysis analysis = plannerBenchAnalysis(random, a.duration);
            footage.append({a, analysis});
            analyses.insert(a.id, analysis);
        }
        // Sound effects and the song are appended after the footage, at indexes the clip loop
        // never reaches.
        for (const char *name : {"whoosh.wav", "impact.wav", "door.wav"}) {
            MediaAsset e;
            e.name = QString::fromLatin1(name);
            e.kind = MediaKind::audio;
            e.duration = 1;
            project.assets.append(e);
        }
        song.asset.name = QStringLiteral("Song.wav");
        song.asset.kind = MediaKind::audio;
        song.asset.duration = 240;
        song.analysis = plannerBenchSong(240);
        project.assets.append(song.asset);

        double t = 0;
        for (int i = 0; i < clips; ++i) {
            // (i * 37) % assets stays below the footage count, so clips draw only footage; clip 3
            // of 200 files uses file 111.
            const MediaAsset &a = project.assets[(i * 37) % assets];
            // Clips last 2 to 6 s, capped at the file's length, so a clip of a 5 s image never
            // runs past its end.
            const double length = std::min(2 + 4 * unit(random), a.duration);
            Clip c(project.videoTracks[0].id,
                   a.kind == MediaKind::image ? ClipKind::image : ClipKind::video, t, length);
            c.assetID = a.id;
            // The start is chosen so that the clip ends inside its source.
            c.sourceStart = std::max(0.0, (a.duration - length) * unit(random));
            if (a.hasAudio && a.kind == MediaKind::video) {
                c.linkID = QUuid::createUuid();
                Clip sound = c;
                sound.id = QUuid::createUuid();
                sound.trackID = project.audioTracks[0].id;
                sound.kind = ClipKind::audio;
                project.clips.append(sound);
            }
            project.clips.append(c);
            // Clips follow one another with no gap on the first video track.
            t += length;
        }
    }
};

const PlannerBenchLibrary &plannerBenchLibrary() {
    // 200 files and 2,000 picture clips, plus linked sounds, or 20 and 200 in the quick run.
    static const PlannerBenchLibrary library(quick() ? 20 : 200, quick() ? 200 : 2000);
    return library;
}

// Argument 0 plans without a song and 1 with one.
void BM_AutoPlan(benchmark::State &state) {
    const auto &lib = plannerBenchLibrary();
    const std::optional<AutoPlanner::Song> song =
        state.range(0) ? std::optional(lib.song) : std::nullopt;
    for (auto _ : state)
        benchmark::DoNotOptimize(AutoPlanner::plan(lib.footage, song, LocalRecipe::empty()));
    state.SetLabel(QStringLiteral("%1 items%2")
                       .arg(lib.footage.size())
                       .arg(state.range(0) ? " with a song" : "")
                       .toStdString());
}
BENCHMARK(BM_AutoPlan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Improve(benchmark::State &state) {
    const auto &lib = plannerBenchLibrary();
    LocalRecipe recipe;
    std::optional<MediaAsset> musicAsset;
    std::optional<MusicAnalysis> music;
    // Argument 1 asks for 40 s with music added and sound effects, and gives the song and its
    // analysis.
    if (state.range(0)) {
        recipe.seconds = 40;
        recipe.music = LocalRecipe::Music::add;
        recipe.soundEffects = true;
        musicAsset = lib.song.asset;
        music = lib.song.analysis;
    }
    qsizetype tasks = 0;
    for (auto _ : state) {
        const auto outcome =
            LocalImprover::improve(lib.project, lib.analyses, music, recipe, musicAsset);
        // Keeps the last iteration's task count for the label, 0 when the improver returns
        // nothing.
        tasks = outcome ? outcome->plan.tasks.size() : 0;
        benchmark::DoNotOptimize(outcome);
    }
    state.SetLabel(QStringLiteral("%1 clips, %2 tasks%3")
                       .arg(lib.project.clips.size())
                       .arg(tasks)
                       .arg(state.range(0) ? ", 40 s with music and effects" : "")
                       .toStdString());
}
BENCHMARK(BM_Improve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The share of the plain improvement spent making its plan from the edit list (the plan
// builder every local route shares). The improver's goal counts it: the plan is its answer.
void BM_ImprovePlanBuilder(benchmark::State &state) {
    const auto &lib = plannerBenchLibrary();
    // The plain improvement runs once outside timing to get its edit list. If it returns nothing,
    // the list stays empty and the builder is timed on no edits.
    const auto outcome = LocalImprover::improve(lib.project, lib.analyses, {}, LocalRecipe());
    QList<MagicEdit> edits;
    if (outcome)
        for (const MagicTask &task : outcome->plan.tasks)
            edits.append(task.edit);
    for (auto _ : state)
        benchmark::DoNotOptimize(DraftPlan::plan(lib.project, edits));
    state.SetLabel(QStringLiteral("%1 edits").arg(edits.size()).toStdString());
}
BENCHMARK(BM_ImprovePlanBuilder)->Unit(benchmark::kMillisecond);

// One shot's window searches on a long item: the best-cut window, the improver's best start
// over the whole item and the five best moments, with 60 samples (as analysed) or one a second.
struct PlannerBenchLongItem {
    MediaAsset asset;
    ClipAnalysis sparse, dense;
    SampleScorer scorer;

    // The item lasts 36,000 s, or 3,600 in the quick run. The sparse analysis has 60 samples, one
    // every 600 s, and the dense one has one a second. The scorer comes from the dense samples and
    // serves both, so the two variants differ only in sample count.
    PlannerBenchLongItem() {
        std::mt19937 random(5);
        asset.kind = MediaKind::video;
        asset.duration = quick() ? 3600 : 36000;
        sparse = plannerBenchAnalysis(random, asset.duration);
        dense = plannerBenchAnalysis(random, asset.duration, int(asset.duration));
        scorer = AutoPlanner::scorer(dense.samples);
    }
};

const PlannerBenchLongItem &plannerBenchLongItem() {
    static const PlannerBenchLongItem item;
    return item;
}

void BM_WindowSearchLongItem(benchmark::State &state) {
    const auto &item = plannerBenchLongItem();
    // Argument 0 searches the sparse samples and 1 the dense ones.
    const ClipAnalysis &analysis = state.range(0) ? item.dense : item.sparse;
    const AutoPlanner::Source source = AutoPlanner::makeSource(item.asset, analysis, item.scorer);
    for (auto _ : state)
        benchmark::DoNotOptimize(AutoPlanner::bestWindow(source, LocalRecipe(), 2.48, 0.3));
    state.SetLabel(QStringLiteral("%1 h, %2 samples")
                       .arg(item.asset.duration / 3600)
                       .arg(analysis.samples.size())
                       .toStdString());
}
BENCHMARK(BM_WindowSearchLongItem)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BestStartLongShot(benchmark::State &state) {
    const auto &item = plannerBenchLongItem();
    LocalImprover::Analyses analyses{{item.asset.id, item.dense}};
    // The shot sits on a new track id of its own and spans the whole item from 0, so the search
    // covers every sample.
    Clip shot(QUuid::createUuid(), ClipKind::video, 0, item.asset.duration);
    shot.assetID = item.asset.id;
    const LocalImprover::ShotScorer scorer{item.scorer};
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalImprover::bestStart(shot, analyses, scorer, 3));
}
BENCHMARK(BM_BestStartLongShot)->Unit(benchmark::kMicrosecond);

void BM_BestMomentsLongItem(benchmark::State &state) {
    const auto &item = plannerBenchLongItem();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            AutoPlanner::bestMoments(item.dense, 5, item.scorer, item.asset.duration, 2));
}
BENCHMARK(BM_BestMomentsLongItem)->Unit(benchmark::kMicrosecond);

} // namespace
