/*
 * Splits a timeline range into instructions whose stretches read different sets of tracks, so each
 * instruction lists only the tracks it needs. Boundaries are the range ends plus the start and end
 * of every track-reading layer inside the range. Neighbouring stretches with equal sorted track
 * sets merge into one segment. Each segment then gets the layers and captions that overlap it,
 * found by binary search in overlapped. With fewer than two tracks, a non-positive duration or
 * fewer than two segments, only the whole instruction is returned.
 */
#include "render/CompositionBuilder.h"

#include <algorithm>
#include <vector>

namespace {

// Overlap tests allow a millisecond at both ends, so an item touching a boundary counts on
// both sides of it.
constexpr double tolerance = 0.001;

// The spans between neighbouring `edges` (seconds, ascending) that an item from `start` to
// `end` overlaps, as [first, last). Both tests are monotone along the edges, so two binary
// searches find them and the work stays near the number of spans covered.
std::pair<qsizetype, qsizetype> overlapped(const std::vector<double> &edges, double start,
                                           double end) {
    const qsizetype spans = qsizetype(edges.size()) - 1;
    // Returns the first index in [0, spans) where holds is false, assuming holds is true on a
    // prefix and false after it.
    const auto firstFalse = [spans](const auto &holds) {
        qsizetype low = 0, high = spans;
        while (low < high) {
            const qsizetype mid = low + (high - low) / 2;
            if (holds(mid))
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    };
    // first is the first span whose end, plus tolerance, lies past start. With edges {0, 2, 5} and
    // start 2, span 0 ends at 2.001 > 2, so an item starting at 2 also counts in span 0.
    const qsizetype first =
        firstFalse([&](qsizetype i) { return !(start < edges[size_t(i) + 1] + tolerance); });
    // last is the first span whose start minus tolerance is not below end. With edges {0, 2, 5}
    // and end 2, span 1 starts at 1.999 < 2, so last is 2.
    const qsizetype last =
        firstFalse([&](qsizetype i) { return end > edges[size_t(i)] - tolerance; });
    // max turns an item ending before it starts into an empty range rather than a reversed one.
    return {first, std::max(first, last)};
}

qint32 trackOf(const RenderLayer &layer) {
    // std::get throws unless the source is a Track; both callers check readsTrack first.
    return std::get<RenderLayer::Track>(layer.source).trackID;
}

// A run of consecutive stretches reading one track set; from and to index kept and edges.
struct Segment {
    qsizetype from = 0; // boundary indexes
    qsizetype to = 0;
    QList<qint32> trackIDs; // first appearance in layer order
    QList<qint32> set;      // the same, sorted
};

} // namespace

namespace CompositionBuilder {

QList<InstructionPtr> segmentInstructions(const MediaRange &range, const QList<RenderLayer> &layers,
                                          const QList<qint32> &trackIDs,
                                          const QList<CaptionLayer> &captions, bool upscale,
                                          bool hdr, const TimelineInstructionPtr &whole,
                                          QSizeF canvas, QPointF offset) {
    const QList<InstructionPtr> alone{whole};
    if (trackIDs.size() < 2 || !range.duration.isPositive())
        return alone;

    const MediaTime rangeEnd = range.end();
    std::vector<MediaTime> boundaries{range.start, rangeEnd};
    for (const RenderLayer &layer : layers) {
        if (!layer.readsTrack())
            continue;
        for (const double seconds : {layer.start, layer.end}) {
            const MediaTime t = range.clamp(cmTime(seconds));
            if (t > range.start && t < rangeEnd)
                boundaries.push_back(t);
        }
    }
    // Sorted and then deduplicated into kept, which holds strictly increasing times. Equal edges
    // from several layers collapse into one.
    std::stable_sort(boundaries.begin(), boundaries.end(),
                     [](const MediaTime &a, const MediaTime &b) { return a < b; });
    std::vector<MediaTime> kept;
    kept.reserve(boundaries.size());
    for (const MediaTime &t : boundaries)
        if (kept.empty() || t > kept.back())
            kept.push_back(t);
    // Fewer than three times means no interior boundary, so there is only one stretch.
    if (kept.size() < 3)
        return alone;

    std::vector<double> edges;
    edges.reserve(kept.size());
    for (const MediaTime &t : kept)
        edges.push_back(t.seconds());

    const qsizetype stretches = qsizetype(kept.size()) - 1;
    std::vector<QList<qint32>> reads(static_cast<size_t>(stretches));
    for (const RenderLayer &layer : layers) {
        if (!layer.readsTrack())
            continue;
        const qint32 id = trackOf(layer);
        const auto [first, last] = overlapped(edges, layer.start, layer.end);
        for (qsizetype i = first; i < last; ++i)
            if (!reads[size_t(i)].contains(id))
                reads[size_t(i)].append(id);
    }

    QList<Segment> segments;
    for (qsizetype i = 0; i < stretches; ++i) {
        QList<qint32> set = reads[size_t(i)];
        std::sort(set.begin(), set.end());
        // Sets are compared sorted, so a different layer order alone never splits a segment.
        // trackIDs keeps the order of the segment's first stretch.
        if (!segments.isEmpty() && segments.last().set == set) {
            segments.last().to = i + 1;
            continue;
        }
        segments.append(Segment{i, i + 1, reads[size_t(i)], std::move(set)});
    }
    if (segments.size() < 2)
        return alone;

    std::vector<double> segmentEdges;
    segmentEdges.reserve(size_t(segments.size()) + 1);
    for (const Segment &segment : segments)
        segmentEdges.push_back(edges[size_t(segment.from)]);
    // Segment starts plus the last segment's end: one more edge than there are segments.
    segmentEdges.push_back(edges[size_t(segments.last().to)]);

    // Counted first so each list is allocated once: layers are large to move.
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    spans.reserve(size_t(layers.size()));
    std::vector<qsizetype> counts(size_t(segments.size()), 0);
    for (const RenderLayer &layer : layers) {
        // Every layer is placed by time here, including layers that read no track.
        spans.push_back(overlapped(segmentEdges, layer.start, layer.end));
        for (qsizetype i = spans.back().first; i < spans.back().second; ++i)
            ++counts[size_t(i)];
    }
    // A segment holding every layer shares the list instead of copying it.
    std::vector<QList<RenderLayer>> segmentLayers(size_t(segments.size()));
    for (size_t i = 0; i < segmentLayers.size(); ++i) {
        // When every layer overlaps, the implicitly shared list is assigned, and the appending
        // loop below skips that segment.
        if (counts[i] == layers.size())
            segmentLayers[i] = layers;
        else
            segmentLayers[i].reserve(counts[i]);
    }
    for (qsizetype k = 0; k < layers.size(); ++k)
        for (qsizetype i = spans[size_t(k)].first; i < spans[size_t(k)].second; ++i)
            if (counts[size_t(i)] != layers.size())
                segmentLayers[size_t(i)].append(layers[k]);
    std::vector<QList<CaptionLayer>> segmentCaptions(size_t(segments.size()));
    for (const CaptionLayer &caption : captions) {
        const auto [first, last] = overlapped(segmentEdges, caption.start, caption.end);
        for (qsizetype i = first; i < last; ++i)
            segmentCaptions[size_t(i)].append(caption);
    }

    QList<InstructionPtr> instructions;
    instructions.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        const MediaTime start = kept[size_t(segment.from)];
        // Spans come from the exact MediaTime boundaries, not from the rounded seconds.
        const MediaRange span{start, kept[size_t(segment.to)] - start};
        // Each segment's layer and caption lists are moved, since every index is used once.
        instructions.append(std::make_shared<const TimelineInstruction>(
            span, std::move(segmentLayers[size_t(i)]), segment.trackIDs,
            std::move(segmentCaptions[size_t(i)]), upscale, hdr, canvas, offset));
    }
    return instructions;
}

} // namespace CompositionBuilder
