/*
 * Cuts, trims, deletes and retimes the clips of a Project. split cuts clips in two at a time, and
 * both trimmed and rippleDelete are built on it. deleteClips and rippleDelete can close the gap
 * they leave by shifting later clips on the same track. setSpeed clamps the speed and hands over
 * to retimeClips. Clips are changed only through clips.edit, so clips left unchanged stay shared
 * with earlier copies of the project.
 */
#include "Project.h"

#include "IDMatch.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Ripple shifts never push a clip before time zero.
double notBelowZero(double t) { return t < 0 ? 0 : t; }

} // namespace

IDSet Project::split(const IDSet &ids, double at) {
    // Half a frame: a cut closer than this to either edge would leave a sliver, so that clip is
    // not cut. At 30 fps the margin is about 0.0167 s.
    const double margin = 0.5 / effectiveFps(fps);
    // Right parts are appended, so the index of every clip named here stays valid.
    QHash<QUuid, qsizetype> firstIndex;
    // When a clip id occurs more than once, only its first position is used.
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (ids.contains(clips[i].id) && !firstIndex.contains(clips[i].id))
            firstIndex.insert(clips[i].id, i);

    // Maps each old link id to one new link id, so the right parts of linked clips share a new
    // link, apart from their left parts.
    QHash<QUuid, QUuid> newLinks;
    IDSet rightParts;
    for (const QUuid &id : ids) {
        const auto found = firstIndex.constFind(id);
        if (found == firstIndex.cend())
            continue;
        const qsizetype index = *found;
        const Clip &clip = clips[index];
        // Example: a clip starting at 2 s that lasts 4 s, at 30 fps: a cut at 5.99 falls past 6 -
        // 0.0167 = 5.9833, so that clip stays whole.
        if (!(clip.start + margin < at && at < clip.end() - margin))
            continue;

        Clip right = clip;
        right.id = QUuid::createUuid();
        // The cut edges start with no fade: the fade-in stays on the left part and the fade-out
        // (below) on the right.
        right.fadeIn = 0;
        right.trimStart(at);
        if (clip.linkID) {
            auto link = newLinks.find(*clip.linkID);
            if (link == newLinks.end())
                link = newLinks.insert(*clip.linkID, QUuid::createUuid());
            right.linkID = *link;
        }

        // The right part was already copied from `clip` before the list is edited here.
        Clip &left = clips.edit(index);
        left.fadeOut = 0;
        left.trimEnd(at);

        rightParts.insert(right.id);
        // Appending after the edit keeps `index` pointing at the left part, and keeps the stored
        // indices of the other named clips valid.
        clips.append(std::move(right));
    }
    return rightParts;
}

// Returns a copy holding only what lies between from and to, shifted so that `from` becomes 0;
// this project is unchanged.
Project Project::trimmed(double from, double to) const {
    Project copy = *this;
    IDSet all;
    for (const Clip &c : copy.clips)
        all.insert(c.id);
    // The right parts made at `from` are added to `all`, so the second split can cut them at `to`
    // as well.
    copy.split(all, from);
    for (const Clip &c : copy.clips)
        all.insert(c.id);
    copy.split(all, to);

    // Drops clips lying wholly before `from` or after `to`, within edgeTolerance.
    copy.clips.removeIf([&](const Clip &c) {
        return c.end() <= from + edgeTolerance || c.start >= to - edgeTolerance;
    });
    for (qsizetype i = 0; i < copy.clips.size(); ++i) {
        const double start = copy.clips[i].start - from;
        // Only clips whose start actually changes are edited, so trimming from 0 leaves every clip
        // shared.
        if (start != copy.clips[i].start)
            copy.clips.edit(i).start = start;
    }

    if (copy.markers) {
        SharedList<Marker> &markers = *copy.markers;
        // Markers exactly at `from` or `to` are kept.
        markers.removeIf([&](const Marker &m) { return !(from <= m.time && m.time <= to); });
        for (qsizetype i = 0; i < markers.size(); ++i) {
            const double time = markers[i].time - from;
            if (time != markers[i].time)
                markers.edit(i).time = time;
        }
    }
    // In and out points are cleared, not shifted.
    copy.inPoint.reset();
    copy.outPoint.reset();
    return copy;
}

void Project::deleteClips(const IDSet &ids, bool ripple) {
    struct Removed {
        QUuid trackID;
        double start = 0;
        double duration = 0;
    };
    const IDMatch removing(ids);
    QList<Removed> removed;
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (const Clip &c = clips[i]; removing(c.id)) {
            removed.append({c.trackID, c.start, c.duration});
            at.push_back(i);
        }
    if (removed.isEmpty())
        return;
    std::stable_sort(removed.begin(), removed.end(),
                     [](const Removed &a, const Removed &b) { return a.start > b.start; });
    // A few go by position, from the back; many in one pass over the list.
    if (at.size() <= 8) {
        // Going from the back keeps the lower indices still to be removed valid.
        for (auto i = at.rbegin(); i != at.rend(); ++i)
            clips.removeAt(*i);
    } else {
        clips.removeIf([&](const Clip &c) { return removing(c.id); });
    }
    if (!ripple)
        return;

    // Latest first, so each clip moves by the total length removed before it on its track.
    for (const Removed &r : removed) {
        const double end = r.start + r.duration;
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Clip &c = clips[i];
            // Example: removing 4 s at 10 s on a track moves a clip there from 14 s to 10 s; a
            // later-handled 2 s removal at 3 s then moves it to 8 s. Handled earliest first, the
            // clip would sit at 12 s, fail the second test and stay there.
            if (c.trackID != r.trackID || !(c.start >= end - edgeTolerance))
                continue;
            const double start = notBelowZero(c.start - r.duration);
            if (start != c.start)
                clips.edit(i).start = start;
        }
    }
}

// Cuts clips on the unlocked tracks in `tracks` at `from` and `to`, removes everything between,
// and shifts later clips left by to - from.
void Project::rippleDelete(double from, double to, const IDSet &tracks) {
    IDSet open;
    for (const QUuid &id : tracks)
        if (!isTrackLocked(id))
            open.insert(id);
    // An empty or reversed range, or no unlocked track, leaves the project unchanged.
    if (!(to - from > 1e-9) || open.isEmpty())
        return;

    const auto crossing = [&](double t) {
        IDSet ids;
        for (const Clip &c : clips)
            if (open.contains(c.trackID) && c.start < t && t < c.end())
                ids.insert(c.id);
        return ids;
    };
    split(crossing(from), from);
    // Crossing clips are searched again here, so right parts made at `from` are cut at `to` too.
    split(crossing(to), to);

    const double half = 0.5 / effectiveFps(fps);
    // Half a frame of slack counts as inside those clips whose edges fall just outside the range.
    clips.removeIf([&](const Clip &c) {
        return open.contains(c.trackID) && c.start >= from - half && c.end() <= to + half;
    });
    const double by = to - from;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const Clip &c = clips[i];
        if (!open.contains(c.trackID) || !(c.start >= to - half))
            continue;
        const double start = notBelowZero(c.start - by);
        if (start != c.start)
            clips.edit(i).start = start;
    }
}

void Project::setSpeed(double speed, const IDSet &ids, bool ripple) {
    // A speed that is not a number would be stored and make the document unreadable.
    if (std::isnan(speed))
        return;
    // Clamps the speed to 0.05 through 100: for example, 0 or a negative speed becomes 0.05, and
    // 250 becomes 100.
    const double clamped = speed <= 0.05 ? 0.05 : std::min(speed, 100.0);
    retimeClips(ids, ripple, [clamped](Clip &c) { c.speed = clamped; });
}
