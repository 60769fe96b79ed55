// Runs a plain-language request through a local direct planner and plays the plan it makes at
// once, every edit at its final state, onto a copy of a project: the planner checks look at the
// timeline a request leaves behind, never at the animated show. Pure; main thread like the
// planners.
#pragma once

#include "magic/LocalRecipe.h"
#include "magic/MagicMention.h"
#include "magic/MagicPlan.h"
#include "model/Project.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace SelfTest {

// `project` with the edit of every task applied in task order at progress 1; the tasks' waits
// and delays only matter to a show.
Project playedAtEnd(Project project, const MagicPlan &plan);

// The project after the zoom planner's plan; unchanged when it makes none.
Project applyZoomRequest(const QString &request, const MagicPointers &pointers,
                         const Project &project);
// The plan's own base with the pointed planner's plan played; none without a plan.
std::optional<Project> applyPointedRequest(const QString &request, const LocalRecipe &recipe,
                                           const MagicPointers &pointers, const Project &project);
// The asset ids of the track's clips by start after the pointed plan of `request` (read with an
// empty recipe) is played, clips without asset left out; [] without a plan.
QList<QUuid> assetOrder(const QString &request, const MagicPointers &pointers,
                        const Project &project, const QUuid &track);

} // namespace SelfTest
