#include "editor/ShotDrafts.h"

// Nothing changes without both a project id and a plan, or when the plan already carries that id.
void rebindK5DirectorPlan(Project &project) {
    if (!project.k5ProjectID || !project.k5DirectorPlan)
        return;
    K5DirectorPlan &plan = *project.k5DirectorPlan;
    if (plan.projectID == *project.k5ProjectID)
        return;
    plan.projectID = *project.k5ProjectID;
    plan.id = QUuid::createUuid();
}
