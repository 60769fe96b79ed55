/*
 * Plans requests with the local zoom and pointed planners and applies each resulting plan at its
 * end state through playedAtEnd. assetOrder reads the clip order off the result of
 * applyPointedRequest.
 */
#include "diagnostics/selftest/ProbePlanner.h"

#include "diagnostics/selftest/ProbeTimeline.h"
#include "magic/LocalPointed.h"
#include "magic/LocalZoom.h"

namespace SelfTest {

// Taken by value, so the caller's project is left untouched; each later edit sees the results of
// the earlier ones.
Project playedAtEnd(Project project, const MagicPlan &plan) {
    for (const MagicTask &task : plan.tasks)
        task.edit.apply(project, 1.0);
    return project;
}

Project applyZoomRequest(const QString &request, const MagicPointers &pointers,
                         const Project &project) {
    const LocalPointed::Outcome outcome = LocalZoom::plan(request, pointers, project);
    if (!outcome.plan)
        return project;
    return playedAtEnd(project, *outcome.plan);
}

std::optional<Project> applyPointedRequest(const QString &request, const LocalRecipe &recipe,
                                           const MagicPointers &pointers, const Project &project) {
    const std::optional<LocalPointed::Outcome> outcome =
        LocalPointed::plan(request, recipe, pointers, project);
    if (!outcome || !outcome->plan)
        return std::nullopt;
    // The plan is played onto its own base, not onto the project passed in.
    return playedAtEnd(outcome->plan->base, *outcome->plan);
}

QList<QUuid> assetOrder(const QString &request, const MagicPointers &pointers,
                        const Project &project, const QUuid &track) {
    const std::optional<Project> played =
        applyPointedRequest(request, LocalRecipe(), pointers, project);
    if (!played)
        return {};
    QList<QUuid> ids;
    // Kept in the order clipsOnTrack returns.
    for (const Clip &clip : clipsOnTrack(*played, track))
        if (clip.assetID)
            ids.append(*clip.assetID);
    return ids;
}

} // namespace SelfTest
