// The local planners as background jobs: the editor's callers hand copies of the project and
// the analyses to the work pool and take the plan when it is ready, so the main thread
// never waits on a long library or timeline. The planners are pure, so a job's answer is the
// one a direct call gives; the caller drops answers it no longer wants.
#pragma once

#include "magic/AutoPlanner.h"
#include "magic/LocalImprover.h"

#include <QFuture>

namespace PlannerJobs {

QFuture<std::optional<EditDecision>> bestCut(QList<AutoPlanner::Footage> clips,
                                             std::optional<AutoPlanner::Song> music,
                                             LocalRecipe recipe);

QFuture<std::optional<LocalImprover::Outcome>>
improvement(Project project, LocalImprover::Analyses analyses, std::optional<MusicAnalysis> music,
            LocalRecipe recipe, std::optional<MediaAsset> musicAsset = {});

} // namespace PlannerJobs
