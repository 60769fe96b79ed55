/*
 * Builds and plays back the edits of a Magic run. outcome applies every task once to a copy of the
 * base. splitByLinkGroup replays the plan to learn every clip link, breaks each trim or removal
 * into one task per linked group, and remaps the `after` positions onto the new indices.
 * MagicPlanFrames caches the project with the finished tasks applied, plus an id-to-index hint
 * table, and each frame applies only the tasks still moving to a copy of that cache.
 */
#include "magic/MagicPlan.h"

#include <variant>

Project MagicPlan::outcome() const {
    Project project = base;
    for (const MagicTask &task : tasks)
        task.edit.apply(project, 1);
    return project;
}

void MagicPlan::recordLinks(const Project &project, QHash<QUuid, QUuid> &links) {
    for (const Clip &clip : project.clips)
        if (clip.linkID)
            links.insert(clip.id, *clip.linkID);
}

QList<QList<QUuid>> MagicPlan::groupByLink(const QList<QUuid> &ids,
                                           const QHash<QUuid, QUuid> &links) {
    QList<QList<QUuid>> groups;
    // Maps a link id to the index of its group in `groups`. For example, ids A, B, C, where A and
    // C share a link and B has none, give [[A, C], [B]].
    QHash<QUuid, qsizetype> groupOfLink;
    for (const QUuid &id : ids) {
        const auto link = links.constFind(id);
        if (link == links.constEnd()) {
            groups.append({id});
            continue;
        }
        const auto known = groupOfLink.constFind(*link);
        if (known != groupOfLink.constEnd()) {
            groups[*known].append(id);
        } else {
            groupOfLink.insert(*link, groups.size());
            groups.append({id});
        }
    }
    return groups;
}

MagicPlan MagicPlan::splitByLinkGroup() const {
    QHash<QUuid, QUuid> links;
    Project work = base;
    // Links are recorded from the base and again after each task, so clips that an earlier task
    // creates or relinks still group correctly. A later record of the same clip overwrites the
    // earlier one.
    recordLinks(work, links);
    for (const MagicTask &task : tasks) {
        task.edit.apply(work, 1);
        recordLinks(work, links);
    }

    MagicPlan out{base, {}};
    QList<QList<int>> replacedBy;
    replacedBy.reserve(tasks.size());
    for (const MagicTask &task : tasks) {
        QList<MagicEdit> edits;
        const MagicEdit::Payload &payload = task.edit.payload();
        if (const auto *trim = std::get_if<MagicEdit::TrimHead>(&payload)) {
            for (const QList<QUuid> &group : groupByLink(trim->ids, links))
                edits.append(MagicEdit::trimHead(group, trim->from, trim->to));
        } else if (const auto *tail = std::get_if<MagicEdit::TrimTail>(&payload)) {
            for (const QList<QUuid> &group : groupByLink(tail->ids, links))
                edits.append(MagicEdit::trimTail(group, tail->from, tail->to));
        } else if (const auto *remove = std::get_if<MagicEdit::Remove>(&payload)) {
            for (const QList<QUuid> &group : groupByLink(remove->ids, links))
                edits.append(MagicEdit::remove(group, remove->ripple));
        } else {
            edits.append(task.edit);
        }

        QList<int> after;
        // replacedBy holds only earlier tasks, so a negative position, or one at or past this
        // task, is dropped. Each kept position expands to all pieces of that task, so this task
        // waits for every piece of a split one.
        for (int a : task.after)
            if (a >= 0 && a < replacedBy.size())
                after += replacedBy[a];
        QList<int> indices;
        for (qsizetype j = 0; j < edits.size(); ++j) {
            indices.append(int(out.tasks.size()));
            // Pieces of one task share its `after` and start 0.07 s apart. For example, the third
            // piece of a task with delay 0.5 starts at 0.64.
            out.tasks.append(MagicTask(edits[j], after, task.delay + 0.07 * double(j)));
        }
        replacedBy.append(indices);
    }
    return out;
}

MagicPlanFrames::MagicPlanFrames(MagicPlan plan)
    : m_plan(std::move(plan)), m_inKept(m_plan.tasks.size(), false) {
    keep(m_plan.base);
}

void MagicPlanFrames::keep(Project project) {
    m_kept = std::move(project);
    m_hints.clear();
    m_hints.reserve(m_kept.clips.size());
    for (qsizetype i = 0; i < m_kept.clips.size(); ++i)
        if (!m_hints.contains(m_kept.clips[i].id)) // the first of clips sharing an id
            m_hints.insert(m_kept.clips[i].id, i);
}

Project MagicPlanFrames::at(const QList<std::optional<double>> &progress) {
    const qsizetype n = m_plan.tasks.size();
    const auto progressOf = [&](qsizetype i) -> std::optional<double> {
        return i < progress.size() ? progress[i] : std::nullopt;
    };
    const auto finished = [&](qsizetype i) {
        const auto p = progressOf(i);
        return p && *p >= 1;
    };

    bool rewound = false;
    QList<qsizetype> newlyFinished;
    for (qsizetype i = 0; i < n; ++i) {
        // A kept task whose progress fell below 1 or vanished means time went back.
        if (m_inKept[i] && !finished(i))
            rewound = true;
        else if (!m_inKept[i] && finished(i))
            newlyFinished.append(i);
    }
    // A rewind drops the cache and rebuilds it from the base, treating every task finished now as
    // newly finished, in list order.
    if (rewound) {
        m_inKept.fill(false);
        m_keptCount = 0;
        keep(m_plan.base);
        newlyFinished.clear();
        for (qsizetype i = 0; i < n; ++i)
            if (finished(i))
                newlyFinished.append(i);
    }
    if (!newlyFinished.isEmpty()) {
        m_keptCount += newlyFinished.size();
        for (qsizetype i : newlyFinished)
            m_inKept[i] = true;
        // Once all tasks are finished, the kept project comes from outcome, so the last frame
        // keeps list order even when tasks finished in another order.
        if (m_keptCount == n) {
            keep(m_plan.outcome());
        } else {
            // Newly finished tasks are applied at progress 1, in list order, to a copy. The copy
            // then becomes the kept project and the hints are rebuilt to match it.
            Project kept = m_kept;
            for (qsizetype i : newlyFinished)
                m_plan.tasks[i].edit.apply(kept, 1, &m_hints);
            keep(std::move(kept));
        }
    }

    Project frame = m_kept;
    // Tasks not yet started are skipped. Moving tasks are applied at their own progress, in list
    // order, to a fresh copy, so the kept project stays untouched between frames.
    for (qsizetype i = 0; i < n; ++i)
        if (const auto p = progressOf(i); p && !m_inKept[i])
            m_plan.tasks[i].edit.apply(frame, *p, &m_hints);
    return frame;
}
