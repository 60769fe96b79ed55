// The one text an outside coding agent starts with: who it is and which tools it may use, what
// the person asked, where they were in the editor and what they pointed at with "@", what the
// timeline holds, and the working rules. Built once per run from the request as typed, the tab's
// live project and the pointers captured when the person asked. Pure; reads no file; main
// thread (it reads project values only, so any thread is safe too).
#pragma once

#include "magic/MagicMention.h"
#include "model/Project.h"

#include <QList>
#include <QString>

#include <optional>

namespace AgentPrompt {

// The whole prompt: paragraphs joined by one empty line.
QString prompt(const QString &request, const Project &project,
               const std::optional<MagicPointers> &pointers);

// Where they were, what they pointed at and the times they typed; none when the project has no
// clips and the request no mentions. `request` is already trimmed.
std::optional<QString> pointerSection(const MagicPointers &pointers, const QString &request,
                                      const Project &project);

// `"name" on V1 3.00s-7.50s (id <UUID>)`.
QString clipLine(const Clip &clip, const Project &project);
// "V" or "A" and the 1-based index of the clip's track; "A1" for a track in neither list.
QString trackName(const Clip &clip, const Project &project);
// One group of a folder mention: the heading, then at most `budget` files by name and id, the
// rest counted; `budget` is lowered by the files listed.
QString folderGroupLine(const QString &heading, const QList<MediaAsset> &files, int &budget);

// The fixed working rules, 17 lines.
QString workingRules();

} // namespace AgentPrompt
