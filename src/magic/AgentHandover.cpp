/*
 * Turns an agent's edit list into a plan for the live tab and lands it. showPlan applies the edits
 * to reach a target. netEdits derives a shorter list from the differences between clips matched by
 * id. proven replays that list and compares the whole project, and DraftPlan::plan runs on
 * whichever list passed. deliver wraps model, edits and hooks in a shared Delivery, which attempt
 * re-checks on a timer until no show is running, then plays the plan or commits the edits
 * directly.
 */
#include "magic/AgentHandover.h"

#include "editor/EditorModel.h"
#include "magic/ClipSettingSteps.h"
#include "magic/DraftPlan.h"
#include "magic/MagicMention.h"
#include "magic/MagicShow.h"
#include "magic/MagicThinking.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace AgentHandover {

namespace {

// Duplicate ids keep their first clip, so later clips with the same id are invisible to every
// lookup built here.
QHash<QUuid, Clip> byID(const SharedList<Clip> &clips) {
    QHash<QUuid, Clip> out;
    out.reserve(clips.size());
    for (const Clip &clip : clips)
        if (!out.contains(clip.id))
            out.insert(clip.id, clip);
    return out;
}

// Lets two projects be compared on everything but their clips.
Project withoutClips(Project project) {
    project.clips = SharedList<Clip>();
    return project;
}

QList<QUuid> idsOf(const QList<Clip> &clips) {
    QList<QUuid> ids;
    ids.reserve(clips.size());
    for (const Clip &clip : clips)
        ids.append(clip.id);
    return ids;
}

bool sameRamp(const Clip &a, const Clip &b) { return a.ramp == b.ramp; }

// The one move or trim that carries a whole changed group, or none when its clips did not
// shift alike.
std::optional<MagicEdit> structuralStep(const QList<Clip> &group,
                                        const QHash<QUuid, Clip> &targetByID) {
    // Needs a non-empty group; a missing id would read as a default Clip, but callers only pass
    // clips whose ids the target holds.
    const Clip &first = group.first();
    const Clip &firstT = targetByID[first.id];
    if (first.speed != firstT.speed || !sameRamp(first, firstT))
        return std::nullopt;
    const double dStart = firstT.start - first.start;
    const double dDur = firstT.duration - first.duration;
    bool trackChanges = false;
    QHash<QUuid, QUuid> tracks;
    for (const Clip &c : group) {
        const Clip &t = targetByID[c.id];
        // Every clip must shift its start and duration by the first clip's amounts, within 1e-6,
        // or the group gets no shared step.
        if (std::abs((t.start - c.start) - dStart) >= 1e-6 ||
            std::abs((t.duration - c.duration) - dDur) >= 1e-6)
            return std::nullopt;
        if (t.trackID != c.trackID) {
            trackChanges = true;
            tracks.insert(c.id, t.trackID);
        }
    }
    // A move keeps length and source start but changes start or track; for example, start 10,
    // duration 5 going to start 12, duration 5 gives move(10 → 12).
    if (std::abs(dDur) < 1e-6 && std::abs(firstT.sourceStart - first.sourceStart) < 1e-6 &&
        (std::abs(dStart) > 1e-6 || trackChanges))
        return MagicEdit::move(idsOf(group), first.start, firstT.start, tracks);
    // A head trim keeps the end, e.g. 10–15 to 12–15; a tail trim keeps the start, e.g. 10–15 to
    // 10–17. When both ends move, no step is returned.
    const double dEnd = firstT.end() - first.end();
    if (std::abs(dEnd) < 1e-6 && std::abs(dStart) > 1e-6)
        return MagicEdit::trimHead(idsOf(group), first.start, firstT.start);
    if (std::abs(dStart) < 1e-6 && std::abs(dEnd) > 1e-6)
        return MagicEdit::trimTail(idsOf(group), first.end(), firstT.end());
    return std::nullopt;
}

// The setting steps from `from` to `to`, and the catch-all when they fall short.
void appendDetails(const Clip &from, const Clip &to, QList<MagicEdit> &details) {
    const QList<MagicEdit> steps = ClipSettingSteps::steps(from, to);
    details.append(steps);
    // If the setting steps do not reproduce `to` exactly, a replacement by `to` is appended after
    // them.
    if (!(ClipSettingSteps::simulate(from, steps) == to))
        details.append(ClipSettingSteps::replaceClip(to));
}

Project applied(Project project, const QList<MagicEdit> &edits) {
    for (const MagicEdit &edit : edits)
        DraftPlan::applyEdit(project, edit);
    return project;
}

// Steps come in a fixed order: removals, one sequence change, each changed group's move or trim,
// placements of added groups, then all collected setting details. The details come last, so they
// act on clips that are already placed.
QList<MagicEdit> netEdits(const Project &live, const Project &target) {
    const QHash<QUuid, Clip> liveByID = byID(live.clips);
    const QHash<QUuid, Clip> targetByID = byID(target.clips);
    QList<MagicEdit> out;
    QList<MagicEdit> details;

    QList<Clip> removed;
    for (const Clip &clip : live.clips)
        if (!targetByID.contains(clip.id))
            removed.append(clip);
    for (const QList<Clip> &group : linkedGroups(removed, target))
        out.append(MagicEdit::remove(idsOf(group), false));

    Project sequence = withoutClips(target);
    if (!(withoutClips(live) == sequence)) {
        // Copies the target's non-clip fields while keeping whatever clips p holds at that point.
        out.append(MagicEdit::change(std::nullopt, u"Sequence"_s, [sequence](Project &p) {
            SharedList<Clip> clips = p.clips;
            p = sequence;
            p.clips = std::move(clips);
        }));
    }

    QList<Clip> changed;
    for (const Clip &clip : live.clips) {
        const auto it = targetByID.constFind(clip.id);
        if (it != targetByID.cend() && !(*it == clip))
            changed.append(clip);
    }
    for (const QList<Clip> &group : linkedGroups(changed, target)) {
        // The group's clips as they stand live (the first of each id, as liveByID holds).
        QList<Clip> liveGroup;
        for (const Clip &clip : group)
            liveGroup.append(liveByID[clip.id]);
        // Settings are compared against the clip as the structural step leaves it, so a move is
        // not also counted as a detail.
        const std::optional<MagicEdit> step = structuralStep(liveGroup, targetByID);
        if (step)
            out.append(*step);
        for (const Clip &c : liveGroup) {
            const Clip sim =
                ClipSettingSteps::simulate(c, step ? QList<MagicEdit>{*step} : QList<MagicEdit>{});
            appendDetails(sim, targetByID[c.id], details);
        }
    }

    QList<Clip> added;
    for (const Clip &clip : target.clips)
        if (!liveByID.contains(clip.id))
            added.append(clip);
    for (const QList<Clip> &group : linkedGroups(added, target)) {
        QList<Clip> bare;
        std::optional<QUuid> asset;
        for (const Clip &t : group) {
            // Each added clip is placed with gain, fades, grade, incoming transition and text
            // cleared; its details then take it from that bare form to its target settings.
            Clip b = t;
            b.gainDB = 0;
            b.fadeIn = 0;
            b.fadeOut = 0;
            b.grade.reset();
            b.transitionIn.reset();
            if (b.kind == ClipKind::text)
                b.text.string.clear();
            bare.append(b);
            if (!asset && t.assetID)
                asset = t.assetID;
        }
        out.append(MagicEdit::place(bare, asset));
        for (qsizetype i = 0; i < group.size(); ++i)
            appendDetails(bare[i], group[i], details);
    }
    out.append(details);
    return out;
}

// The candidate leads exactly where the agent's edits led: the same clips by id and the same
// project around them.
bool proven(const Project &live, const QList<MagicEdit> &candidate, const Project &target,
            const QHash<QUuid, Clip> &targetByID) {
    // Compares the non-clip fields and the id-to-clip maps; clip order is not compared.
    const Project check = applied(live, candidate);
    if (!(withoutClips(check) == withoutClips(target)))
        return false;
    const QHash<QUuid, Clip> checkByID = byID(check.clips);
    return checkByID == targetByID;
}

} // namespace

// Example: unlinked C at 0, plus A (link L, start 5, row 1) and B (link L, start 5, row 0), gives
// [C], [A, B]. The sort yields C, B, A, but a group lists its members in input order.
QList<QList<Clip>> linkedGroups(const QList<Clip> &clips, const Project &project) {
    QList<qsizetype> order(clips.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    QHash<QUuid, int> rows;
    auto rowOf = [&](const QUuid &track) {
        auto it = rows.constFind(track);
        if (it == rows.cend())
            it = rows.insert(track, trackRow(project, track));
        return *it;
    };
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (clips[a].start != clips[b].start)
            return clips[a].start < clips[b].start;
        return rowOf(clips[a].trackID) < rowOf(clips[b].trackID);
    });
    QHash<QUuid, QList<qsizetype>> byLink;
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (clips[i].linkID)
            byLink[*clips[i].linkID].append(i);

    QList<QList<Clip>> groups;
    QSet<QUuid> grouped;
    for (const qsizetype i : order) {
        const Clip &clip = clips[i];
        if (grouped.contains(clip.id))
            continue;
        QList<Clip> group;
        if (!clip.linkID) {
            group.append(clip);
        } else {
            // Only linked clips inside `clips` join a group; link partners absent from the list
            // are not pulled in.
            for (const qsizetype j : byLink[*clip.linkID])
                group.append(clips[j]);
        }
        for (const Clip &member : group)
            grouped.insert(member.id);
        groups.append(group);
    }
    return groups;
}

ShowPlan showPlan(const Project &live, const QList<MagicEdit> &edits) {
    const Project target = applied(live, edits);
    const QList<MagicEdit> candidate = netEdits(live, target);
    ShowPlan result;
    result.rewritten = proven(live, candidate, target, byID(target.clips));
    result.plan = DraftPlan::plan(live, result.rewritten ? candidate : edits);
    result.plan.origin = live;
    return result;
}

namespace {

// Shared by attempt, its retry timers and the landed callback; the QPointer turns null if the
// model is destroyed in the meantime.
struct Delivery {
    QPointer<EditorModel> model;
    QList<MagicEdit> edits;
    DeliverHooks hooks;

    void answer(Delivered delivered) const {
        if (hooks.done)
            hooks.done(delivered);
    }
};

void attempt(const std::shared_ptr<Delivery> &d) {
    if (d->hooks.stopped && d->hooks.stopped())
        return;
    // A gone model answers closed; an empty list answers {changed false, closed false} without
    // planning.
    if (!d->model) {
        d->answer({false, true});
        return;
    }
    if (d->edits.isEmpty()) {
        d->answer({});
        return;
    }
    // A running show commits its own final project when it ends, over anything landed now.
    if (MagicShow::isRunning()) {
        // Polls every deliverCheckMs; the shared_ptr copied into the lambda keeps the delivery
        // alive until the retry runs.
        QTimer::singleShot(deliverCheckMs, [d] { attempt(d); });
        return;
    }
    EditorModel *model = d->model;
    const Project before = model->project();
    const ShowPlan planned = showPlan(before, d->edits);
    // An empty plan answers unchanged and leaves the project untouched.
    if (planned.plan.tasks.isEmpty()) {
        d->answer({});
        return;
    }
    if (MagicThinking *thinking = MagicThinking::current()) {
        MagicShow::fitTimeline(*model, planned.plan);
        thinking->handOver();
    }
    // A stop requested while the timeline was being fitted drops the delivery before anything
    // lands.
    if (d->hooks.stopped && d->hooks.stopped())
        return;
    // Reports changed by comparing the tab's project with the one the plan was built from, so
    // edits that cancel out answer false.
    auto landed = [d, before] {
        if (!d->model)
            d->answer({false, true});
        else
            d->answer({!(d->model->project() == before), false});
    };
    if (MagicShow::play(planned.plan, model, landed))
        return;
    // No show could start over a hidden window: the edits land at once, still one step.
    model->commitEdit([&edits = d->edits](Project &p) {
        for (const MagicEdit &edit : edits)
            edit.apply(p, 1);
    });
    landed();
}

} // namespace

void deliver(EditorModel *model, QList<MagicEdit> edits, DeliverHooks hooks) {
    auto d = std::make_shared<Delivery>(Delivery{model, std::move(edits), std::move(hooks)});
    attempt(d);
}

} // namespace AgentHandover
