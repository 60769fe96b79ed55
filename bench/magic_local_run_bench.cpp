// The local run's dispatch at 2,000 clips: the request offered to the direct commands in order,
// then read, corrected and its media gathered, as a request that no command takes goes.
#include "magic/LocalBrain.h"
#include "magic/LocalMagic.h"
#include "magic/LocalOutcome.h"
#include "magic/LocalRun.h"
#include "magic/MagicMention.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// clips / 2 files of 12 s with audio. Clip i starts at 2i s and uses file i % (clips / 2), so with
// 2,000 clips each of the 1,000 files appears twice.
Project localRunProject(int clips) {
    Project p;
    for (int i = 0; i < clips / 2; ++i) {
        MediaAsset a;
        a.name = u"shot-%1.mp4"_s.arg(i);
        a.path = u"/media/"_s + a.name;
        a.kind = MediaKind::video;
        a.duration = 12;
        a.hasAudio = true;
        p.assets.append(a);
    }
    for (int i = 0; i < clips; ++i) {
        Clip c(p.videoTracks[0].id, ClipKind::video, i * 2.0, 2.0);
        c.assetID = p.assets[i % p.assets.size()].id;
        p.clips.append(c);
    }
    return p;
}

void BM_DispatchChain(benchmark::State &state) {
    // The argument is the clip count, 2,000, or 200 in the quick run.
    const Project project = localRunProject(int(state.range(0)));
    const QString words = u"make it a 30 second vertical cut with calm music"_s;
    // The asset list is made once, outside the timed loop, and shared by every reading.
    const QList<MediaAsset> media = LocalCommand::assetList(project);
    for (auto _ : state) {
        // The route is kept but does not stop the chain, so each iteration pays for routing,
        // reading, correcting and gathering, as a request that no command takes.
        const LocalMagic::Route route = LocalMagic::route(words, project);
        const LocalBrain::Reading reading = LocalBrain::read(words, media, {}, {}, true, false);
        // When the reading gives no recipe, an empty one stands in so that correcting and
        // gathering still run.
        LocalRecipe recipe = reading.recipe.value_or(LocalRecipe::empty());
        LocalMagic::correct(recipe, words);
        const LocalRun::Media gathered = LocalRun::gather(project, {}, recipe);
        benchmark::DoNotOptimize(route);
        benchmark::DoNotOptimize(gathered.candidates.size());
    }
}

// The routing alone, for a request each direct command takes, so no command's reader scans the
// clips more than once.
void BM_RouteEachCommand(benchmark::State &state) {
    const Project project = localRunProject(int(state.range(0)));
    // Eight requests. The last one is the same request the dispatch chain uses.
    const QStringList requests = {u"cut out the dead space"_s,
                                  u"zoom in on the second clip"_s,
                                  u"add another clip at the end with a title \"Hi\""_s,
                                  u"add captions"_s,
                                  u"add another clip at the end"_s,
                                  u"put a title that says \"Hello\""_s,
                                  u"make a slow-mo moment"_s,
                                  u"make it a 30 second vertical cut with calm music"_s};
    for (auto _ : state)
        for (const QString &words : requests)
            benchmark::DoNotOptimize(LocalMagic::route(words, project));
}

// What a typed request costs before it is routed: markers, mentions and labels spelled out.
void BM_MentionPrelude(benchmark::State &state) {
    const Project project = localRunProject(int(state.range(0)));
    const QString typed = u"make it a 30 second vertical cut with calm music"_s;
    for (auto _ : state) {
        // Markers are turned into times first, and mentions are then found in that text. All
        // labels are rebuilt each iteration, as for a newly typed request.
        const QString text = MagicMention::markersAsTimes(typed, project);
        const auto folders = MagicMention::folderLabels(project);
        const QList<MediaAsset> media = LocalCommand::assetList(project);
        const auto mentions = MagicMention::find(text, media, {}, {}, folders);
        const QString words =
            MagicMention::spelledOut(text, media, MagicMention::clipLabels(project), {}, folders);
        benchmark::DoNotOptimize(mentions.size());
        benchmark::DoNotOptimize(words);
    }
}

} // namespace

// std::getenv returns non-null whenever the quick variable is set, whatever its value, which picks
// the 200-clip size.
BENCHMARK(BM_MentionPrelude)
    ->Arg(std::getenv("LUMO_BENCH_QUICK") ? 200 : 2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteEachCommand)
    ->Arg(std::getenv("LUMO_BENCH_QUICK") ? 200 : 2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DispatchChain)
    ->Arg(std::getenv("LUMO_BENCH_QUICK") ? 200 : 2000)
    ->Unit(benchmark::kMillisecond);
