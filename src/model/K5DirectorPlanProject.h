// The director plan inside a project: storing a plan (and adopting its rows into the shots)
// on a project value, the check that a project read back holds what was stored, and the
// refresh of an adopted plan from the project's shots. Pure functions of values; any thread.
// Failures give none (false) with the sentence in `problem`; the project is then unchanged.
#pragma once

#include "K5DirectorPlan.h"
#include "K5Shot.h"
#include "Project.h"

namespace K5PlanText {
inline const QString changed = QStringLiteral("工程或分镜草稿已改变，请重新打开最新版本。");
inline const QString diskPlanChanged = QStringLiteral("磁盘中的镜头稿已更新，请先重开该工程。");
inline const QString diskShotsChanged =
    QStringLiteral("磁盘中的镜头已有其他修改，请重开工程核对。");
inline const QString suggestionOutOfScope = QStringLiteral("建议关联的原镜头不在本次草稿范围。");
inline const QString identityConflict = QStringLiteral("分镜草稿与工程内其他镜头的身份冲突。");
inline const QString shotRemoved = QStringLiteral("已确认镜头已被移除，请重新载入。");
inline const QString outsideDraft = QStringLiteral("当前镜头不在此草稿的可修改范围。");
} // namespace K5PlanText

// Stores `plan` as the project's plan under a new id, `applied` set to `adopt`. `expected` is
// the id of the plan the caller read (none: the project had none). Adopting also writes every
// row into the shots (revising a shot of the current plan under its row's draft revision, or
// making a new shot) and puts the plan's shots in row order among the others.
std::optional<K5DirectorPlan> applyK5DirectorPlan(Project &project, K5DirectorPlan plan,
                                                  const std::optional<QUuid> &expected, bool adopt,
                                                  K5Problem *problem = nullptr);

// Whether a project read back holds `plan` and exactly `shots` (both unset counts as equal).
bool holdsK5DirectorPlan(const Project &project, const K5DirectorPlan &plan,
                         const std::optional<SharedList<K5Shot>> &shots);

// The first id among the file's shots (in file order) that the open project lacks or holds
// in a state that does not descend from the file's; none when every file shot is accounted for.
std::optional<QUuid> k5ShotNotDescended(const Project &open, const Project &file);

// The project's shots as the refresh of an adopted plan reads them.
QList<K5DirectorPlan::ShotState> k5ShotStates(const Project &project);
// `plan` brought up to date with the project's shots when it was adopted.
K5DirectorPlan refreshedK5DirectorPlan(const K5DirectorPlan &plan, const Project &project);
