/*
 * Adds a track of the given kind with a chosen id to the project's audio or video list, and skips
 * it when findTrack already finds that id.
 */
#include "magic/LocalAddTracks.h"

namespace {

void appendTrack(TrackKind kind, const QUuid &id, Project &project) {
    if (project.findTrack(id))
        return;
    Track track(kind);
    track.id = id;
    (kind == TrackKind::audio ? project.audioTracks : project.videoTracks).append(track);
}

} // namespace

namespace LocalAdd {

void appendAudioTrack(const QUuid &id, Project &project) {
    appendTrack(TrackKind::audio, id, project);
}

void appendVideoTrack(const QUuid &id, Project &project) {
    appendTrack(TrackKind::video, id, project);
}

} // namespace LocalAdd
