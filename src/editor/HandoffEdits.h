// The small edits the playback-handoff scenario makes under running playback: clips nudged
// later, the first audio track muted, clips moved onto the second tracks. Each is one step
// through the model's edit path. Main thread only.
#pragma once

#include <QList>
#include <QUuid>

class EditorModel;
struct Project;

// Puts every listed clip on the second audio track when it is an audio clip, else on the
// second video track, its times unchanged. Ids of no clip, and a project without a second
// track of the kind, change nothing.
void moveClipsToSecondTracks(Project &project, const QList<QUuid> &clipIDs);

// Every listed clip 0.5 s later, as one undo step; unknown ids are passed over.
void nudgeClipsLater(EditorModel &model, const QList<QUuid> &clipIDs);

// The first audio track's mute, as one undo step (none when unchanged or without a track).
void setFirstAudioTrackMuted(EditorModel &model, bool muted);
