// Probes that hand a plain-language request to one of the local direct commands, play the plan
// it makes onto a copy of the project (every edit at its end, without the show) and give back
// the part of the result a check inspects. The project passed in is never changed. Pure; main
// thread like the planners.
#pragma once

#include "magic/MagicMention.h"
#include "magic/MagicPlan.h"
#include "model/Project.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace SelfTest {

// The plan's base with each task's edit applied in order at progress 1.
Project replayPlan(const MagicPlan &plan);
// The same onto `project` (a copy) rather than the plan's base.
Project replayPlanOnto(const MagicPlan &plan, Project project);

// The captions command on `request` with no transcript for any clip; none without a plan.
std::optional<Project> applyCaptionsRequest(const QString &request, const Project &project,
                                            const MagicPointers &pointers);
// "remove the captions" on the project; none for no project or no plan.
std::optional<Project> removeCaptions(const std::optional<Project> &project,
                                      const MagicPointers &pointers);
// The first text clip after the title command planned `request` with the playhead at 0; none
// when the command does not take it, makes no plan or places no text.
std::optional<Clip> titleAfterRequest(const QString &request, const Project &project);
// Whether `request` names one of `markers` with "@" (the project's media count, no clips or
// folders).
bool mentionsMarker(const QString &request, const Project &project,
                    const QList<MagicMention::MarkerLabel> &markers);

// The video clips of `project` by start: first letter of the asset's name ("?" for no asset)
// and the start in "%g", joined by blanks; " unsynced" follows when a video clip lacks a sound
// partner (same link, start and end within 1e-6).
QString describeClips(const Project &project);
// The add command on `request` (also its wording) with the playhead at 0 and `selected`,
// described as above; "-" without a plan.
QString describeAfterAdd(const QString &request, const QList<QUuid> &selected,
                         const Project &project);

} // namespace SelfTest
