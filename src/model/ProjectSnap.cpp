/*
 * Collects the times the timeline can snap or jump to, and works out how far a clip's edge may be
 * trimmed. A trim is bounded by neighbouring clips on the same track, by the clip's source media
 * and by a shortest clip length.
 */
#include "Project.h"

#include <algorithm>
#include <cmath>
#include <limits>

QList<double> Project::snapTimes(const IDSet &excluding) const {
    // Zero is always a snap time. The list is neither sorted nor deduplicated, and it leaves out
    // excluded clips.
    QList<double> times{0.0};
    if (markers) {
        for (const Marker &m : *markers)
            times.append(m.time);
    }
    if (inPoint)
        times.append(*inPoint);
    if (outPoint)
        times.append(*outPoint);
    for (const Clip &c : clips) {
        if (excluding.contains(c.id))
            continue;
        times.append(c.start);
        times.append(c.end());
    }
    return times;
}

QList<double> Project::editPoints() const {
    QList<double> points{0.0};
    for (const Clip &c : clips) {
        points.append(c.start);
        points.append(c.end());
    }
    if (markers) {
        for (const Marker &m : *markers)
            points.append(m.time);
    }
    // NaN has no place in an ordering; sorting with it is undefined.
    points.removeIf([](double t) { return std::isnan(t); });
    std::sort(points.begin(), points.end());
    // Only exactly equal times are merged, so values that differ by a tiny amount both remain.
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

TimeRange Project::trimLimits(const Clip &clip, bool leading, const IDSet &excluding) const {
    // The shortest clip is one frame or minimumClipLength, whichever is longer.
    const double shortest = std::max(1 / effectiveFps(fps), minimumClipLength);
    auto isNeighbour = [&](const Clip &c) {
        return c.trackID == clip.trackID && c.id != clip.id && !excluding.contains(c.id);
    };

    if (leading) {
        double before = 0;
        bool found = false;
        for (const Clip &c : clips) {
            if (isNeighbour(c) && c.end() <= clip.start + edgeTolerance) {
                before = found ? std::max(before, c.end()) : c.end();
                found = true;
            }
        }
        // The limits are deltas applied to the start. low lets the start move left to the previous
        // neighbour's end, or to 0 when there is none; for example, a clip at 5 whose neighbour
        // ends at 4 gets -1.
        double low = before - clip.start;
        if (clip.isTimedMedia())
            low = std::max(low, -clip.timelineDuration(0, clip.sourceStart));
        const double high = clip.duration - shortest;
        // low is capped at high, so the range is never inverted.
        return {std::min(low, high), high};
    }

    double after = std::numeric_limits<double>::infinity();
    for (const Clip &c : clips) {
        if (isNeighbour(c) && c.start >= clip.end() - edgeTolerance)
            after = std::min(after, c.start);
    }
    // With no neighbour after, after stays infinite, and only the media length, when known, limits
    // how far the end can grow.
    double high = after - clip.end();
    if (const std::optional<double> mediaLength = sourceDuration(clip))
        high =
            std::min(high, clip.timelineDuration(clip.sourceStart, *mediaLength) - clip.duration);
    const double low = shortest - clip.duration;
    return {low, std::max(high, low)};
}
