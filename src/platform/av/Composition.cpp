#include "platform/av/Composition.h"

#include "platform/av/WideTicks.h"

#include <algorithm>
#include <limits>

// Tick sums and products are worked out in 128 bits.
using namespace WideTicks;

namespace {

// x × num / den on x's timescale, rounded half away from zero. num and den are brought to one
// timescale first so that the product stays within 128 bits.
MediaTime scaledBy(const MediaTime &x, const MediaTime &num, const MediaTime &den) {
    const qint32 scale = std::max({num.timescale, den.timescale, qint32(1)});
    Wide n = num.convertedTo(scale).value;
    Wide d = den.convertedTo(scale).value;
    if (d == 0)
        return MediaTime(0, x.timescale);
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return MediaTime(saturated(dividedRounded(Wide(x.value) * n, d)), x.timescale);
}

// Cuts the segment that `t` falls strictly inside in two; returns the index of the first
// segment starting at or after `t`. Segments lie end to end, so only the one before the first
// starting at or after `t` can hold it.
qsizetype splitAt(CompositionTrack &track, const MediaTime &t) {
    QList<TrackSegment> &segments = track.segments;
    const auto first = std::lower_bound(segments.cbegin(), segments.cend(), t,
                                        [](const TrackSegment &segment, const MediaTime &time) {
                                            return segment.target.start < time;
                                        });
    const qsizetype i = first - segments.cbegin();
    if (i == 0)
        return 0;
    const TrackSegment whole = segments[i - 1];
    const MediaTime end = whole.target.end();
    if (t >= end)
        return i;
    TrackSegment head = whole;
    TrackSegment tail = whole;
    head.target = {whole.target.start, t - whole.target.start};
    tail.target = {t, end - t};
    if (!whole.isEmpty()) {
        const MediaTime sourceCut = whole.sourceTime(t);
        head.source = {whole.source.start, sourceCut - whole.source.start};
        tail.source = {sourceCut, whole.source.end() - sourceCut};
    }
    segments[i - 1] = head;
    segments.insert(i, tail);
    return i;
}

// Closes the track up from `from` on: each segment starts where the one before it ends.
void closeUp(CompositionTrack &track, qsizetype from) {
    QList<TrackSegment> &segments = track.segments;
    for (qsizetype i = std::max<qsizetype>(from, 1); i < segments.size(); ++i)
        segments[i].target.start = segments[i - 1].target.end();
    if (from <= 0 && !segments.isEmpty())
        segments[0].target.start = MediaTime();
}

// Joins neighbouring empty segments among those from index `from` to `to` (inclusive). Every
// operation joins them where it worked, so a track never holds two empty segments side by side
// and no operation has to look at the whole track: building a long track stays linear.
void mergeEmptyNeighbours(CompositionTrack &track, qsizetype from, qsizetype to) {
    QList<TrackSegment> &segments = track.segments;
    from = std::max<qsizetype>(from, 1);
    for (qsizetype i = from; i <= to && i < segments.size();) {
        if (segments[i].isEmpty() && segments[i - 1].isEmpty()) {
            segments[i - 1].target.duration =
                segments[i].target.end() - segments[i - 1].target.start;
            segments.removeAt(i);
            --to;
        } else {
            ++i;
        }
    }
}

} // namespace

MediaTime TrackSegment::sourceTime(const MediaTime &t) const {
    if (!target.duration.isPositive())
        return source.start;
    const MediaTime offset = target.clamp(t) - target.start;
    return source.start + scaledBy(offset, source.duration, target.duration);
}

MediaTime CompositionTrack::duration() const {
    return segments.isEmpty() ? MediaTime() : segments.last().target.end();
}

const TrackSegment *CompositionTrack::segment(const MediaTime &t) const {
    auto after = std::upper_bound(segments.cbegin(), segments.cend(), t,
                                  [](const MediaTime &time, const TrackSegment &segment) {
                                      return time < segment.target.start;
                                  });
    if (after == segments.cbegin())
        return nullptr;
    const TrackSegment &candidate = *(after - 1);
    if (!candidate.target.contains(t) || candidate.isEmpty())
        return nullptr;
    return &candidate;
}

std::optional<qint32> Composition::addMutableTrack(MediaType type, qint32 preferredTrackID) {
    if (preferredTrackID < 0)
        return std::nullopt;
    qint32 id = preferredTrackID;
    if (id == invalidTrackID) {
        id = 1;
        while (track(id))
            ++id;
    } else if (track(id)) {
        return std::nullopt;
    }
    CompositionTrack added;
    added.trackID = id;
    added.mediaType = type;
    m_tracks.append(added);
    return id;
}

bool Composition::insertTimeRange(qint32 trackID, const MediaRange &range, const AvAsset &source,
                                  const AvAsset::Stream &stream, const MediaTime &at) {
    CompositionTrack *into = mutableTrack(trackID);
    if (!into || range.isEmpty() || at < MediaTime())
        return false;
    const bool videoStream = stream.kind == AvAsset::StreamKind::video;
    if (videoStream != (into->mediaType == MediaType::video))
        return false;

    TrackSegment inserted;
    inserted.sourcePath = source.path();
    inserted.sourceStreamIndex = stream.index;
    inserted.source = range;
    inserted.target = {at, range.duration};

    QList<TrackSegment> &segments = into->segments;
    const MediaTime end = into->duration();
    if (at >= end) {
        if (at > end) {
            TrackSegment gap;
            gap.target = {end, at - end};
            segments.append(gap);
            mergeEmptyNeighbours(*into, segments.size() - 1, segments.size() - 1);
        }
        segments.append(inserted);
        return true;
    }
    const qsizetype index = splitAt(*into, at);
    segments.insert(index, inserted);
    closeUp(*into, index + 1);
    return true;
}

void Composition::scaleTimeRange(qint32 trackID, const MediaRange &range,
                                 const MediaTime &duration) {
    CompositionTrack *scaled = mutableTrack(trackID);
    if (!scaled || range.isEmpty() || !duration.isPositive() || range.start < MediaTime() ||
        range.start >= scaled->duration())
        return;
    QList<TrackSegment> &segments = scaled->segments;
    const qsizetype first = splitAt(*scaled, range.start);
    qsizetype last = splitAt(*scaled, range.end());
    // Each end is mapped from the range's start, so that rounding never accumulates.
    MediaTime previousEnd = segments[first].target.start;
    for (qsizetype i = first; i < last;) {
        const MediaTime end = range.start + scaledBy(segments[i].target.end() - range.start,
                                                     duration, range.duration);
        if (end <= previousEnd) {
            segments.removeAt(i);
            --last;
            continue;
        }
        segments[i].target = {previousEnd, end - previousEnd};
        previousEnd = end;
        ++i;
    }
    closeUp(*scaled, last);
    mergeEmptyNeighbours(*scaled, first, last);
}

void Composition::removeTimeRange(qint32 trackID, const MediaRange &range) {
    CompositionTrack *from = mutableTrack(trackID);
    if (!from || range.isEmpty())
        return;
    const MediaTime start = maximum(range.start, MediaTime());
    const MediaTime end = minimum(range.end(), from->duration());
    if (end <= start)
        return;
    const qsizetype first = splitAt(*from, start);
    const qsizetype last = splitAt(*from, end);
    from->segments.remove(first, last - first);
    closeUp(*from, first);
    mergeEmptyNeighbours(*from, first, first);
}

const CompositionTrack *Composition::track(qint32 trackID) const {
    for (const CompositionTrack &t : m_tracks) {
        if (t.trackID == trackID)
            return &t;
    }
    return nullptr;
}

QList<const CompositionTrack *> Composition::tracks(MediaType type) const {
    QList<const CompositionTrack *> found;
    for (const CompositionTrack &t : m_tracks) {
        if (t.mediaType == type)
            found.append(&t);
    }
    return found;
}

MediaTime Composition::duration() const {
    MediaTime longest;
    for (const CompositionTrack &t : m_tracks)
        longest = maximum(longest, t.duration());
    return longest;
}

CompositionTrack *Composition::mutableTrack(qint32 trackID) {
    for (CompositionTrack &t : m_tracks) {
        if (t.trackID == trackID)
            return &t;
    }
    return nullptr;
}
