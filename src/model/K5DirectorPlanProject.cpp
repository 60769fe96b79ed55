/*
 * Applies a director plan to a project's shots and stores it as the project's plan.
 * `applyK5DirectorPlan` checks the plan, compares its project and expected stored version, and
 * limits which shots it may touch to the scope of the stored plan. When adopting, it makes new
 * shots or saves drafts on existing ones over a copy of the list, then reorders the plan's shots
 * in row order. The project changes only after every check has passed. Other helpers compare a
 * stored plan, find shots on disk with no descendant open, and rebuild an adopted plan from the
 * current shots.
 */
#include "K5DirectorPlanProject.h"

#include "K5ShotProject.h"

#include <QHash>
#include <QSet>

namespace {

// Returns `nullopt`, so a refusal reads as one `return refusePlan(...)` statement. The problem is
// written only when the caller gave somewhere to put it.
std::nullopt_t refusePlan(K5Problem *problem, const QString &why) {
    if (problem)
        *problem = {why};
    return std::nullopt;
}

// The shots the current plan may revise: its rows and the shots they suggest.
QSet<QUuid> planScope(const Project &project) {
    // The scope comes from the plan already stored in the project, not from the incoming plan.
    // With no stored plan, it is empty.
    QSet<QUuid> scope;
    if (!project.k5DirectorPlan)
        return scope;
    for (const K5DirectorPlan::Row &row : project.k5DirectorPlan->shots) {
        scope.insert(row.id);
        if (row.suggestedShot)
            scope.insert(row.suggestedShot->id);
    }
    return scope;
}

// Each position held by a plan shot takes the next plan shot in row order; shots outside the
// plan keep their places.
SharedList<K5Shot> inPlanOrder(const SharedList<K5Shot> &shots,
                               const QList<K5DirectorPlan::Row> &rows) {
    QHash<QUuid, qsizetype> byID;
    for (qsizetype i = 0; i < shots.size(); ++i)
        byID.insert(shots[i].id, i); // ids are unique here
    QList<qsizetype> planned;        // positions in `shots` of the plan's shots, in row order
    QSet<QUuid> rowIDs;
    for (const K5DirectorPlan::Row &row : rows) {
        rowIDs.insert(row.id);
        if (const auto found = byID.constFind(row.id); found != byID.constEnd())
            planned.append(*found);
    }
    // The last position holding a plan shot. Any plan shots still unplaced there are appended
    // after it.
    qsizetype last = -1;
    for (qsizetype i = 0; i < shots.size(); ++i)
        if (rowIDs.contains(shots[i].id))
            last = i;
    SharedList<K5Shot> ordered;
    ordered.reserve(shots.size());
    // Example: shots X, A, Y, B, N with rows N, A, B. `planned` is 4, 1, 3. X stays, A's place
    // takes N, Y stays, B's place takes A, and N's place takes B. The result is X, N, Y, A, B.
    qsizetype next = 0;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        if (!rowIDs.contains(shots[i].id)) {
            ordered.appendShared(shots, i);
            continue;
        }
        // Every plan shot has one position; the fallback keeps a shot should one not.
        ordered.appendShared(shots, next < planned.size() ? planned[next++] : i);
        if (i == last)
            while (next < planned.size())
                ordered.appendShared(shots, planned[next++]);
    }
    return ordered;
}

} // namespace

std::optional<K5DirectorPlan> applyK5DirectorPlan(Project &project, K5DirectorPlan plan,
                                                  const std::optional<QUuid> &expected, bool adopt,
                                                  K5Problem *problem) {
    if (const auto refused = plan.validate()) {
        if (problem)
            *problem = *refused;
        return std::nullopt;
    }
    const std::optional<QUuid> current =
        project.k5DirectorPlan ? std::optional<QUuid>(project.k5DirectorPlan->id) : std::nullopt;
    // Comparing the stored plan's id with `expected` refuses a plan built on another version. An
    // `expected` of `nullopt` matches only a project with no plan.
    if (project.k5ProjectID != plan.projectID || current != expected)
        return refusePlan(problem, K5PlanText::changed);
    const QSet<QUuid> scope = planScope(project);

    for (K5DirectorPlan::Row &row : plan.shots) {
        if (!row.suggestedShot)
            continue;
        const K5DirectorPlan::SuggestedShot suggested = *row.suggestedShot;
        const auto shot = k5Shot(project, suggested.id);
        // Checked even when only saving: a suggestion must name an existing shot inside the stored
        // plan's scope.
        if (!scope.contains(suggested.id) || !shot)
            return refusePlan(problem, K5PlanText::suggestionOutOfScope);
        if (!adopt)
            continue;
        // A take-over gives the row the suggested shot's id and the revision seen when suggested,
        // and takes the shot's length when the row has none.
        if (row.reuseSuggestedShot.value_or(false)) {
            row.id = suggested.id;
            row.expectedDraft = suggested.revision;
            if (!row.seconds)
                row.seconds = shot->plannedSeconds;
        }
        // An adopted plan keeps no suggestions, taken over or not.
        row.suggestedShot.reset();
        row.reuseSuggestedShot.reset();
    }
    // A take-over can repeat an id.
    if (const auto refused = plan.validate()) {
        if (problem)
            *problem = *refused;
        return std::nullopt;
    }

    QSet<QUuid> shotIDs;
    if (project.k5Shots)
        for (const K5Shot &shot : *project.k5Shots) {
            // A project holding one id twice is refused outright rather than guessing which shot a
            // row means.
            if (shotIDs.contains(shot.id))
                return refusePlan(problem, K5PlanText::identityConflict);
            shotIDs.insert(shot.id);
        }
    // A row may not reuse the id of a shot outside the stored plan's scope.
    for (const K5DirectorPlan::Row &row : plan.shots)
        if (shotIDs.contains(row.id) && !scope.contains(row.id))
            return refusePlan(problem, K5PlanText::identityConflict);

    if (adopt) {
        // Written on a copy of the list, so a refusal of a later row leaves nothing behind.
        SharedList<K5Shot> shots = project.k5Shots.value_or(SharedList<K5Shot>());
        QHash<QUuid, qsizetype> byID;
        for (qsizetype i = 0; i < shots.size(); ++i)
            byID.insert(shots[i].id, i);
        for (K5DirectorPlan::Row &row : plan.shots) {
            const auto found = byID.constFind(row.id);
            if (found == byID.constEnd()) {
                // A row that expected a draft but whose shot is gone is refused. A row without one
                // makes a new shot at the end of the copy.
                if (row.expectedDraft)
                    return refusePlan(problem, K5PlanText::shotRemoved);
                K5Shot made;
                made.id = row.id;
                made.title = row.title;
                made.prompt = row.prompt;
                made.plannedSeconds = row.seconds;
                // The stored row records the revision of the shot it produced, so a later apply
                // can check against it.
                row.expectedDraft = made.draftRevision();
                byID.insert(made.id, shots.size());
                shots.append(std::move(made));
                continue;
            }
            // An existing shot is revised only inside scope and only against a known revision.
            if (!scope.contains(row.id) || !row.expectedDraft)
                return refusePlan(problem, K5PlanText::outsideDraft);
            K5Shot revised = shots[*found];
            // `saveDraft` checks `expectedDraft` against the shot. A false return ends the apply
            // with the problem it reported, and the project is left unchanged.
            if (!revised.saveDraft(row.title, row.prompt, row.seconds, *row.expectedDraft,
                                   std::nullopt, problem))
                return std::nullopt;
            row.expectedDraft = revised.draftRevision();
            shots.replace(*found, std::move(revised));
        }
        project.k5Shots = inPlanOrder(shots, plan.shots);
    }

    // Each store renews the plan's id, so an `expected` id taken earlier no longer matches.
    plan.id = QUuid::createUuid();
    plan.applied = adopt;
    project.k5DirectorPlan = plan;
    return plan;
}

bool holdsK5DirectorPlan(const Project &project, const K5DirectorPlan &plan,
                         const std::optional<SharedList<K5Shot>> &shots) {
    // True only when both the stored plan and the shot list equal the given ones, including both
    // absent.
    return project.k5DirectorPlan == plan && project.k5Shots == shots;
}

std::optional<QUuid> k5ShotNotDescended(const Project &open, const Project &file) {
    if (!file.k5Shots)
        return std::nullopt;
    // Only the first of a repeated id is indexed. With no open shots the index stays empty, so the
    // lookup fails before `open.k5Shots` is ever dereferenced.
    QHash<QUuid, qsizetype> byID;
    if (open.k5Shots)
        for (qsizetype i = 0; i < open.k5Shots->size(); ++i)
            if (!byID.contains((*open.k5Shots)[i].id))
                byID.insert((*open.k5Shots)[i].id, i);
    for (const K5Shot &disk : *file.k5Shots) {
        const auto found = byID.constFind(disk.id);
        // Returns the first shot on disk that is missing from the open project, or whose open copy
        // does not descend from it.
        if (found == byID.constEnd() || !(*open.k5Shots)[*found].descends(disk))
            return disk.id;
    }
    return std::nullopt;
}

// One state per shot, in project order. The list is empty when the project has no shots.
QList<K5DirectorPlan::ShotState> k5ShotStates(const Project &project) {
    QList<K5DirectorPlan::ShotState> states;
    if (!project.k5Shots)
        return states;
    states.reserve(project.k5Shots->size());
    for (const K5Shot &shot : *project.k5Shots)
        states.append(
            {shot.id, shot.title, shot.prompt, shot.plannedSeconds, shot.draftRevision()});
    return states;
}

K5DirectorPlan refreshedK5DirectorPlan(const K5DirectorPlan &plan, const Project &project) {
    // Returns a saved plan before building the states, which `refreshed` would ignore anyway.
    if (!plan.applied)
        return plan;
    return plan.refreshed(k5ShotStates(project));
}
