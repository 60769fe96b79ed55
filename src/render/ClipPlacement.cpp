/*
 * Lays one clip's media onto a lane of a composition track and moves the lane's cursor past it. A
 * frozen clip becomes a single frame held for the clip's length, a speed ramp becomes many short
 * pieces that are each scaled, and any other clip becomes one range scaled by its speed. place
 * first checks that the clip's times convert and that the clip starts at or after the cursor, and
 * no path moves the cursor when it fails. The file also groups clips by track in start order,
 * picks a video frame duration from a frame rate, and feeds a clip's placement into the build
 * hash.
 */
#include "render/CompositionBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Seconds whose tick count over 60000 fits 64 bits; anything else has no media time.
bool representable(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) < 1.5e14; }

// Pieces of a ramp section: about 30 a timeline second, at least 4 and at most 90.
int pieceCount(double timelineSeconds) {
    // Example: a ramp section lasting 0.5 timeline seconds gives ceil(15) = 15 pieces; 0.1 s gives
    // 3, which is raised to 4; 5 s gives 150, which is capped at 90.
    const double n = std::ceil(timelineSeconds * 30);
    // The negated test also sends a NaN length to the minimum of 4.
    if (!(n > 4))
        return 4;
    return n > 90 ? 90 : int(n);
}

bool placeFrozen(const Clip &clip, const AvAsset &asset, const AvAsset::Stream &track,
                 const MediaRange &available, Composition &into, qint32 intoTrack,
                 MediaTime &cursor, const MediaTime &clipStart, const MediaTime &clipEnd) {
    // One sixtieth of a second of source: the single frame that is held for the whole clip.
    const MediaTime frame(CompositionBuilder::timescale / 60, CompositionBuilder::timescale);
    // Starts at the clip's source time but never before the available media, and is pulled back so
    // the whole frame still lies inside it.
    MediaTime src = maximum(cmTime(clip.sourceStart), available.start);
    if (src + frame > available.end())
        src = available.end() - frame;
    // If the available media is shorter than one frame, there is nothing to hold.
    if (src < available.start)
        return false;
    if (!into.insertTimeRange(intoTrack, {src, frame}, asset, track, clipStart))
        return false;
    // Stretches the one inserted frame over the clip's full timeline length.
    into.scaleTimeRange(intoTrack, {clipStart, frame}, clipEnd - clipStart);
    cursor = clipEnd;
    return true;
}

bool placeRamp(const Clip &clip, const AvAsset &asset, const AvAsset::Stream &track,
               const MediaRange &available, Composition &into, qint32 intoTrack, MediaTime &cursor,
               const MediaTime &clipStart) {
    // The negated test also rejects a NaN duration.
    if (!(clip.duration > 0))
        return false;
    const SpeedRamp &ramp = *clip.ramp;
    // lo and hi are the clip's source span clipped to the available media, and both must convert
    // to media times.
    const double lo = std::max(clip.sourceStart, available.start.seconds());
    const double hi = std::min(clip.sourceTime(clip.end()), available.end().seconds());
    if (!(lo < hi) || !representable(lo) || !representable(hi))
        return false;

    // The span's ends are always cut points. Each ramp section adds n + 1 evenly spaced points, so
    // it is laid as n short pieces scaled one by one, while each constant-speed stretch stays a
    // single piece.
    QList<double> points{lo, hi};
    const auto addSection = [&](double from, double to) {
        if (!(from < to))
            return;
        const int n = pieceCount(clip.timelineDuration(from, to));
        for (int k = 0; k <= n; ++k)
            points.append(from + (to - from) * k / n);
    };
    addSection(ramp.inFrom, ramp.inTo);
    addSection(ramp.outFrom, ramp.outTo);
    // Section points outside the span, and NaN ones, are dropped; sorting and removing duplicates
    // then leaves strictly increasing cut points.
    points.removeIf([&](double p) { return !(p >= lo && p <= hi); });
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    // The lane's length before this clip, kept so that everything the clip adds can be removed if
    // a later piece fails.
    const MediaTime trackEndBefore =
        into.track(intoTrack) ? into.track(intoTrack)->duration() : MediaTime();
    MediaTime piece = clipStart;
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const double a = points[i];
        const double b = points[i + 1];
        // When a tiny piece is skipped, piece does not move, so the next laid piece starts where
        // the last one ended and no gap opens on the lane.
        if (b - a <= 0.000001)
            continue;
        // Each piece's end is mapped from the clip's own source start rather than added to the
        // last piece, so rounding does not build up from piece to piece.
        const double endSeconds = clip.start + clip.timelineDuration(clip.sourceStart, b);
        if (!representable(endSeconds))
            continue;
        const MediaTime from = cmTime(a);
        const MediaTime sourceDuration = cmTime(b) - from;
        const MediaTime tEnd = cmTime(endSeconds);
        if (!sourceDuration.isPositive() || !(tEnd > piece))
            continue;
        if (!into.insertTimeRange(intoTrack, {from, sourceDuration}, asset, track, piece)) {
            // Pieces already laid would sit on the lane behind a cursor that never moved;
            // take them out again, with the gap the first insertion filled before them.
            if (piece > clipStart) {
                // Example: the lane ended at 2 s and the clip starts at 5 s; after pieces up to 7
                // s were laid, removing 2 s to 7 s leaves the lane ending at 2 s again.
                const MediaTime removeFrom = minimum(trackEndBefore, clipStart);
                into.removeTimeRange(intoTrack, {removeFrom, piece - removeFrom});
            }
            return false;
        }
        const MediaTime timelineDuration = tEnd - piece;
        if (sourceDuration != timelineDuration)
            into.scaleTimeRange(intoTrack, {piece, sourceDuration}, timelineDuration);
        piece = tEnd;
    }
    // False when no piece was laid, so the cursor stays where it was.
    if (!(piece > clipStart))
        return false;
    cursor = piece;
    return true;
}

bool placePlain(const Clip &clip, const AvAsset &asset, const AvAsset::Stream &track,
                const MediaRange &available, Composition &into, qint32 intoTrack, MediaTime &cursor,
                const MediaTime &clipStart, const MediaTime &clipEnd) {
    // The model plays a stored speed outside its range at the nearest playable one.
    const double speed = effectiveSpeed(clip.speed);
    // At unit speed the source length is the timeline length itself, built from the same rounded
    // endpoints, so no scaling step is needed.
    const bool unitSpeed = std::fabs(speed - 1) < 1e-9;
    MediaTime timelineLength = clipEnd - clipStart;
    if (!unitSpeed && !representable(speed * clip.duration))
        return false;
    MediaTime sourceLength = unitSpeed ? timelineLength : cmTime(speed * clip.duration);
    const MediaTime src = maximum(cmTime(clip.sourceStart), available.start);
    const MediaTime rest = available.end() - src;
    if (!rest.isPositive())
        return false;
    // Example: at speed 2 a 3 s clip wants 6 s of source; with only 4 s left, the source becomes 4
    // s and the timeline min(3 s, 4 s × 0.5) = 2 s, so the clip ends early instead of playing
    // slower.
    if (sourceLength > rest) {
        sourceLength = rest;
        timelineLength = unitSpeed ? rest : minimum(timelineLength, rest.multipliedBy(1 / speed));
    }
    if (!sourceLength.isPositive() || !timelineLength.isPositive())
        return false;
    if (!into.insertTimeRange(intoTrack, {src, sourceLength}, asset, track, clipStart))
        return false;
    if (sourceLength != timelineLength)
        into.scaleTimeRange(intoTrack, {clipStart, sourceLength}, timelineLength);
    cursor = clipStart + timelineLength;
    return true;
}

// NaN sorts last so the comparison stays a strict weak order.
double sortKey(double start) {
    return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
}

} // namespace

namespace CompositionBuilder {

bool place(const Clip &clip, const AvAsset &asset, const AvAsset::Stream &track,
           const MediaRange &available, Composition &into, qint32 intoTrack, MediaTime &cursor) {
    if (!representable(clip.start) || !representable(clip.end()) ||
        !representable(clip.sourceStart))
        return false;
    const MediaTime clipStart = cmTime(clip.start);
    const MediaTime clipEnd = cmTime(clip.end());
    // A clip may not start before the lane's cursor, that is, overlap media already laid on this
    // lane; a zero or negative length is refused as well.
    if (clipStart < cursor || !(clipEnd > clipStart))
        return false;
    // A freeze takes precedence over a ramp, and a ramp over the plain speed.
    if (clip.isFrozen())
        return placeFrozen(clip, asset, track, available, into, intoTrack, cursor, clipStart,
                           clipEnd);
    if (clip.hasSpeedRamp())
        return placeRamp(clip, asset, track, available, into, intoTrack, cursor, clipStart);
    return placePlain(clip, asset, track, available, into, intoTrack, cursor, clipStart, clipEnd);
}

QHash<QUuid, QList<Clip>> clipsByTrack(const SharedList<Clip> &clips) {
    QHash<QUuid, QList<Clip>> byTrack;
    for (const Clip &clip : clips)
        byTrack[clip.trackID].append(clip);
    // The stable sort keeps project order among clips with equal starts.
    for (QList<Clip> &list : byTrack)
        std::stable_sort(list.begin(), list.end(), [](const Clip &a, const Clip &b) {
            return sortKey(a.start) < sortKey(b.start);
        });
    return byTrack;
}

QList<Clip> audioClips(const QList<Clip> &clips) {
    QList<Clip> audio;
    for (const Clip &clip : clips)
        if (clip.kind == ClipKind::audio)
            audio.append(clip);
    return audio;
}

MediaTime frameDuration(double fps) {
    constexpr double largest = std::numeric_limits<qint32>::max();
    const MediaTime fallback(1, 30);
    if (!std::isfinite(fps) || fps <= 0)
        return fallback;
    const double r = std::round(fps);
    // Rates within 0.001 of a whole number get an exact frame of 1/r.
    if (std::fabs(fps - r) < 0.001)
        return r >= 1 && r <= largest ? MediaTime(1, qint32(r)) : fallback;
    // Other rates are read as the 1000/1001 family: 29.97 × 1.001 rounds to 30, giving 1001/30000
    // s; 23.976 gives 1001/24000 s.
    const double m = std::round(fps * 1.001);
    // If the timescale m × 1000 would not fit a qint32, the result falls back to 1/30 s.
    if (!(m >= 1 && m * 1000 <= largest))
        return fallback;
    return MediaTime(1001, qint32(m) * 1000);
}

void hashPlacement(const Clip &clip, const QHash<QUuid, MediaRuntimePtr> &runtimes,
                   BuildHasher &hasher) {
    // Each optional field is preceded by a presence byte, so an absent value cannot hash the same
    // as a present one whose bytes happen to line up.
    if (clip.assetID) {
        hasher.addByte(1);
        hasher.add(*clip.assetID);
        // The runtime's serial is mixed in when the asset has a loaded runtime, so a runtime with
        // another serial for the same asset id changes the hash.
        if (const auto runtime = runtimes.constFind(*clip.assetID);
            runtime != runtimes.cend() && *runtime)
            hasher.add(qint64((*runtime)->serial));
    } else {
        hasher.addByte(0);
    }
    hasher.add(clip.start);
    hasher.add(clip.duration);
    hasher.add(clip.sourceStart);
    hasher.add(clip.speed);
    if (clip.reversed) {
        hasher.addByte(1);
        hasher.add(*clip.reversed);
    } else {
        hasher.addByte(0);
    }
    if (clip.ramp) {
        hasher.addByte(1);
        for (double v : {clip.ramp->inFrom, clip.ramp->inTo, clip.ramp->outFrom, clip.ramp->outTo,
                         clip.ramp->startSpeed, clip.ramp->endSpeed})
            hasher.add(v);
    } else {
        hasher.addByte(0);
    }
}

} // namespace CompositionBuilder
