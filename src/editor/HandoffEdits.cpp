/*
 * moveClipsToSecondTracks edits the project it is given directly and makes no undo step itself,
 * while the other two edits go through the model's commit and mute calls.
 */
#include "editor/HandoffEdits.h"

#include "editor/EditorModel.h"
#include "model/Project.h"

void moveClipsToSecondTracks(Project &project, const QList<QUuid> &clipIDs) {
    for (const QUuid &id : clipIDs) {
        Clip *clip = project.editClip(id);
        if (!clip)
            continue;
        // The second track of a kind is index 1; with fewer than two tracks of the clip's kind,
        // the clip stays where it is.
        const SharedList<Track> &tracks =
            clip->kind == ClipKind::audio ? project.audioTracks : project.videoTracks;
        if (tracks.size() >= 2)
            clip->trackID = tracks[1].id;
    }
}

void nudgeClipsLater(EditorModel &model, const QList<QUuid> &clipIDs) {
    model.commitEdit([&clipIDs](Project &p) {
        for (const QUuid &id : clipIDs)
            if (Clip *clip = p.editClip(id))
                clip->start += 0.5;
    });
}

void setFirstAudioTrackMuted(EditorModel &model, bool muted) { model.muteFirstAudioTrack(muted); }
