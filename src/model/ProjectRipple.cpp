/*
 * Works out how the clips that follow a changed clip must move along their tracks, and checks
 * whether a proposed placement overlaps anything. rippleMoves runs a queue of end changes. Each
 * change moves the earliest clips that are butted against or overrun by that end, together with
 * their link groups, and queues the moved clips' own end changes in turn. fits and blockers share
 * movedLanes, which sorts each affected track's clips, with moved ones in their proposed state, so
 * that only neighbouring pairs need comparing.
 */
#include "Project.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace {

// One queued end change: an end on trackID moved from oldEnd to newEnd.
struct RippleItem {
    QUuid trackID;
    double oldEnd = 0;
    double newEnd = 0;
};

struct LaneClip {
    // Points either into the project's clips or into the placement, so a lane is valid only while
    // both stay unchanged.
    const Clip *clip = nullptr;
    bool moved = false;
};

// The clips of every track that holds a moved clip, with moved clips in their trial state,
// each lane sorted by start (equal starts keep project order). Lanes without a moved clip
// have no pair to check and are left out.
std::vector<std::vector<LaneClip>> movedLanes(const Project &p, const Placement &moved) {
    QHash<QUuid, qsizetype> laneOf;
    std::vector<std::vector<LaneClip>> lanes;
    for (const Clip &c : p.clips) {
        const auto m = moved.constFind(c.id);
        // A moved clip's lane is its proposed track, which can differ from the track the stored
        // clip sits on.
        if (m != moved.cend() && !laneOf.contains(m->trackID)) {
            laneOf.insert(m->trackID, qsizetype(lanes.size()));
            lanes.emplace_back();
        }
    }
    if (lanes.empty())
        return lanes;
    for (const Clip &c : p.clips) {
        const auto m = moved.constFind(c.id);
        const bool isMoved = m != moved.cend();
        const Clip &placed = isMoved ? *m : c;
        const auto lane = laneOf.constFind(placed.trackID);
        if (lane != laneOf.cend())
            lanes[size_t(*lane)].push_back({&placed, isMoved});
    }
    for (auto &lane : lanes) {
        std::stable_sort(lane.begin(), lane.end(), [](const LaneClip &a, const LaneClip &b) {
            return a.clip->start < b.clip->start;
        });
    }
    return lanes;
}

// Clips that meet within 1e-6 do not count as overlapping.
bool overlapping(const LaneClip &a, const LaneClip &b) {
    return a.clip->end() > b.clip->start + 1e-6;
}

} // namespace

Placement Project::rippleMoves(const Placement &changed) const {
    // Half a frame (0.02 at 25 fps) is the tolerance for a follower to count as butted against an
    // end.
    const double half = 0.5 / effectiveFps(fps);
    Placement result;
    std::deque<RippleItem> queue;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        // The old end comes from the stored clip and the new end from the changed one. A changed
        // id with no stored clip queues nothing.
        if (const Clip *c = findClip(it.key()))
            queue.push_back({c->trackID, c->end(), it->end()});
    }
    // Clips that already overlap inside a loop of links could otherwise raise each other's
    // shift for ever; without such a loop no clip is raised more often than there are clips.
    QHash<QUuid, qsizetype> raises;
    const qsizetype maxRaises = clips.size() + 1;
    // Every queued end looks at its own track and each follower's link group: index both once
    // (in project order, as the scans over all clips saw them), or a long ripple costs the
    // project's size for every clip it moves.
    QHash<QUuid, std::vector<const Clip *>> onTrack;
    QHash<QUuid, std::vector<const Clip *>> linked;
    QHash<QUuid, const Clip *> byID;
    for (const Clip &c : clips) {
        onTrack[c.trackID].push_back(&c);
        if (c.linkID)
            linked[*c.linkID].push_back(&c);
        if (!byID.contains(c.id))
            byID.insert(c.id, &c);
    }

    while (!queue.empty()) {
        const RippleItem item = queue.front();
        queue.pop_front();
        // A NaN new end fails both tests and is dropped here.
        if (!(std::abs(item.newEnd - item.oldEnd) > 1e-9) || !std::isfinite(item.newEnd))
            continue;
        if (const Track *track = findTrack(item.trackID); track && track->locked)
            continue;

        std::vector<const Clip *> followers;
        double first = 0;
        const auto lane = onTrack.constFind(item.trackID);
        if (lane == onTrack.cend())
            continue;
        for (const Clip *c : *lane) {
            // Followers are the clips on the lane that start no earlier than half a frame before
            // the old end.
            if (!(c->start >= item.oldEnd - half))
                continue;
            first = followers.empty() ? c->start : std::min(first, c->start);
            followers.push_back(c);
        }
        if (followers.empty())
            continue;
        // When a changed clip is among the earliest followers, this end moves nothing; the changed
        // clip's own queue item handles what comes after it.
        const bool changedLeads = std::any_of(followers.begin(), followers.end(), [&](auto f) {
            return f->start <= first + 1e-9 && changed.contains(f->id);
        });
        if (changedLeads)
            continue;

        for (const Clip *f : followers) {
            if (f->start > first + 1e-9 || changed.contains(f->id))
                continue;
            // Example at 25 fps: an end moving from 10 to 12 moves a follower at 10.01 (butted,
            // within 0.02) or one at 11 (overrun). If the end shrinks to 8, a follower at 11 stays
            // put and its gap absorbs the change.
            const bool butted = std::abs(f->start - item.oldEnd) <= half;
            const bool overrun = item.newEnd > item.oldEnd && f->start < item.newEnd - 1e-9;
            if (!butted && !overrun)
                continue;
            // Puts the follower's start on the new end, and gives every member of its link group
            // the same shift.
            const double shift = item.newEnd - f->start;
            IDSet group{f->id};
            if (const auto g = f->linkID ? linked.constFind(*f->linkID) : linked.cend();
                g != linked.cend())
                for (const Clip *c : *g)
                    group.insert(c->id);
            for (const QUuid &id : group) {
                if (changed.contains(id))
                    continue;
                const Clip *stored = byID.value(id);
                if (!stored)
                    continue;
                const double start = stored->start + shift;
                const auto held = result.constFind(id);
                // A clip reached more than once keeps the larger start; a smaller proposal is
                // dropped.
                if (held != result.cend() && held->start >= start - 1e-9)
                    continue;
                if (++raises[id] > maxRaises)
                    continue;
                Clip moved = *stored;
                moved.start = start;
                // The moved clip's own end change is queued, so clips behind it move on later
                // turns of the loop.
                queue.push_back({moved.trackID, stored->end(), moved.end()});
                result.insert(id, std::move(moved));
            }
        }
    }
    return result;
}

bool Project::fits(const Placement &moved) const {
    for (const Clip &c : moved) {
        // Starts below -1e-9 are rejected, and so are NaN starts.
        if (!(c.start >= -1e-9))
            return false;
    }
    for (const auto &lane : movedLanes(*this, moved)) {
        for (size_t i = 1; i < lane.size(); ++i) {
            const LaneClip &a = lane[i - 1];
            const LaneClip &b = lane[i];
            // Only pairs with a moved clip count, so overlaps that already exist between unmoved
            // clips do not block the placement.
            if ((a.moved || b.moved) && overlapping(a, b))
                return false;
        }
    }
    return true;
}

QList<Blocker> Project::blockers(const Placement &moved) const {
    QList<Blocker> found;
    IDSet reported;
    // Each id is reported once, keeping the side from its first report. before is true when the
    // clip lies ahead of the one it overlaps.
    const auto report = [&](const QUuid &id, bool before) {
        if (!reported.contains(id)) {
            reported.insert(id);
            found.append({id, before});
        }
    };
    for (const auto &lane : movedLanes(*this, moved)) {
        for (size_t i = 1; i < lane.size(); ++i) {
            const LaneClip &a = lane[i - 1];
            const LaneClip &b = lane[i];
            if (!(a.moved || b.moved) || !overlapping(a, b))
                continue;
            if (!a.moved) {
                report(a.clip->id, true);
            } else if (!b.moved) {
                report(b.clip->id, false);
            } else {
                report(a.clip->id, true);
                report(b.clip->id, false);
            }
        }
    }
    return found;
}
