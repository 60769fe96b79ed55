/*
 * Changes the timing of selected clips through a caller's edit, then re-lays each affected track
 * so that its clips stay in start order without overlapping. retimeInPlace works one track at a
 * time. It carries each selected timed clip's change in duration onto the selected clips after it,
 * and pushes back any clip that would start before the previous one ends. retimeClips applies this
 * directly. When rippling, it instead runs it on a copy and takes only the changed selected clips,
 * plus the follower moves that rippleMoves derives from them.
 */
#include "Project.h"

#include <algorithm>
#include <cmath>

namespace {

// Only clips that really change are written back, so the others stay shared with undo copies.
void retimeInPlace(Project &p, const IDSet &ids, const std::function<void(Clip &)> &change) {
    const double fps = effectiveFps(p.fps);
    const double frame = 1.0 / fps;
    // Snaps a time to the nearest whole frame: at 25 fps, 1.013 becomes round(25.325)/25 = 1.0.
    const auto toFrame = [fps](double x) { return std::round(x * fps) / fps; };

    QList<QUuid> trackIDs;
    for (const Track &t : p.videoTracks)
        trackIDs.append(t.id);
    for (const Track &t : p.audioTracks)
        trackIDs.append(t.id);

    // A track without a selected timed clip is left alone, even if it holds other selected clips.
    for (const QUuid &trackID : trackIDs) {
        QList<qsizetype> order;
        bool hasSelectedTimed = false;
        for (qsizetype i = 0; i < p.clips.size(); ++i) {
            const Clip &c = p.clips[i];
            if (c.trackID != trackID)
                continue;
            order.append(i);
            hasSelectedTimed = hasSelectedTimed || (ids.contains(c.id) && c.isTimedMedia());
        }
        if (!hasSelectedTimed)
            continue;
        std::stable_sort(order.begin(), order.end(), [&p](qsizetype a, qsizetype b) {
            return p.clips[a].start < p.clips[b].start;
        });

        // shift is the summed change in duration of the selected timed clips already passed, and
        // cursor is the end of the previous clip as laid out. For example, if a selected A at 0
        // lasting 4 shrinks to 2, shift becomes -2 and a selected B at 4 moves to 2.
        double shift = 0;
        double cursor = 0;
        for (qsizetype i : order) {
            const Clip &old = p.clips[i];
            // Unselected clips do not take the shift; they move forward only when they would start
            // at or before the cursor.
            if (!ids.contains(old.id)) {
                const double start = old.start <= cursor ? cursor : old.start;
                cursor = start + old.duration;
                if (start != old.start)
                    p.clips.edit(i).start = start;
                continue;
            }
            Clip c = old;
            if (c.isTimedMedia()) {
                const double oldDuration = c.duration;
                c.retime(frame, toFrame, [&change](Clip &x) { change(x); });
                const MediaAsset *media = p.findAsset(c.assetID);
                // Without a ramp, a source range that now runs past the asset's end is cut to the
                // media that remains, but never to less than one frame.
                if (media && !c.hasSpeedRamp() &&
                    media->duration + 1e-6 < c.sourceStart + c.sourceLength())
                    c.duration = std::max(
                        frame, toFrame(c.timelineDuration(c.sourceStart, media->duration)));
                c.start += shift;
                shift += c.duration - oldDuration;
            } else {
                c.start += shift;
            }
            // A selected clip is never placed before the previous clip's end, even when a negative
            // shift would pull it there.
            if (c.start <= cursor)
                c.start = cursor;
            cursor = c.end();
            if (!(c == old))
                p.clips.replace(i, std::move(c));
        }
    }
}

// Holds speeds within 0.05 to 100. NaN fails both comparisons and comes back unchanged, which is
// why setSpeedRamp rejects it first.
double clampedSpeed(double speed) {
    if (speed <= 0.05)
        return 0.05;
    return speed > 100 ? 100 : speed;
}

} // namespace

void Project::retimeClips(const IDSet &ids, bool ripple,
                          const std::function<void(Clip &)> &change) {
    if (!ripple) {
        retimeInPlace(*this, ids, change);
        return;
    }
    // The trial copy supplies only the changed selected clips. Its own pushes of unselected clips
    // are not taken over, since rippleMoves decides those from this project's current layout.
    Project trial = *this;
    retimeInPlace(trial, ids, change);
    Placement changed;
    // Only the first clip with each id counts, matching the done set below.
    for (const Clip &c : trial.clips)
        if (ids.contains(c.id) && !changed.contains(c.id))
            changed.insert(c.id, c);
    const Placement moves = rippleMoves(changed);

    IDSet done;
    // Each id is written at its first index only, and only when the new value differs from the
    // stored one.
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const QUuid id = clips[i].id;
        if (done.contains(id))
            continue;
        done.insert(id);
        auto it = changed.constFind(id);
        if (it == changed.cend()) {
            it = moves.constFind(id);
            if (it == moves.cend())
                continue;
        }
        if (!(*it == clips[i]))
            clips.replace(i, *it);
    }
}

void Project::setSpeedRamp(const IDSet &ids, bool ripple, double speed, double inStart,
                           double inEnd, double outStart, double outEnd, double startSpeed,
                           double endSpeed) {
    // A speed that is not a number would be stored and make the document unreadable.
    if (std::isnan(speed) || std::isnan(startSpeed) || std::isnan(endSpeed))
        return;
    const double base = clampedSpeed(speed);
    const double first = clampedSpeed(startSpeed);
    const double last = clampedSpeed(endSpeed);
    // The source range is read inside the edit, so each clip's ramp is built from that clip's own
    // range at the moment retimeInPlace applies the edit.
    retimeClips(ids, ripple, [=](Clip &c) {
        const double from = c.sourceStart;
        const double to = c.sourceStart + c.sourceLength();
        c.speed = base;
        c.ramp =
            SpeedRamp::fromFractions(from, to, inStart, inEnd, outStart, outEnd, first, last, base);
    });
}
