// What one Magic run does to a project: the project it starts from and its ordered steps.
// The order of the tasks is the order the edits take effect; `after` and `delay` only decide
// when a player shows each one. Plain values without equality or JSON form; main thread.
#pragma once

#include "magic/MagicEdit.h"

#include <QHash>
#include <QList>

#include <optional>

struct MagicTask {
    MagicEdit edit;
    QList<int> after; // positions of earlier tasks that must have ended first
    double delay = 0; // seconds after those (after the run's start when `after` is empty)

    MagicTask(MagicEdit edit, QList<int> after = {}, double delay = 0)
        : edit(std::move(edit)), after(std::move(after)), delay(delay) {}
};

struct MagicPlan {
    Project base;
    QList<MagicTask> tasks;
    // The live project the plan was made against; a player refuses the plan once the tab's
    // project is no longer this one (none: not checked).
    std::optional<Project> origin = std::nullopt;

    // The project the plan leads to: every edit applied once at progress 1, in list order.
    Project outcome() const;

    // A copy in which each trim or removal that spans clips of several linked groups becomes
    // one edit per group, each 0.07 s after the one before; every task still waits for what
    // it waited for (all parts of a split task).
    MagicPlan splitByLinkGroup() const;

    // Clip id -> link id for every linked clip of `project`; later calls overwrite.
    static void recordLinks(const Project &project, QHash<QUuid, QUuid> &links);
    // `ids` in groups of one link each (an unlinked clip stands alone), in the order of each
    // group's first id.
    static QList<QList<QUuid>> groupByLink(const QList<QUuid> &ids,
                                           const QHash<QUuid, QUuid> &links);
};

// The project a plan shows at one moment of its animation, as a show needs it every frame: the
// base with the finished tasks applied in the order they finished (tasks finishing together in
// list order), then the tasks still moving at their own progress, in list order. A task starts
// only after the tasks it waits for have ended, so that order keeps every `after`; the finished
// tasks are kept between frames, so a frame applies only the tasks that move. Once every task
// is over the frame is the plan's outcome, list order and all (finishing order may place the
// same clips in another order of `clips`). Main thread; one per played plan.
class MagicPlanFrames {
  public:
    explicit MagicPlanFrames(MagicPlan plan);

    const MagicPlan &plan() const { return m_plan; }

    // `progress[i]` is task i's progress (1 or more once it is over), or none before it
    // starts; missing entries count as not started. Going back in time starts again from the
    // base.
    Project at(const QList<std::optional<double>> &progress);

    // How many finished tasks the kept project holds.
    qsizetype keptTasks() const { return m_keptCount; }

  private:
    void keep(Project project);

    MagicPlan m_plan;
    Project m_kept;
    QList<bool> m_inKept;
    qsizetype m_keptCount = 0;
    MagicEdit::ClipHints m_hints; // where the kept project's clips are
};
