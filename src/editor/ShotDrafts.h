// The editor's share of the generation features' project data: the shot records and their
// project operations (model/K5Shot.h, model/K5ShotProject.h), and binding the director plan to
// the project's identity. Any thread; pure functions of values.
#pragma once

#include "editor/EditorTypes.h"
#include "model/K5ShotProject.h"
#include "model/Project.h"

// Gives the director plan the project's identity (and a new plan id) when it names another.
void rebindK5DirectorPlan(Project &project);
