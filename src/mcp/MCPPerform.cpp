/*
 * Runs an editing tool's edits in one of two ways: with a draft they are applied at once, and for
 * a live tab they go through the Magic show after waiting their turn. `perform` builds the edits
 * against a snapshot of the project, starts a single-shot timer of `waitLimit` ms and hands a
 * shared LiveCall to `MagicShow::whenFree`. The timeout, the refusal callback and the performer's
 * done and failed callbacks all go through `LiveCall::finish`, whose flag lets only the first of
 * them reach `done`. The timer's callback holds only a weak pointer, so the timer it belongs to
 * never keeps the call alive. `reveal` runs just before the show, so the times the edits touch are
 * on screen.
 */
#include "mcp/MCPPerform.h"

#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QTimer>

#include <algorithm>

namespace MCPTools {

const QString notReady = QStringLiteral("lumo-k5 isn't ready yet.");

namespace {

// Milliseconds a live call may wait. It is one value shared by every call, read when each call's
// timer starts and changed through setWaitLimitMs.
int waitLimit = 120000;

// One live call between its check and its answer; `done` runs exactly once.
struct LiveCall {
    PerformCall call;
    BuildEdits build;
    std::function<void(std::optional<QString>)> done;
    // The project the edits were built against, compared with the project at the turn to decide
    // whether to build again.
    Project checked;
    QList<MagicEdit> edits;
    bool finished = false;
    // Owned by the call, so it is destroyed with it; its timeout leads to finish(notReady).
    std::unique_ptr<QTimer> limit;

    // Stops the timer first, so a later timeout cannot answer a second time. The flag turns every
    // later call, whether from the timer, the refusal or the performer, into a no-op.
    void finish(std::optional<QString> message) {
        if (finished)
            return;
        finished = true;
        if (limit)
            limit->stop();
        done(std::move(message));
    }
};

} // namespace

int waitLimitMs() { return waitLimit; }
void setWaitLimitMs(int ms) { waitLimit = ms; }

void reveal(const QList<MagicEdit> &edits, EditorModel &model) {
    QList<double> times;
    const Project &project = model.project();
    // Gathers every time the edits touch: the spans of placed clips, the endpoints of trims and
    // moves, and the blade point. For any other edit it takes the current spans of its clips, and
    // clips no longer in the project add nothing.
    for (const MagicEdit &edit : edits) {
        if (const auto *place = edit.as<MagicEdit::Place>()) {
            for (const Clip &clip : place->clips)
                times << clip.start << clip.end();
        } else if (const auto *trim = edit.as<MagicEdit::TrimHead>()) {
            times << trim->from << trim->to;
        } else if (const auto *trim = edit.as<MagicEdit::TrimTail>()) {
            times << trim->from << trim->to;
        } else if (const auto *move = edit.as<MagicEdit::Move>()) {
            times << move->from << move->to;
        } else if (const auto *blade = edit.as<MagicEdit::Blade>()) {
            times << blade->at;
        } else {
            for (const QUuid &id : edit.clipIDs())
                if (const Clip *clip = project.findClip(id))
                    times << clip->start << clip->end();
        }
    }
    // Non-finite times are dropped so they cannot stretch the range; with none left the view stays
    // where it is.
    times.removeIf([](double t) { return !std::isfinite(t); });
    if (times.isEmpty())
        return;
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    TimelineViewState &view = model.view();
    const double pps = view.pps(), scrollX = view.scrollX(), width = view.viewWidth();
    // A zoom or width of zero or less, or NaN (which fails both tests), leaves no visible range to
    // compare, so nothing moves.
    if (!(pps > 0) || !(width > 0))
        return;
    // Pixels are turned into seconds. For example, scrollX 400 at 100 pps in 1000 px shows 4 s to
    // 14 s.
    const double visibleStart = scrollX / pps, visibleEnd = (scrollX + width) / pps;
    if (*lo >= visibleStart && *hi <= visibleEnd)
        return;
    // A span wider than the view is zoomed to fit in the width less 80 px, starting 40 px before
    // it. The max with 1 s keeps the divisor at least one. For example, 10…40 s in 1000 px gives
    // pps = 920/30 ≈ 30.7 and scroll ≈ 267.
    if (*hi - *lo > visibleEnd - visibleStart) {
        const double newPPS = (width - 80) / std::max(*hi - *lo, 1.0);
        model.setTimelineView(newPPS, *lo * newPPS - 40);
    } else {
        // Otherwise the zoom stays and the earliest time sits a fifth of the width from the left
        // edge; 20 s at 100 pps in 1000 px scrolls to 1800.
        model.setTimelineView(std::nullopt, *lo * pps - 0.2 * width);
    }
}

void perform(const PerformCall &call, const BuildEdits &build,
             std::function<void(std::optional<QString>)> done) {
    // A draft takes the edits synchronously, with no wait, timer or show. A refused apply and a
    // thrown check both answer through done.
    if (call.draft) {
        try {
            const QList<MagicEdit> edits = build(call.draft->project());
            if (!call.draft->apply(edits)) {
                done(QStringLiteral("That change would leave the project unsavable."));
                return;
            }
            done(std::nullopt);
        } catch (const MCPToolError &error) {
            done(error.message);
        }
        return;
    }
    EditorModel *model = call.model;
    // The QPointer is null when the tab is gone or none was given.
    if (!model) {
        done(notReady);
        return;
    }
    auto live = std::make_shared<LiveCall>();
    live->call = call;
    live->build = build;
    live->done = std::move(done);
    // The snapshot is taken before building, so the turn can tell whether the project changed
    // while the call waited.
    live->checked = model->project();
    try {
        // Building now reports bad arguments at once instead of after the wait.
        live->edits = build(live->checked);
    } catch (const MCPToolError &error) {
        live->finish(error.message);
        return;
    }
    live->limit = std::make_unique<QTimer>();
    live->limit->setSingleShot(true);
    QObject::connect(live->limit.get(), &QTimer::timeout, [weak = std::weak_ptr(live)] {
        if (const auto held = weak.lock())
            held->finish(notReady);
    });
    live->limit->start(waitLimit);

    const bool waitsForClient = !call.connection.isNull();
    MagicShow::whenFree(
        model,
        [live, waitsForClient] {
            // The model pointer is read again at the turn, because the tab may have closed while
            // the call waited.
            EditorModel *now = live->call.model;
            if (live->finished)
                return;
            if (!now) {
                live->finish(QStringLiteral("The project was closed."));
                return;
            }
            // If the project moved since the check, the edits are built again on the project as it
            // is now; if it is unchanged, the first edits are reused.
            if (!(now->project() == live->checked)) {
                try {
                    live->edits = live->build(now->project());
                } catch (const MCPToolError &error) {
                    live->finish(error.message);
                    return;
                }
            }
            // The call has its turn, so the wait limit no longer applies; from here only the
            // performer's done or failed callbacks answer.
            live->limit->stop();
            reveal(live->edits, *now);
            MagicShow::Performer performer;
            performer.name = live->call.clientName;
            performer.color = agentColor(live->call.clientName);
            performer.done = [live](std::optional<QPointF>) { live->finish(std::nullopt); };
            performer.failed = [live](const QString &message) { live->finish(message); };
            performer.client = live->call.connection;
            performer.waitsForClient = waitsForClient;
            MagicShow::perform(live->edits, now, std::move(performer));
        },
        [live](const QString &message) { live->finish(message); }, call.connection, waitsForClient);
}

} // namespace MCPTools
