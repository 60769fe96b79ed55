/*
 * Read-only queries and small derived values over a project, plus the default layout of tracks.
 * Lookups scan their list in order and return the first match. Pointer forms point into the
 * project's lists, while optional forms return copies. Frame-based values go through effectiveFps,
 * so a missing or invalid rate acts as 30.
 */
#include "Project.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

// A rate that is not finite or not positive falls back to 30.
double effectiveFps(double fps) { return std::isfinite(fps) && fps > 0 ? fps : 30.0; }

bool directoryExists(const QString &path) { return QFileInfo(path).isDir(); }

Project::Project() {
    videoTracks.append(Track(TrackKind::video));
    videoTracks.append(Track(TrackKind::video));
    audioTracks.append(Track(TrackKind::audio));
    audioTracks.append(Track(TrackKind::audio));
}

// Returns 0 for a project with no clips.
double Project::duration() const {
    double longest = 0;
    for (const Clip &c : clips)
        longest = std::max(longest, c.end());
    return longest;
}

std::pair<double, double> Project::frameSize() const { return {double(width), double(height)}; }

// A height below 1 is treated as 1, which avoids division by zero.
double Project::aspectRatio() const { return double(width) / (height < 1 ? 1.0 : double(height)); }

// Example: at 25 fps, 1.03 becomes 25.75 frames, rounds to 26 and returns 1.04.
double Project::snapToFrame(double t) const {
    const double f = effectiveFps(fps);
    return std::round(t * f) / f;
}

const MediaAsset *Project::findAsset(const std::optional<QUuid> &id) const {
    if (!id)
        return nullptr;
    for (const MediaAsset &a : assets)
        if (a.id == *id)
            return &a;
    return nullptr;
}

std::optional<MediaAsset> Project::asset(const std::optional<QUuid> &id) const {
    if (const MediaAsset *a = findAsset(id))
        return *a;
    return std::nullopt;
}

const Clip *Project::findClip(const QUuid &id) const {
    for (const Clip &c : clips)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::optional<Clip> Project::clip(const QUuid &id) const {
    if (const Clip *c = findClip(id))
        return *c;
    return std::nullopt;
}

std::optional<qsizetype> Project::clipIndex(const QUuid &id) const {
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (clips[i].id == id)
            return i;
    return std::nullopt;
}

Clip *Project::editClip(const QUuid &id) {
    const auto i = clipIndex(id);
    return i ? &clips.edit(*i) : nullptr;
}

const Track *Project::findTrack(const QUuid &id) const {
    for (const Track &t : videoTracks)
        if (t.id == id)
            return &t;
    for (const Track &t : audioTracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

std::optional<Track> Project::track(const QUuid &id) const {
    if (const Track *t = findTrack(id))
        return *t;
    return std::nullopt;
}

const SharedList<Track> &Project::tracks(TrackKind kind) const {
    return kind == TrackKind::audio ? audioTracks : videoTracks;
}

std::optional<qsizetype> Project::trackIndex(const QUuid &id, TrackKind kind) const {
    const SharedList<Track> &list = tracks(kind);
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return std::nullopt;
}

bool Project::isTrackLocked(const QUuid &id) const {
    const Track *t = findTrack(id);
    return t && t->locked;
}

bool Project::isAudible(const Track &track) const {
    // Only audio tracks are checked for solo. While any is soloed, only soloed tracks are audible.
    if (track.muted)
        return false;
    for (const Track &t : audioTracks)
        if (t.solo)
            return track.solo;
    return true;
}

IDSet Project::unlockedClipIDs(const IDSet &ids) const {
    IDSet locked;
    for (const Track &t : videoTracks)
        if (t.locked)
            locked.insert(t.id);
    for (const Track &t : audioTracks)
        if (t.locked)
            locked.insert(t.id);
    // When no track is locked the ids come back as given. Otherwise only ids of existing clips on
    // unlocked tracks remain.
    if (locked.isEmpty())
        return ids;
    IDSet result;
    for (const Clip &c : clips)
        if (ids.contains(c.id) && !locked.contains(c.trackID))
            result.insert(c.id);
    return result;
}

// Follows links one step: clips sharing a link with a chosen clip are added.
IDSet Project::withLinkedClips(const IDSet &ids) const {
    IDSet links;
    for (const Clip &c : clips)
        if (c.linkID && ids.contains(c.id))
            links.insert(*c.linkID);
    if (links.isEmpty())
        return ids;
    IDSet result = ids;
    for (const Clip &c : clips)
        if (c.linkID && links.contains(*c.linkID))
            result.insert(c.id);
    return result;
}

QString Project::displayName(const Clip &clip) const {
    switch (clip.kind) {
    case ClipKind::solid:
        return u"Solid"_s;
    case ClipKind::text: {
        QString s = clip.text.string;
        // Line breaks become spaces, and an empty text falls back to "Text".
        s.replace(u'\n', u' ');
        return s.isEmpty() ? u"Text"_s : s;
    }
    default:
        if (const MediaAsset *a = findAsset(clip.assetID))
            return a->name;
        return u"Missing"_s;
    }
}

std::optional<double> Project::sourceDuration(const Clip &clip) const {
    if (!clip.isTimedMedia())
        return std::nullopt;
    if (const MediaAsset *a = findAsset(clip.assetID))
        return a->duration;
    return std::nullopt;
}

QList<Marker> Project::sortedMarkers() const {
    QList<Marker> result;
    if (!markers)
        return result;
    result.reserve(markers->size());
    for (const Marker &m : *markers)
        result.append(m);
    // The stable sort keeps markers with equal times in stored order.
    std::stable_sort(result.begin(), result.end(),
                     [](const Marker &a, const Marker &b) { return a.time < b.time; });
    return result;
}

std::optional<TimeRange> Project::inOutRange() const {
    if (!inPoint && !outPoint)
        return std::nullopt;
    // A missing in point counts as 0 and a missing out point as the duration. Swapped points are
    // put in order. Example at 30 fps: in 2 and out 2.02 are less than one frame apart, so the
    // result is nullopt.
    const double a = inPoint.value_or(0.0);
    const double b = outPoint ? *outPoint : duration();
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    if (high - low >= 1.0 / effectiveFps(fps))
        return TimeRange{low, high};
    return std::nullopt;
}
