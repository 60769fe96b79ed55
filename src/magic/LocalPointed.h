// Requests aimed at the selection, the in/out range or the playhead ("@selected is no good",
// "keep only the range", "split here"), and the named-clip move and add that get the first word:
// the planner, the bodies of its change edits and the look-ups of named clips. Range ends and
// playhead times are taken on the frame grid. Pure; main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/LocalRecipe.h"
#include "magic/MagicMention.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace LocalPointed {

std::optional<Outcome> plan(const QString &request, const LocalRecipe &recipe,
                            const MagicPointers &pointers, const Project &project);

// --- Bodies of the change edits ---------------------------------------------------------------
QList<MagicEdit> lookEdits(const IDSet &ids, const Project &project,
                           const std::optional<QString> &look);
void takeLookOff(Project &project, const QUuid &clip);
void keepRange(Project &project, double from, double to);
void removeRange(Project &project, double from, double to);
void cutAtRange(Project &project, double from, double to);
// Later clips of the same tracks follow the retimed ones.
void speedRange(Project &project, double from, double to, double speed);
void lookRange(Project &project, double from, double to, const QString &look);
void endHere(Project &project, double at);
void startHere(Project &project, double at);
void splitHere(Project &project, const IDSet &clips, double at);

// --- Named clips ------------------------------------------------------------------------------
QString mentionName(const QUuid &id, const Project &project,
                    const QList<MagicMention::ClipLabel> &labels);
std::optional<Clip> timelineClip(const QUuid &id, const QList<Clip> &clips);
QList<Clip> linkedClips(const Clip &clip, const Project &project);
void applyStarts(const QHash<QUuid, double> &shifts, Project &project);

std::optional<Outcome> moveNamedClip(const QString &request, const Project &project);
// The same with the project's clip labels already made (a long edit has thousands).
std::optional<Outcome> moveNamedClip(const QString &request, const Project &project,
                                     const QList<MagicMention::ClipLabel> &labels);
// The longest clip a request may ask for.
inline constexpr double maxNamedClipSeconds = 24 * 3600;
std::optional<Outcome> addNamedClip(const QString &request, const LocalRecipe &recipe,
                                    const Project &project, std::optional<double> at);

} // namespace LocalPointed
