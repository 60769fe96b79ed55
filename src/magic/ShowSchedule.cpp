/*
 * Makes the show's script from a plan: the final project and the clips the plan brings in, a
 * column of cards for card edits, a set of agents, and one slot per task naming the agent that
 * acts it and when. Tasks are placed greedily: among those whose dependencies have ended, the one
 * with the earliest ready time goes next, to the agent that can reach its grab point soonest, and
 * the tasks it frees join the ready list. After the loop the slots are ordered by start, and the
 * work end, the agents' departures, the show end, the backdrop span and the quickEnd and pace read
 * by ShowRun::clock are set. Every random draw comes from one generator seeded with the task
 * count.
 */
#include "magic/ShowSchedule.h"

#include "magic/SeededRandom.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Card edits without a clip id all fall under the null QUuid and so share one card.
QUuid cardClip(const MagicEdit &edit) { return edit.clipID().value_or(QUuid()); }

} // namespace

// Slows early edits: the factor is 1.82 at time 0, about 1.12 at 0.8 s and about 0.77 at 2.4 s,
// tending to 0.72; it scales both travel and work time.
double ShowSchedule::tempo(double t) { return 1.1 * std::exp(-t / 0.8) + 0.72; }

// A show without performer gets one agent per 2.4 tasks, kept between 14 and 64: 100 tasks give
// 41, 10 give 14 and 500 give 64.
int ShowSchedule::agentCount(qsizetype tasks, bool performer) {
    if (performer)
        return 1;
    return int(std::clamp<qsizetype>(qsizetype(double(tasks) / 2.4), 14, 64));
}

ShowScript ShowSchedule::make(const Input &input) {
    const MagicPlan &plan = *input.plan;
    const bool performer = input.performer.has_value();
    const qsizetype n = plan.tasks.size();
    ShowScript script;

    // 1. The final project, and each clip as it first existed.
    // The base's own clips are looked up in the base (ShowRun::clip), not copied here.
    script.finalProject = plan.base;
    // Hints map each base clip id to its index and are passed to every apply below.
    IDSet known;
    MagicEdit::ClipHints hints;
    for (qsizetype i = 0; i < plan.base.clips.size(); ++i) {
        known.insert(plan.base.clips[i].id);
        hints.insert(plan.base.clips[i].id, i);
    }
    for (const MagicTask &task : plan.tasks) {
        const qsizetype before = script.finalProject.clips.size();
        // Tasks are applied in plan order, so each sees the project as the tasks before it left
        // it.
        task.edit.apply(script.finalProject, 1, &hints);
        // Only edits that can bring clips in need the scan (2,000 clips × 500 tasks otherwise).
        // (An overwrite that cuts a piece off a clip adds one too.)
        const bool adds = task.edit.as<MagicEdit::Place>() || task.edit.as<MagicEdit::Blade>() ||
                          task.edit.as<MagicEdit::Change>() ||
                          script.finalProject.clips.size() != before;
        // A clip not seen before is stored as it stands right after the task that brought it in;
        // later tasks never overwrite that entry.
        if (adds)
            for (const Clip &c : script.finalProject.clips)
                if (!known.contains(c.id)) {
                    known.insert(c.id);
                    script.staged.insert(c.id, c);
                }
    }

    // 2. The card column.
    const QRectF area = input.inspectorArea;
    // Cards are the inspector's width less 24 and 96 high, on a 102 pitch below 60 reserved: a
    // 500-high area gives 4 rows, and there are never fewer than 2.
    script.cardSize = QSizeF(area.width() - 24, 96);
    script.cardSlots = std::max(2, int(std::trunc((area.height() - 60) / 102)));
    // The time each row next becomes free; infinity while a card holds it.
    QList<double> rowFree(script.cardSlots, 0.0);

    // The tasks each waits for; indices naming no task are dropped with a fault line.
    QList<QList<int>> after(n);
    // Each dependency is kept once, however often a task lists it.
    for (qsizetype i = 0; i < n; ++i)
        for (int a : plan.tasks[i].after) {
            if (a < 0 || a >= n) {
                script.faults.append(
                    QStringLiteral("task %1 waits for %2, which is no task").arg(i).arg(a));
                continue;
            }
            if (!after[i].contains(a))
                after[i].append(a);
        }

    // 3. Card edits per clip.
    struct ClipCards {
        int unscheduled = 0;
        std::optional<double> jitter;
        double latestEnd = 0;
    };
    QHash<QUuid, ClipCards> clipCards;
    // Each clip counts its card edits so that its card knows when the last one has been scheduled.
    for (const MagicTask &task : plan.tasks)
        if (isCardEdit(task.edit))
            ++clipCards[cardClip(task.edit)].unscheduled;

    // 4, 5. Agents.
    script.few = n < 7;
    const int agentTotal = agentCount(n, performer);
    SeededRandom random{std::uint64_t(n)};
    struct AgentWork {
        double free = 0;
        QPointF at;
        bool worked = false;
    };
    QList<AgentWork> work(agentTotal);
    for (int j = 0; j < agentTotal; ++j) {
        ShowAgent agent;
        if (performer) {
            agent.color = *input.performer;
        } else {
            // Hues step by the golden ratio's fraction, so agents next to each other get far-apart
            // colours.
            agent.color =
                QColor::fromHsvF(float(std::fmod(j * 0.61803398875, 1.0)), 0.68f, 0.97f, 1.0f);
        }
        // Births spread over about 2.4 s, denser early because of the 0.7 power, with up to ±0.06
        // of noise, and are clamped to 0: agent 7 of 14 is born near 1.48 s. A performer's single
        // agent is born at 0 with speed 1.
        double birth = std::pow(double(j) / agentTotal, 0.7) * 2.4 + (random.next() - 0.5) * 0.12;
        agent.angle = random.next() * 2 * std::numbers::pi;
        agent.speed = 0.65 + random.next() * 0.7;
        if (performer) {
            birth = 0;
            agent.speed = 1;
        }
        agent.birth = std::max(birth, 0.0);
        script.agents.append(agent);
    }

    // 6. Opening tasks: the two root tasks off the cards with the smallest delays.
    QList<bool> opening(n, false);
    // Opening tasks are the two root, non-card tasks with the smallest delays, ties kept in index
    // order. They skip their delay and jitter, use factor 1, and their end becomes quickEnd.
    // Performer shows have none.
    if (!performer) {
        QList<int> roots;
        for (int i = 0; i < n; ++i)
            if (plan.tasks[i].after.isEmpty() && !isCardEdit(plan.tasks[i].edit))
                roots.append(i);
        std::stable_sort(roots.begin(), roots.end(),
                         [&](int a, int b) { return plan.tasks[a].delay < plan.tasks[b].delay; });
        for (int k = 0; k < std::min<qsizetype>(2, roots.size()); ++k)
            opening[roots[k]] = true;
    }

    // 7.
    for (int j = 0; j < std::min(2, agentTotal); ++j)
        script.agents[j].speed = std::max(script.agents[j].speed, 1.0);

    // 8. Jitter.
    QList<double> jitter(n, 0.0);
    // All card edits of one clip share a single jitter of up to 0.35 s; other tasks get up to 0.45
    // s, skewed toward small values by the 1.5 power. Performer shows and opening tasks get none
    // for non-card tasks.
    for (int i = 0; i < n; ++i) {
        const MagicEdit &edit = plan.tasks[i].edit;
        if (isCardEdit(edit)) {
            ClipCards &cc = clipCards[cardClip(edit)];
            if (!cc.jitter)
                cc.jitter = random.next() * 0.35;
            jitter[i] = *cc.jitter;
        } else if (!performer && !opening[i]) {
            jitter[i] = std::pow(random.next(), 1.5) * 0.45;
        }
    }

    // 9. Working state.
    for (int j = 0; j < agentTotal; ++j)
        work[j] = {script.agents[j].birth, input.spawn, false};
    // A task's end time, -1 until it is scheduled; readyTime and the cycle break both read it.
    QList<double> taskEnd(n, -1.0);
    QList<bool> pending(n, true);
    qsizetype pendingCount = n;
    QList<bool> forced(n, false); // started although what it waits for never ends
    double openingEnd = 0;
    // Ready tasks are tracked as what they wait for ends, so a step looks only at them.
    QList<int> waiting(n, 0);
    QList<QList<int>> dependents(n);
    QList<int> ready;
    // waiting counts the dependencies not yet ended; a task joins ready when its count reaches 0.
    for (int i = 0; i < n; ++i) {
        waiting[i] = int(after[i].size());
        for (int a : after[i])
            dependents[a].append(i);
        if (waiting[i] == 0)
            ready.append(i);
    }
    // Earliest start: the latest end among what the task waits for, plus its delay unless it opens
    // the show, plus jitter. A card edit also waits until 0.18 s plus its delay after its card
    // appears or, with no card yet, after the first row frees; if every row is held the result is
    // infinity.
    auto readyTime = [&](int i) {
        const MagicTask &task = plan.tasks[i];
        double t = 0;
        for (int a : after[i])
            t = std::max(t, taskEnd[a]);
        if (!opening[i])
            t += task.delay;
        t += jitter[i];
        if (isCardEdit(task.edit)) {
            const auto card = script.cards.find(cardClip(task.edit));
            if (card != script.cards.end()) {
                t = std::max(t, card->second.appear + 0.18 + task.delay);
            } else {
                const double freeAt = *std::min_element(rowFree.begin(), rowFree.end());
                t = std::max(t, freeAt + 0.18 + task.delay);
            }
        }
        return t;
    };

    // 11. Main loop.
    while (pendingCount > 0) {
        int best = -1;
        qsizetype bestAt = -1;
        double bestTime = infinity;
        // The ready task with the smallest time goes first; equal times go to the lower index.
        for (qsizetype r = 0; r < ready.size(); ++r) {
            const int i = ready[r];
            const double t = readyTime(i);
            if (best < 0 || t < bestTime || (t == bestTime && i < best)) {
                best = i;
                bestAt = r;
                bestTime = t;
            }
        }
        if (best < 0) {
            // A cycle or a task waiting for itself: the first such task starts after what it
            // can still wait for, so the show still ends with every edit acted.
            for (int i = 0; i < n; ++i)
                if (pending[i]) {
                    // Marking it forced keeps the dependents step from adding it to ready a second
                    // time; its waits shrink to the tasks that have already ended.
                    forced[i] = true;
                    script.faults.append(
                        QStringLiteral("task %1 waits for a task that never ends").arg(i));
                    QList<int> ended;
                    for (int a : after[i])
                        if (taskEnd[a] >= 0)
                            ended.append(a);
                    after[i] = ended;
                    ready.append(i);
                    break;
                }
            continue;
        }
        if (std::isinf(bestTime)) {
            // Every card row is held by a card whose other edits wait for this one: add a row.
            rowFree.append(0.0);
            ++script.cardSlots;
            continue;
        }
        const int i = best;
        const double t = bestTime;
        ready.remove(bestAt);
        const MagicTask &task = plan.tasks[i];
        const bool card = isCardEdit(task.edit);
        const QUuid clip = card ? cardClip(task.edit) : QUuid();

        // A clip's first card edit opens its card on the row that frees soonest, appearing 0.18 s
        // plus the delay before the edit but not before the row frees; the row then stays held
        // until the clip's last card edit is scheduled.
        if (card && !script.cards.contains(clip)) {
            int row = 0;
            for (int r = 1; r < rowFree.size(); ++r)
                if (rowFree[r] < rowFree[row])
                    row = r;
            ShowCard opened;
            opened.clip = clip;
            opened.row = row;
            opened.appear = std::max(rowFree[row], t - 0.18 - task.delay);
            script.cards.emplace(clip, opened);
            rowFree[row] = infinity;
        }

        const auto [grab, release] = input.actionPoints(task.edit, script);

        // 1 for opening tasks, a flat 0.85 for performer shows and shows of fewer than 7 tasks,
        // otherwise tempo at that time.
        auto factorAt = [&](double time) {
            if (opening[i])
                return 1.0;
            if (performer || script.few)
                return 0.85;
            return tempo(time);
        };
        int chosen = 0;
        double chosenStart = 0;
        double chosenTravel = 0;
        // Travel is distance × factor / (2200 × speed), clamped to 0.14–0.65 s: 880 px at factor 1
        // and speed 1 takes 0.4 s. The agent with the earliest start wins; on a tie within 1e-6 an
        // agent that has already worked beats one that has not, so idle agents join only when they
        // start strictly sooner.
        for (int k = 0; k < agentTotal; ++k) {
            const AgentWork &w = work[k];
            const double travel = std::clamp(QLineF(w.at, grab).length() * factorAt(w.free) /
                                                 (2200 * script.agents[k].speed),
                                             0.14, 0.65);
            const double start = std::max(t, w.free + travel);
            if (k == 0 || start < chosenStart - 1e-6 ||
                (std::abs(start - chosenStart) <= 1e-6 && w.worked && !work[chosen].worked)) {
                chosen = k;
                chosenStart = start;
                chosenTravel = travel;
            }
        }
        // Work time is spread 0.85–1.15 for card edits and 0.7–1.5 for others, 1 with a performer,
        // and is capped at maxWorkTime.
        double spread = 1;
        if (!performer)
            spread = card ? 0.85 + random.next() * 0.3 : 0.7 + random.next() * 0.8;
        const double workTime =
            std::min(task.edit.baseDuration() * factorAt(chosenStart) * spread, maxWorkTime);
        const double end = chosenStart + workTime;

        // The slot's travel begins the travel time before its work starts.
        ShowSlot slot{task.edit, i,  chosen, chosenStart - chosenTravel, chosenStart, end,
                      {},        {}, {}};
        const int s = int(script.slotTable.size());
        script.slotTable.append(std::move(slot));
        script.agents[chosen].slotIndices.append(s);
        // The agent is busy until 0.03 s after the end and next travels from this edit's release
        // point.
        work[chosen] = {end + 0.03, release, true};
        taskEnd[i] = end;
        pending[i] = false;
        --pendingCount;
        // Forced tasks are already in ready, so they are not added again here.
        for (int d : dependents[i])
            if (--waiting[d] == 0 && pending[d] && !forced[d])
                ready.append(d);
        if (opening[i])
            openingEnd = std::max(openingEnd, end);
        if (card) {
            ShowCard &c = script.cards.at(clip);
            c.slotIndices.append(s);
            ClipCards &cc = clipCards[clip];
            cc.latestEnd = std::max(cc.latestEnd, end);
            // Once the clip's last card edit is scheduled, the card vanishes 0.12 s after the
            // latest of them ends and its row frees 0.18 s after that.
            if (--cc.unscheduled == 0) {
                c.vanish = cc.latestEnd + 0.12;
                rowFree[c.row] = c.vanish + 0.18;
            }
        }
    }

    // 12, 13.
    script.order.resize(script.slotTable.size());
    // The stable sort keeps slots that start together in scheduling order; ShowRun walks this
    // order every frame.
    for (int s = 0; s < script.slotTable.size(); ++s)
        script.order[s] = s;
    std::stable_sort(script.order.begin(), script.order.end(), [&](int a, int b) {
        return script.slotTable[a].start < script.slotTable[b].start;
    });
    double latestEnd = 0;
    for (const ShowSlot &slot : script.slotTable)
        latestEnd = std::max(latestEnd, slot.end);
    // The work ends 0.06 s after the last slot ends.
    script.workEnd = latestEnd + 0.06;

    // 14, 15.
    double latestGone = 0;
    for (ShowAgent &agent : script.agents) {
        if (agent.slotIndices.isEmpty()) {
            latestGone = std::max(latestGone, agent.gone);
            continue;
        }
        // An agent appears when it starts travelling to its first slot. A performer's agent never
        // goes home; others go home 0.08–0.2 s after their last slot and are gone 0.42 s later.
        // Agents without slots keep their gone time.
        agent.birth = script.slotTable[agent.slotIndices.first()].travelStart;
        if (performer) {
            agent.home = agent.gone = infinity;
        } else {
            agent.home =
                script.slotTable[agent.slotIndices.last()].end + 0.08 + random.next() * 0.12;
            agent.gone = agent.home + 0.42;
            latestGone = std::max(latestGone, agent.gone);
        }
    }
    // A show without performer also waits until its agents have left.
    script.showEnd =
        performer ? script.workEnd + 0.05 : std::max(script.workEnd, latestGone) + 0.05;

    // 16.
    if (!script.cards.empty()) {
        // The backdrop runs from 0.15 s before the first card appears to 0.3 s after the last one
        // vanishes.
        double first = infinity;
        double last = -infinity;
        for (const auto &[id, c] : script.cards) {
            first = std::min(first, c.appear);
            last = std::max(last, c.vanish);
        }
        script.backdropSpan = {first - 0.15, last + 0.3};
    }
    // Up to quickEnd show time runs with the wall clock; after it, pace slows show time so that a
    // short show reaches showEnd at 7 s of wall time. Example: quickEnd 1.5 and showEnd 4.25 give
    // pace 5.5 / 2.75 = 2, and 1.5 + 2.75 × 2 = 7. Longer shows, performer shows and shows of few
    // tasks keep pace 1.
    script.quickEnd = std::min(openingEnd, script.showEnd);
    if (performer || script.few || script.showEnd <= script.quickEnd)
        script.pace = 1;
    else
        script.pace = std::max((7 - script.quickEnd) / (script.showEnd - script.quickEnd), 1.0);
    return script;
}
