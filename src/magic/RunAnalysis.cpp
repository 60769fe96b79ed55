/*
 * Queues one item per file and keeps at most three running through the given analyser. Each answer
 * is gathered into a Collect shared by the run's callbacks. When nothing is queued or running, the
 * output is built once and `then` is called. poolAnalyser supplies the real analyser: a
 * three-thread pool whose answers are posted back through the main loop.
 */
#include "magic/RunAnalysis.h"

#include "editor/MagicState.h"
#include "magic/MagicSummary.h"
#include "media/MediaAnalyzer.h"
#include "platform/MainLoop.h"

#include <QHash>
#include <QThreadPool>

#include <memory>

namespace RunAnalysis {

namespace {

// Created on first use and never deleted; a pool of its own, separate from the work pool.
QThreadPool &analysisPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(3);
        return p;
    }();
    return *pool;
}

// One run's state, held jointly by its pending callbacks so it lives until the last answer;
// running counts files started but not yet answered.
struct Collect {
    QList<Item> work;
    QHash<QUuid, ClipAnalysis> analyses;
    std::optional<MusicAnalysis> music;
    int done = 0;
    int total = 0;
    int running = 0;
    bool finished = false;
    QList<MediaAsset> candidates;
    std::optional<MediaAsset> musicAsset;
    quint64 generation = 0;
    MagicState *state = nullptr;
    Analyser analyser;
    std::function<void(Output)> then;
};

void startNext(const std::shared_ptr<Collect> &c);

// A file with no result still counts as done, so the run can end, but it is left out of the
// output.
void arrived(const std::shared_ptr<Collect> &c, const Item &item, Result result) {
    --c->running;
    if (item.music) {
        if (result.music)
            c->music = std::move(result.music);
    } else if (result.clip) {
        c->analyses.insert(item.asset, std::move(*result.clip));
    }
    ++c->done;
    MagicSummary::analysisProgress(c->done, c->total, c->generation, *c->state);
    startNext(c);
}

void startNext(const std::shared_ptr<Collect> &c) {
    // An analyser that answers inside the call re-enters here through arrived, so the inner call
    // may finish the run before this loop ends.
    while (c->running < 3 && !c->work.isEmpty()) {
        const Item item = c->work.takeFirst();
        ++c->running;
        c->analyser(item, [c, item](Result r) { arrived(c, item, std::move(r)); });
    }
    // finished ensures the output is built only once, even when the outer call of a re-entrant run
    // reaches this point after the inner call has finished.
    if (c->running > 0 || !c->work.isEmpty() || c->finished)
        return;
    c->finished = true;
    Output out;
    // Built in candidate order, not arrival order.
    for (const MediaAsset &a : std::as_const(c->candidates))
        if (const auto it = c->analyses.constFind(a.id); it != c->analyses.cend())
            out.clips.append({a, *it});
    if (c->musicAsset && c->music)
        out.music = AutoPlanner::Song{*c->musicAsset, *c->music};
    // then is moved out and cleared before it runs, so it cannot run twice.
    auto then = std::move(c->then);
    c->then = nullptr;
    then(std::move(out));
}

} // namespace

Analyser poolAnalyser(MainLoop &loop) {
    // loop is captured by reference and must outlive every analysis started; posting the result
    // makes done run on the main thread.
    return [&loop](const Item &item, std::function<void(Result)> done) {
        analysisPool().start([&loop, item, done = std::move(done)] {
            Result r;
            if (item.music)
                r.music = MediaAnalyzer::music(item.path);
            else
                r.clip = MediaAnalyzer::clip(item.path, item.kind);
            loop.post([done, r = std::move(r)]() mutable { done(std::move(r)); });
        });
    };
}

void analyze(const QList<MediaAsset> &candidates, const std::optional<MediaAsset> &music,
             quint64 generation, MagicState &state, const Analyser &analyser,
             std::function<void(Output)> then) {
    auto c = std::make_shared<Collect>();
    c->candidates = candidates;
    c->musicAsset = music;
    c->generation = generation;
    c->state = &state;
    c->analyser = analyser;
    c->then = std::move(then);
    // Music counts toward the total: five candidates plus music report progress out of 6.
    c->total = int(candidates.size()) + (music ? 1 : 0);
    // The music is queued first, so it starts before any candidate.
    if (music)
        c->work.append({music->id, music->playbackURL().toLocalFile(), music->kind, true});
    for (const MediaAsset &a : candidates)
        c->work.append({a.id, a.playbackURL().toLocalFile(), a.kind, false});
    MagicSummary::analysisProgress(0, c->total, generation, state);
    startNext(c);
}

} // namespace RunAnalysis
