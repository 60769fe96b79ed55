/*
 * Keeps the project's video and audio track lists and finds room for clips on them. A track id is
 * looked up in the video list first and then in the audio list. Removing a track also drops its
 * clips, and each kind keeps at least one track. resolveTrackTokens swaps placeholder track ids on
 * clips for newly added tracks. freeTrack and firstFreeVideoSlot both use occupies() to decide
 * where a span fits.
 */
#include "Project.h"

#include <algorithm>

namespace {

// Clips that merely touch the span within 1e-6 s leave it free.
bool occupies(const Project &p, const QUuid &trackID, double at, double length) {
    return std::any_of(p.clips.begin(), p.clips.end(), [&](const Clip &c) {
        // Example: a clip from 2 to 5 and a span at 5 of length 1: 2 < 5.999999 holds, but 5 >
        // 5.000001 fails, so the span is free.
        return c.trackID == trackID && c.start < at + length - 1e-6 && c.end() > at + 1e-6;
    });
}

bool removeTrackFrom(SharedList<Track> &tracks, SharedList<Clip> &clips, const QUuid &id) {
    // With a single track left in this list nothing is removed, even when the id matches.
    if (tracks.size() < 2)
        return false;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id != id)
            continue;
        tracks.removeAt(i);
        // The track's clips go with it, so no clip is left on a track that is gone.
        clips.removeIf([&](const Clip &c) { return c.trackID == id; });
        return true;
    }
    return false;
}

void updateFirst(SharedList<Track> &tracks, const QUuid &id,
                 const std::function<void(Track &)> &change) {
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id != id)
            continue;
        // Changed on a copy so an unchanged track stays shared with older projects.
        Track t = tracks[i];
        change(t);
        if (!(t == tracks[i]))
            tracks.replace(i, std::move(t));
        return;
    }
}

} // namespace

// The new track goes at the end of its kind's list.
QUuid Project::addTrack(TrackKind kind) {
    Track track(kind);
    const QUuid id = track.id;
    (kind == TrackKind::audio ? audioTracks : videoTracks).append(std::move(track));
    return id;
}

// Both take the id by value inside: a caller may pass a track's own id, which the removal or
// the replacement frees while it is still compared against.
void Project::removeTrack(const QUuid &id) {
    const QUuid key = id;
    // The audio list is searched only when the video list removed nothing, which includes a video
    // list holding a single track.
    if (!removeTrackFrom(videoTracks, clips, key))
        removeTrackFrom(audioTracks, clips, key);
}

void Project::updateTrack(const QUuid &id, const std::function<void(Track &)> &change) {
    const QUuid key = id;
    updateFirst(videoTracks, key, change);
    // No early exit: both lists are searched, and only the first match in each is changed.
    updateFirst(audioTracks, key, change);
}

void Project::resolveTrackTokens() {
    std::optional<QUuid> newVideo;
    std::optional<QUuid> newAudio;
    // All clips holding the video token share one new video track, and all audio-token clips share
    // one new audio track. Each track is added on the first such clip, so a project without tokens
    // gets none.
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const QUuid &trackID = clips[i].trackID;
        if (trackID == TrackToken::video()) {
            if (!newVideo)
                newVideo = addTrack(TrackKind::video);
            clips.edit(i).trackID = *newVideo;
        } else if (trackID == TrackToken::audio()) {
            if (!newAudio)
                newAudio = addTrack(TrackKind::audio);
            clips.edit(i).trackID = *newAudio;
        }
    }
}

std::optional<QUuid> Project::freeTrack(TrackKind kind, double at, double length) const {
    // Returns the first unlocked track, in list order, that has nothing over [at, at + length).
    for (const Track &track : tracks(kind)) {
        if (!track.locked && !occupies(*this, track.id, at, length))
            return track.id;
    }
    return std::nullopt;
}

std::optional<std::pair<QUuid, double>> Project::firstFreeVideoSlot(double from,
                                                                    double length) const {
    std::optional<std::pair<QUuid, double>> answer;
    for (const Track &track : videoTracks) {
        if (track.locked)
            continue;
        // A gap can only open at `from` or at the end of one of this track's clips. Example: from
        // 0, length 2, clips 0–3 and 4–6 give candidates 0, 3, 6. 0 and 3 collide, so 6 is chosen.
        QList<double> candidates{from};
        for (const Clip &c : clips) {
            if (c.trackID == track.id && c.end() > from)
                candidates.append(c.end());
        }
        std::sort(candidates.begin(), candidates.end());
        const auto slot = std::find_if(candidates.begin(), candidates.end(), [&](double v) {
            return !occupies(*this, track.id, v, length);
        });
        if (slot == candidates.end())
            continue;
        // A later track wins only when it is earlier by more than 1e-9, so ties go to the earlier
        // track.
        if (!answer || *slot < answer->second - 1e-9)
            answer = std::pair{track.id, *slot};
    }
    return answer;
}
