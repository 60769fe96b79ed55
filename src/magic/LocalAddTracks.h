// Track bodies of the local planners' "Add audio track" and "Add video track" change edits. A
// show rebuilds its project from the plan's base every frame, but a plan applied on top of a
// project that already holds the track (twice, or after an undo and redo) must not make a
// second track with the same id: a body whose id already exists does nothing.
#pragma once

#include "model/Project.h"

namespace LocalAdd {

// Appends an audio track with the given id, unless some track already has that id.
void appendAudioTrack(const QUuid &id, Project &project);
// The same for a video track.
void appendVideoTrack(const QUuid &id, Project &project);

} // namespace LocalAdd
