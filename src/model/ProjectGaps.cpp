/*
 * Finds empty stretches on a track and closes them by pulling later clips earlier, and also trims
 * or removes clips whose source runs past the end of their media. pullClips picks the clips at or
 * after a point, adds their linked clips and drops locked ones. It then uses PullCheck to test a
 * distance against every lane it touches, bisecting for the largest distance that fits when the
 * full one does not. closeGaps calls pullClips once per gap, rebuilding its sorted lane each round
 * because each pull edits the clip list.
 */
#include "Project.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The pointers point into p.clips, so they are valid only until the list changes. The stable sort
// keeps project order for clips with equal starts.
std::vector<const Clip *> trackClipsByStart(const Project &p, const QUuid &trackID) {
    std::vector<const Clip *> lane;
    for (const Clip &c : p.clips) {
        if (c.trackID == trackID)
            lane.push_back(&c);
    }
    std::stable_sort(lane.begin(), lane.end(),
                     [](const Clip *a, const Clip *b) { return a->start < b->start; });
    return lane;
}

// Answers fits(pulled(ids, d)) without copying clips: a pull changes only starts, and one
// pull asks up to 32 times, each over every clip from the pull point on.
class PullCheck {
  public:
    // Every track that holds a pulled clip gets one lane, and that lane holds every clip of the
    // track, moved or not. Each clip is tagged with its index in project order for tie-breaking.
    PullCheck(const Project &p, const IDSet &ids) {
        QHash<QUuid, size_t> laneOf;
        for (const Clip &c : p.clips) {
            if (ids.contains(c.id) && !laneOf.contains(c.trackID)) {
                laneOf.insert(c.trackID, m_lanes.size());
                m_lanes.emplace_back();
            }
        }
        size_t order = 0;
        for (const Clip &c : p.clips) {
            const auto lane = laneOf.constFind(c.trackID);
            if (lane != laneOf.cend())
                m_lanes[*lane].push_back({&c, order, ids.contains(c.id), 0});
            ++order;
        }
    }

    // Example: a moved clip starts at 2 and a fixed clip spans 0 to 1.5 on its lane. fits(1) moves
    // the start to 1, and the fixed clip's end 1.5 exceeds 1 + 1e-6, so the result is false.
    bool fits(double by) {
        for (auto &lane : m_lanes) {
            for (Entry &e : lane) {
                e.start = e.moved ? e.clip->start - by : e.clip->start;
                // The negated comparison also rejects a start that is not a number.
                if (e.moved && !(e.start >= -1e-9))
                    return false;
            }
        }
        for (auto &lane : m_lanes) {
            // Sorting by start and then project order keeps equal starts in project order
            // however an earlier check left the lane.
            std::sort(lane.begin(), lane.end(), [](const Entry &a, const Entry &b) {
                return a.start < b.start || (a.start == b.start && a.order < b.order);
            });
            for (size_t i = 1; i < lane.size(); ++i) {
                const Entry &a = lane[i - 1];
                const Entry &b = lane[i];
                // Only pairs that include a moved clip count, so an overlap between two clips that
                // stay put never blocks a pull.
                if ((a.moved || b.moved) && a.start + a.clip->duration > b.start + 1e-6)
                    return false;
            }
        }
        return true;
    }

  private:
    struct Entry {
        const Clip *clip;
        size_t order;
        bool moved;
        double start;
    };
    std::vector<std::vector<Entry>> m_lanes;
};

} // namespace

// gapStart is the latest clip end at or before `at`, or 0 if there is none, and gapEnd is the
// earliest start at or after it. Example: clips 0–2 and 5–7 with at = 3 give 2–5. With at = 8
// there is no later clip, so the result is nullopt.
std::optional<TimeRange> Project::gap(const QUuid &onTrack, double at) const {
    double gapStart = 0;
    std::optional<double> gapEnd;
    for (const Clip &c : clips) {
        if (c.trackID != onTrack)
            continue;
        if (c.start <= at && at < c.end())
            return std::nullopt;
        if (c.end() <= at + 1e-9)
            gapStart = std::max(gapStart, c.end());
        if (c.start >= at - 1e-9)
            gapEnd = gapEnd ? std::min(*gapEnd, c.start) : c.start;
    }
    if (!gapEnd || !(*gapEnd - gapStart > 1e-6))
        return std::nullopt;
    return TimeRange{gapStart, *gapEnd};
}

Placement Project::pulled(const IDSet &ids, double by) const {
    Placement placement;
    for (const Clip &c : clips) {
        if (!ids.contains(c.id))
            continue;
        Clip moved = c;
        moved.start -= by;
        placement.insert(c.id, std::move(moved));
    }
    return placement;
}

// Returns the distance actually moved. The result is 0 for a locked track, a non-positive or
// not-a-number `by`, nothing to move, or no room.
double Project::pullClips(const QUuid &onTrack, double from, double by) {
    if (const Track *track = findTrack(onTrack); track && track->locked)
        return 0;
    if (!(by > 1e-9))
        return 0;
    IDSet ids;
    for (const Clip &c : clips) {
        if (c.trackID == onTrack && c.start >= from - 1e-6)
            ids.insert(c.id);
    }
    // Linked clips join even when they sit on other tracks, and clips on locked tracks leave.
    ids = unlockedClipIDs(withLinkedClips(ids));
    if (ids.isEmpty())
        return 0;

    PullCheck check(*this, ids);
    const auto fitsBy = [&](double d) { return check.fits(d); };
    double distance = by;
    if (!fitsBy(by)) {
        double lo = 0;
        double hi = by;
        // Thirty halvings narrow the interval to by/2^30; lo is the largest distance seen to fit
        // and hi the smallest seen to fail.
        for (int step = 0; step < 30; ++step) {
            const double mid = (lo + hi) * 0.5;
            if (fitsBy(mid))
                lo = mid;
            else
                hi = mid;
        }
        const double rate = effectiveFps(fps);
        // Rounding never goes past lo. At 30 fps, lo = 0.51 rounds to 0.5, which is kept if it
        // fits. lo = 0.49 rounds up to 0.5, so lo itself is used.
        double rounded = std::round(lo * rate) / rate;
        if (rounded > lo + 1e-9)
            rounded = lo;
        distance = fitsBy(rounded) ? rounded : lo;
    }
    if (!(distance > 1e-9))
        return 0;

    IDSet pending = ids;
    // remove() succeeds once per id, so each selected clip moves exactly once and the scan stops
    // when all have been found.
    for (qsizetype i = 0; i < clips.size() && !pending.isEmpty(); ++i) {
        if (pending.remove(clips[i].id))
            clips.edit(i).start -= distance;
    }
    return distance;
}

void Project::closeGaps(const QUuid &onTrack) {
    // Each round closes one gap or ends the loop, so one more round than there are clips
    // is always enough however long the track is.
    const qsizetype rounds = std::count_if(clips.begin(), clips.end(),
                                           [&](const Clip &c) { return c.trackID == onTrack; }) +
                             1;
    for (qsizetype round = 0; round < rounds; ++round) {
        const std::vector<const Clip *> lane = trackClipsByStart(*this, onTrack);
        // Only gaps between two clips are found, never the space before the first clip.
        const auto before = std::adjacent_find(
            lane.begin(), lane.end(), [](auto a, auto b) { return b->start - a->end() > 1e-6; });
        if (before == lane.end())
            return;
        const double from = before[1]->start;
        // Stops when a pull makes no progress, for example when a linked clip would collide on
        // another lane.
        if (pullClips(onTrack, from, from - before[0]->end()) < 1e-9)
            return;
    }
}

void Project::unlinkClips(const IDSet &ids) {
    // Clears the link of the chosen clips and of every clip sharing one of their links.
    const IDSet linked = withLinkedClips(ids);
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (clips[i].linkID && linked.contains(clips[i].id))
            clips.edit(i).linkID.reset();
    }
}

void Project::fitClipsToMedia(const IDSet &assetIDs) {
    IDSet beyondMedia;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const Clip &c = clips[i];
        if (!c.assetID || !assetIDs.contains(*c.assetID) || !c.isTimedMedia())
            continue;
        const MediaAsset *media = findAsset(c.assetID);
        if (!media || !(media->duration > 0))
            continue;
        const double mediaEnd = media->duration;
        // A clip whose source ends within 0.1 ms past the media end is left alone.
        if (c.sourceStart + c.sourceLength() <= mediaEnd + 1e-4)
            continue;
        // Clips starting at or past the media end are collected and removed after the loop, so
        // indices stay valid during the scan.
        if (c.sourceStart >= mediaEnd - 0.001) {
            beyondMedia.insert(c.id);
            continue;
        }
        double lo = c.start;
        double hi = c.end();
        // Forty halvings over timeline time find the last point whose source time is still before
        // the media end.
        for (int step = 0; step < 40; ++step) {
            const double mid = (lo + hi) * 0.5;
            if (c.sourceTime(mid) < mediaEnd)
                lo = mid;
            else
                hi = mid;
        }
        Clip trimmed = c;
        trimmed.trimEnd(lo);
        if (!(trimmed == c))
            clips.replace(i, std::move(trimmed));
    }
    if (!beyondMedia.isEmpty())
        clips.removeIf([&](const Clip &c) { return beyondMedia.contains(c.id); });
}
