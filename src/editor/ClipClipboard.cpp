/*
 * Holds copied clips together with the assets they use and each clip's track index among tracks of
 * its kind, so they can be pasted into the same or another project. copying builds a clipboard
 * from a project, and carriedInto maps it onto a target project. shared returns one function-local
 * static instance.
 */
#include "editor/ClipClipboard.h"

#include "editor/EditorModel.h"

#include <algorithm>

ClipClipboard &ClipClipboard::shared() {
    static ClipClipboard clipboard;
    return clipboard;
}

ClipClipboard ClipClipboard::copying(const Project &project, const QList<Clip> &clips,
                                     EditorModel *source) {
    ClipClipboard k;
    k.source = source;
    if (clips.isEmpty())
        return k;
    double earliest = clips.first().start;
    IDSet used;
    for (const Clip &c : clips) {
        earliest = std::min(earliest, c.start);
        if (c.assetID)
            used.insert(*c.assetID);
        if (c.reversedFrom)
            used.insert(c.reversedFrom->assetID);
        // A clip whose track isn't found gets no entry here and falls back to a track token when
        // carried.
        if (const auto index = project.trackIndex(c.trackID, trackKind(c.kind)))
            k.trackIndex.insert(c.id, *index);
    }
    // Starts are shifted so the earliest copied clip sits at 0; for example, starts 3 and 5 become
    // 0 and 2.
    for (Clip c : clips) {
        c.start -= earliest;
        k.clips.append(std::move(c));
    }
    for (const MediaAsset &a : project.assets)
        if (used.contains(a.id))
            k.assets.append(a);
    return k;
}

ClipClipboard::Carried ClipClipboard::carriedInto(const Project &target) const {
    Carried carried;
    QHash<QUuid, QUuid> assetMap;
    for (const MediaAsset &a : assets) {
        const auto found =
            std::find_if(target.assets.begin(), target.assets.end(),
                         [&](const MediaAsset &t) { return t.id == a.id || t.path == a.path; });
        if (found != target.assets.end()) {
            assetMap.insert(a.id, found->id);
        } else {
            carried.newAssets.append(a);
            assetMap.insert(a.id, a.id);
        }
    }
    for (Clip c : clips) {
        if (c.assetID)
            c.assetID = assetMap.value(*c.assetID, *c.assetID);
        if (c.reversedFrom)
            c.reversedFrom->assetID =
                assetMap.value(c.reversedFrom->assetID, c.reversedFrom->assetID);
        const TrackKind kind = trackKind(c.kind);
        const SharedList<Track> &tracks = target.tracks(kind);
        const auto index = trackIndex.constFind(c.id);
        // The same track index is used only when the target has that track and it isn't locked.
        // Otherwise the clip gets the track token for its kind.
        if (index != trackIndex.constEnd() && *index < tracks.size() && !tracks[*index].locked)
            c.trackID = tracks[*index].id;
        else
            c.trackID = kind == TrackKind::video ? TrackToken::video() : TrackToken::audio();
        carried.clips.append(std::move(c));
    }
    return carried;
}
