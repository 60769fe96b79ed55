/*
 * Runs AutoPlanner::plan or LocalImprover::improve as a job on the shared work pool and returns a
 * future that will hold the planner's answer.
 */
#include "magic/PlannerJobs.h"

#include "platform/WorkPool.h"
#include <QtConcurrent/QtConcurrentRun>

namespace PlannerJobs {

QFuture<std::optional<EditDecision>> bestCut(QList<AutoPlanner::Footage> clips,
                                             std::optional<AutoPlanner::Song> music,
                                             LocalRecipe recipe) {
    // The arguments are moved into the job, so it owns its inputs and later changes by the caller
    // cannot reach it.
    return QtConcurrent::run(&workPool(), [clips = std::move(clips), music = std::move(music),
                                           recipe = std::move(recipe)] {
        return AutoPlanner::plan(clips, music, recipe);
    });
}

QFuture<std::optional<LocalImprover::Outcome>>
improvement(Project project, LocalImprover::Analyses analyses, std::optional<MusicAnalysis> music,
            LocalRecipe recipe, std::optional<MediaAsset> musicAsset) {
    return QtConcurrent::run(&workPool(), [project = std::move(project),
                                           analyses = std::move(analyses), music = std::move(music),
                                           recipe = std::move(recipe),
                                           musicAsset = std::move(musicAsset)] {
        return LocalImprover::improve(project, analyses, music, recipe, musicAsset);
    });
}

} // namespace PlannerJobs
