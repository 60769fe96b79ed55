/*
 * Keeps all process-wide Magic show state in one lazily built static: the registered geometry, the
 * hooks, the single current ShowRun and a first-in-first-out queue of waiting callers. start()
 * makes a ShowRun current only when none runs and the geometry shows the model's timeline, and
 * release() clears it again. whenFree() queues callbacks, and wake() runs them in order while no
 * show runs and MagicState is not busy. wake() is called on each enqueue and on every
 * MagicState::changed signal. perform() and play() either start a show or apply the edits at once
 * in a single commitEdit.
 */
#include "magic/MagicShow.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/MagicThinking.h"
#include "magic/ShowGeometry.h"
#include "magic/ShowRun.h"

#include <algorithm>
#include <deque>

using namespace Qt::StringLiterals;

namespace {

// One queued caller. The QPointers let a deleted model or client be noticed while the call waits:
// a gone model answers through `closed`, and a gone client (when waited on) drops the entry with
// no answer.
struct ShowWaiter {
    QPointer<EditorModel> model;
    std::function<void()> go;
    std::function<void(const QString &)> closed;
    QPointer<QObject> client;
    bool waitsForClient = false;
};

struct ShowStatics {
    quint64 generation = 0;
    ShowGeometry *geometry = nullptr;
    std::function<void()> stopHook;
    // Owns the show on screen; current() hands out the raw pointer and release() drops ownership.
    std::shared_ptr<ShowRun> current;
    MagicShow::ParkHook park;
    MagicShow::TakeHook take;
    std::function<bool()> thinkingShown;
    std::deque<ShowWaiter> waiters;
    // Set while wake() drains the queue, so a nested wake() from a callback returns at once
    // instead of draining a second time.
    bool waking = false;
    // Keeps watchState() to one connection to MagicState::changed, however many waits are queued.
    bool stateWatched = false;
};

ShowStatics &showStatics() {
    static ShowStatics s;
    return s;
}

const QString closedSentence = u"The project was closed."_s;

void watchState() {
    ShowStatics &s = showStatics();
    if (s.stateWatched)
        return;
    s.stateWatched = true;
    QObject::connect(&MagicState::shared(), &MagicState::changed, [] { MagicShow::wake(); });
}

// Waiters whose model went answer now; those whose client went are dropped.
void dropGoneWaiters() {
    ShowStatics &s = showStatics();
    // Answers are gathered first and called only after the loop, so a callback that queues or
    // wakes cannot disturb the deque being walked.
    std::vector<std::function<void(const QString &)>> answers;
    for (auto it = s.waiters.begin(); it != s.waiters.end();) {
        // The client test comes first: a wait whose client and model are both gone is dropped
        // silently rather than answered.
        if (it->waitsForClient && !it->client) {
            it = s.waiters.erase(it);
        } else if (!it->model) {
            answers.push_back(std::move(it->closed));
            it = s.waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &answer : answers)
        if (answer)
            answer(closedSentence);
}

} // namespace

bool MagicShow::isRunning() { return current() != nullptr; }

bool MagicShow::showsWork() {
    // Reduced motion is only consulted when a geometry is registered; without one the stored flag
    // alone decides.
    const ShowGeometry *g = showStatics().geometry;
    if (g && g->reducedMotion())
        return false;
    return EditorModel::storedFlag(u"magicShowWork"_s);
}

quint64 MagicShow::generation() { return showStatics().generation; }

ShowRun *MagicShow::current() { return showStatics().current.get(); }

ShowRun *MagicShow::start(EditorModel &model, MagicPlan plan, std::optional<QPointF> click,
                          std::optional<Performer> performer, std::function<void()> onFinish) {
    ShowStatics &s = showStatics();
    // Null means nothing started: a show already runs, no geometry is registered, or that geometry
    // does not show this model's timeline.
    if (s.current || !s.geometry || !s.geometry->showsTimeline(model))
        return nullptr;
    auto show =
        std::make_shared<ShowRun>(model, std::move(plan), *s.geometry, click, std::move(performer));
    show->setOnFinish(std::move(onFinish));
    // Made current before begin(), so isRunning() is already true for anything begin() sets off.
    s.current = show;
    show->begin();
    return show.get();
}

void MagicShow::release(const ShowRun *show) {
    ShowStatics &s = showStatics();
    // Only the current show clears the slot; a release from any other run leaves a newer show in
    // place.
    if (s.current.get() == show)
        s.current.reset();
}

void MagicShow::setParkHook(ParkHook hook) { showStatics().park = std::move(hook); }

void MagicShow::park(const QString &name, const QColor &color, QPointF at) {
    if (showStatics().park)
        showStatics().park(name, color, at);
}

void MagicShow::setTakeHook(TakeHook hook) { showStatics().take = std::move(hook); }

std::optional<QPointF> MagicShow::takeParked(const QString &name) {
    return showStatics().take ? showStatics().take(name) : std::nullopt;
}

void MagicShow::setThinkingShown(std::function<bool()> shown) {
    showStatics().thinkingShown = std::move(shown);
}

bool MagicShow::thinkingShown() {
    return showStatics().thinkingShown && showStatics().thinkingShown();
}

void MagicShow::setGeometry(ShowGeometry *geometry) { showStatics().geometry = geometry; }

ShowGeometry *MagicShow::geometry() { return showStatics().geometry; }

void MagicShow::setStopHook(std::function<void()> hook) {
    showStatics().stopHook = std::move(hook);
}

void MagicShow::applyPlan(const MagicPlan &plan, Project &project) {
    // The project is overwritten with the plan's base, then every task's edit is applied at full
    // progress in list order.
    project = plan.base;
    for (const MagicTask &task : plan.tasks)
        task.edit.apply(project, 1);
}

void MagicShow::whenFree(EditorModel *model, std::function<void()> go,
                         std::function<void(const QString &)> closed, QPointer<QObject> client,
                         bool waitsForClient) {
    watchState();
    ShowStatics &s = showStatics();
    // Appended at the back, so waits run in the order they were queued.
    s.waiters.push_back({model, std::move(go), std::move(closed), client, waitsForClient});
    if (model) {
        // Answer a wait as soon as its tab closes, not at the next show's end.
        QObject::connect(model, &QObject::destroyed, [] { dropGoneWaiters(); });
    }
    // When Magic is already free, `go` runs before whenFree() returns.
    wake();
}

qsizetype MagicShow::waitingCount() { return qsizetype(showStatics().waiters.size()); }

void MagicShow::wake() {
    ShowStatics &s = showStatics();
    // A woken caller may start a show or queue again; the loop below sees that.
    if (s.waking)
        return;
    s.waking = true;
    dropGoneWaiters();
    // Conditions are checked again on every pass, because a woken `go` may start a show or set
    // busy, and the rest then keep waiting.
    while (!s.waiters.empty() && !isRunning() && !MagicState::shared().busy()) {
        // Taken off the queue before it is run, so a callback that queues again lands behind the
        // others.
        ShowWaiter next = std::move(s.waiters.front());
        s.waiters.pop_front();
        if (next.waitsForClient && !next.client)
            continue;
        if (!next.model) {
            if (next.closed)
                next.closed(closedSentence);
            continue;
        }
        if (next.go)
            next.go();
    }
    s.waking = false;
}

void MagicShow::perform(QList<MagicEdit> edits, EditorModel *model, Performer performer) {
    // One shared Performer lets `go`, `fail` and the show see the same `start`, `done` and
    // `failed`.
    auto shared = std::make_shared<Performer>(std::move(performer));
    auto fail = [shared](const QString &message) {
        if (shared->failed)
            shared->failed(message);
    };
    QPointer<EditorModel> target = model;
    auto go = [edits = std::move(edits), target, shared, fail] {
        if (!target) {
            fail(closedSentence);
            return;
        }
        // The agent's cursor sets off from where it was parked.
        if (const auto parked = takeParked(shared->name); parked && !shared->start)
            shared->start = parked;
        if (edits.isEmpty()) {
            if (shared->done)
                shared->done(shared->start);
            return;
        }
        if (showsWork()) {
            // Each edit becomes a task that depends on the previous one, so edit 0 has no
            // dependency, edit 1 depends on 0, and so on.
            MagicPlan plan{target->project(), {}};
            for (qsizetype i = 0; i < edits.size(); ++i)
                plan.tasks.append(
                    MagicTask(edits[i], i == 0 ? QList<int>{} : QList<int>{int(i - 1)}, 0));
            // The show answers through the performer when it ends.
            if (start(*target, std::move(plan), std::nullopt, *shared))
                return;
        }
        {
            // All edits go through one commitEdit call, making the whole tool call a single undo
            // step.
            target->commitEdit([&edits](Project &p) {
                for (const MagicEdit &edit : edits)
                    edit.apply(p, 1);
            });
        }
        if (shared->done)
            shared->done(shared->start);
    };
    // `fail` doubles as the closed answer, so a model that goes while queued reaches the
    // performer's `failed`.
    whenFree(model, std::move(go), fail, shared->client, shared->waitsForClient);
}

bool MagicShow::play(const MagicPlan &plan, EditorModel *model, std::function<void()> then) {
    if (!model || plan.tasks.isEmpty() || isRunning())
        return false;
    // A plan made against another state of the project is refused so the caller can plan again.
    if (plan.origin && !(*plan.origin == model->project()))
        return false;
    if (showsWork())
        return start(*model, plan, std::nullopt, std::nullopt, std::move(then)) != nullptr;
    // The at-once path applies the whole plan in one commit, then fits the view before calling
    // `then`.
    model->commitEdit([&plan](Project &p) { applyPlan(plan, p); });
    model->zoomToFit();
    if (then)
        then();
    return true;
}

double MagicShow::fitTimeline(EditorModel &model, const MagicPlan &plan) {
    // The canvas's fixed measures: the two drop zones around the divider, the caption lane.
    constexpr double zonesHeight = 26 + 9 + 26;
    constexpr double captionReserve = 31;
    constexpr double rowGap = 1;
    Project result;
    applyPlan(plan, result);
    // Placed clips can end past the result's duration, so their ends are counted into the span
    // too.
    double placedEnd = 0;
    for (const MagicTask &task : plan.tasks)
        if (const auto *place = task.edit.as<MagicEdit::Place>())
            for (const Clip &clip : place->clips)
                placedEnd = std::max(placedEnd, clip.start + clip.duration);
    const double rows = double(plan.base.videoTracks.size() + plan.base.audioTracks.size());
    if (rows > 0) {
        const double caption = plan.base.captions ? captionReserve : 0;
        const double height = std::min(
            (model.trackViewportHeight() - zonesHeight - caption - 8) / rows - rowGap, 62.0);
        model.setTimelineView(std::nullopt, std::nullopt, std::nullopt, height);
    }
    // Zoom example: a 1060 px view over a 20 s span gives (1060 - 60) / 20 = 50 points per second;
    // spans under 4 s are treated as 4 s.
    const double span = std::max({result.duration(), plan.base.duration(), placedEnd});
    model.setTimelineView((model.view().viewWidth() - 60) / std::max(span, 4.0), 0.0);
    model.centerDivider();
    return model.view().pps();
}

void MagicShow::stopAll() {
    ShowStatics &s = showStatics();
    // Raised before anything else, so a local run that checks generation() during the steps below
    // already sees the change.
    ++s.generation;
    // A performer's show plays on: input can only hurry it.
    if (s.current && !s.current->performer())
        s.current->stop();
    if (s.stopHook)
        s.stopHook();
    if (MagicThinking *thinking = MagicThinking::current())
        thinking->leave();
    // Busy and status are cleared after the hooks, whatever those hooks left behind.
    MagicState::shared().setBusy(false);
    MagicState::shared().setStatus(std::nullopt);
}
