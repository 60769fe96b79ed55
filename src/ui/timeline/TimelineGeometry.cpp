/*
 * Works out the timeline canvas's geometry as pure functions of a project, its layout and a
 * viewport. It places clips, caption blocks and overlays in view coordinates through
 * TimelineViewport's time-to-x and content-to-view-y mappings. It finds the zone of a clip under a
 * point, the lane under a y and the caption block under a point. It picks snap targets, spaces and
 * labels the ruler's ticks, and finds the clip next to the selection. zoneAt builds on bodyRect,
 * fadeHandles, trimEdgeWidth and gainLineFraction, and hoverAt joins cursorFor and cutTime with a
 * hit the caller supplies.
 */
#include "ui/timeline/TimelineGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace TimelineGeometry {

namespace {

// Stands in for the distance to a handle the clip lacks, so the std::min in zoneAt always prefers
// the handle that exists.
constexpr double infinity = std::numeric_limits<double>::infinity();

// round() in C rounds halves away from zero, as the drawing rules ask.
double roundAway(double v) { return std::round(v); }

} // namespace

std::optional<QRectF> clipRect(const Clip &clip, const TimelineLayout &layout,
                               const TimelineViewport &view) {
    const auto lane = layout.lane(clip.trackID);
    if (!lane)
        return std::nullopt;
    // None when the layout has no lane for the clip's track. The width is floored at 1 point so
    // very short clips stay visible and hittable: a 0.005 s clip at 80 pps would be 0.4 points
    // wide and becomes 1.
    return QRectF(view.x(clip.start), view.viewY(lane->y), std::max(clip.duration * view.pps, 1.0),
                  lane->height);
}

QRectF bodyRect(const QRectF &k) {
    // The side inset is a quarter of the width, capped at half a point: a 1-point clip loses 0.25
    // on each side, and anything 2 points or wider loses 0.5.
    const double side = std::min(k.width() * 0.25, 0.5);
    return k.adjusted(side, 2, -side, -2);
}

std::optional<FadeHandles> fadeHandles(const Clip &clip, const QRectF &body, double pps) {
    // Handles need a body wider than 36 points and at least one fade. The negated comparison also
    // rejects a NaN width.
    if (!(body.width() > FadeHandles::minBodyWidth) || !(clip.fadeIn > 0 || clip.fadeOut > 0))
        return std::nullopt;
    const double lo = body.left() + FadeHandles::inset;
    const double hi = body.right() - FadeHandles::inset;
    // Each handle is clamped into [left + 6, right − 6]. For example, a body from 10 to 110 with a
    // 2 s fade-in at 80 pps would put inX at 170; it is clamped to 104.
    const auto place = [&](double x) { return std::min(std::max(x, lo), hi); };
    FadeHandles h;
    if (clip.fadeIn > 0)
        h.inX = place(body.left() + clip.fadeIn * pps);
    if (clip.fadeOut > 0)
        h.outX = place(body.right() - clip.fadeOut * pps);
    h.centreY = body.top() + FadeHandles::centreDrop;
    return h;
}

// The trim grab width is a quarter of the clip, kept between 2 and 7 points: a 20-point clip gets
// 5, and a 100-point clip gets 7.
double trimEdgeWidth(double clipWidth) { return std::clamp(clipWidth * 0.25, 2.0, 7.0); }

double gainLineFraction(double gainDB) {
    // The mapping is piecewise linear: 0 dB sits at 0.3 of the height, +12 dB at 0.1 and −60 dB at
    // 0.92. For example, −30 dB gives 0.3 + 0.31 = 0.61.
    return gainDB >= 0 ? 0.3 - gainDB / 12 * 0.2 : 0.3 - gainDB / 60 * 0.62;
}

TimelineZone zoneAt(const Clip &clip, const QRectF &r, QPointF p, double pps) {
    const double x = p.x();
    const double y = p.y();
    // Fade handles are tested first, and only within the top 17 points of the clip rectangle, so
    // there they take precedence over trim edges and the gain line.
    if (const auto h = fadeHandles(clip, bodyRect(r), pps);
        h && y < r.top() + FadeHandles::hitBand) {
        const double dIn = h->inX ? std::abs(x - *h->inX) : infinity;
        const double dOut = h->outX ? std::abs(x - *h->outX) : infinity;
        if (std::min(dIn, dOut) <= FadeHandles::reach) {
            // Handles under 8 points apart cannot be told apart by distance, so the handle of the
            // longer fade wins: a longer fade-in gives fadeIn. With equal fades, the side of the
            // in handle the pointer is on decides.
            if (h->inX && h->outX && std::abs(*h->inX - *h->outX) < 8) {
                if (clip.fadeOut < clip.fadeIn)
                    return TimelineZone::fadeIn;
                if (clip.fadeOut > clip.fadeIn)
                    return TimelineZone::fadeOut;
                return x < *h->inX ? TimelineZone::fadeIn : TimelineZone::fadeOut;
            }
            // Otherwise the nearer handle wins, with fadeIn taking a tie.
            return dIn <= dOut ? TimelineZone::fadeIn : TimelineZone::fadeOut;
        }
    }
    // Trim edges are measured from the clip rectangle, not the body. On a clip narrow enough that
    // a point lies within e of both edges, the left edge wins because it is checked first.
    const double e = trimEdgeWidth(r.width());
    if (x - r.left() <= e)
        return TimelineZone::left;
    if (r.right() - x <= e)
        return TimelineZone::right;
    // Only audio clips have a gain zone: a band 7 points tall centred on the gain line.
    if (clip.kind == ClipKind::audio) {
        const double line = r.top() + gainLineFraction(clip.gainDB) * r.height();
        if (std::abs(y - line) <= 3.5)
            return TimelineZone::gain;
    }
    return TimelineZone::body;
}

// Collects the ids of locked video and audio tracks. adjacentClip and marqueeHits skip clips on
// these tracks.
IDSet lockedTrackIDs(const Project &project) {
    IDSet locked;
    for (const Track &t : project.videoTracks)
        if (t.locked)
            locked.insert(t.id);
    for (const Track &t : project.audioTracks)
        if (t.locked)
            locked.insert(t.id);
    return locked;
}

TimelineLane laneAtY(const TimelineLayout &layout, const TimelineViewport &view, double y) {
    // Works in content coordinates. Anything above the end of the video drop zone means a new
    // video track, and anything from the audio zone's top down means a new audio track. Between
    // them, a row matches when y lies within its height plus the gap below it, so each gap belongs
    // to the row above. With no match the result is Kind::none.
    const double c = view.contentY(y);
    if (c < layout.videoZoneY + TimelineLayout::zoneHeight)
        return {TimelineLane::Kind::newVideo, std::nullopt, 0};
    if (c >= layout.audioZoneY)
        return {TimelineLane::Kind::newAudio, std::nullopt, 0};
    for (const TimelineLayout::Row &row : layout.rows) {
        if (row.y <= c && c < row.y + row.height + TimelineLayout::rowGap)
            return {TimelineLane::Kind::track, row.track, row.index};
    }
    return {};
}

QRectF captionBlockRect(const CaptionBlock &block, double captionY, const TimelineViewport &view) {
    // Caption blocks get a 2-point minimum width, twice the clips' floor.
    return QRectF(view.x(block.start), view.viewY(captionY),
                  std::max((block.end - block.start) * view.pps, 2.0),
                  TimelineLayout::captionLaneHeight);
}

std::optional<CaptionBlock> captionBlockAt(const QList<CaptionBlock> &blocks,
                                           const TimelineLayout &layout,
                                           const TimelineViewport &view, QPointF p) {
    // None when there is no caption lane or the point is on the ruler.
    if (!layout.captionY || p.y() < rulerHeight)
        return std::nullopt;
    const double c = view.contentY(p.y());
    if (!(*layout.captionY <= c && c < *layout.captionY + TimelineLayout::captionLaneHeight))
        return std::nullopt;
    // Walks the list backwards so the later block wins where the widened rectangles overlap. Each
    // rectangle is widened by 2 points on each side so thin blocks can still be grabbed.
    for (qsizetype i = blocks.size() - 1; i >= 0; --i) {
        const QRectF r = captionBlockRect(blocks[i], *layout.captionY, view).adjusted(-2, 0, 2, 0);
        if (r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom())
            return blocks[i];
    }
    return std::nullopt;
}

bool snappingOn(bool setting, bool ctrlHeld) { return setting != ctrlHeld; }

std::optional<SnapResult> snap(const QList<double> &candidates, const QList<double> &targets,
                               double distance, double pps, bool on) {
    if (!on || !(pps > 0))
        return std::nullopt;
    // The reach in points is turned into seconds: 8 points at 80 pps is 0.1 s.
    const double threshold = distance / pps;
    std::optional<SnapResult> chosen;
    for (double c : candidates) {
        for (double t : targets) {
            const double d = std::abs(t - c);
            // The strict less-than keeps the first pair found on ties. delta is the signed shift
            // to add to the candidate so it lands on target.
            if (d <= threshold && (!chosen || d < std::abs(chosen->delta)))
                chosen = SnapResult{t - c, t};
        }
    }
    return chosen;
}

TickStep tickStep(double pps, double fps) {
    // f is one frame in seconds.
    const double f = 1 / effectiveFps(fps);
    static constexpr std::array<std::pair<double, int>, 16> seconds{{{1, 4},
                                                                     {2, 4},
                                                                     {5, 5},
                                                                     {10, 5},
                                                                     {15, 3},
                                                                     {30, 6},
                                                                     {60, 6},
                                                                     {120, 4},
                                                                     {300, 5},
                                                                     {600, 5},
                                                                     {900, 3},
                                                                     {1800, 6},
                                                                     {3600, 6},
                                                                     {7200, 4},
                                                                     {18000, 5},
                                                                     {36000, 5}}};
    const std::array<std::pair<double, int>, 4> frames{
        {{f, 1}, {2 * f, 2}, {5 * f, 5}, {10 * f, 5}}};
    // A step fits when its ticks land at least 86 points apart. Steps from half a second up to
    // just under a second are never used, so the choice jumps from frame steps straight to whole
    // seconds.
    const auto fits = [&](double step) { return step * pps >= 86 && !(step >= 0.5 && step < 1); };
    // Frame steps are tried first, smallest first. At 30 fps and 80 pps, 10 frames (0.33 s) is
    // only 26.7 points, so seconds follow: 1 s gives 80 points, still too close, and 2 s gives
    // 160, so {2, 4} is chosen.
    for (const auto &[step, n] : frames)
        if (fits(step))
            return {step, n};
    for (const auto &[step, n] : seconds)
        if (fits(step))
            return {step, n};
    // When even ten hours is too dense, the coarsest step is used anyway.
    return {36000, 5};
}

QString tickLabel(double t, const TickStep &step, double fps, TimeStyle style) {
    // Whole-second steps get plain clock labels. Finer steps add a frame number unless the simple
    // style is asked for.
    if (step.step >= 1)
        return Timecode::clock(t);
    if (style == TimeStyle::simple)
        return Timecode::simpleString(t);
    const double rate = effectiveFps(fps);
    // Uses a whole number of frames per second, at least 1. The frame shown is the rounded frame
    // count modulo that number: t = 1.5 at 29.97 gives round(44.955) = 45, and 45 mod 30 = 15.
    const qint64 perSecond = std::max<qint64>(qint64(roundAway(rate)), 1);
    const qint64 frame = qint64(roundAway(rate * t)) % perSecond;
    // The seconds part is floored after a one-microsecond nudge, so a time like 1.9999999 left by
    // float error still labels as second 2.
    return Timecode::clock(std::floor(t + 0.000001)) +
           QString::asprintf(":%02lld", static_cast<long long>(frame));
}

CanvasCursor cursorFor(TimelineZone zone) {
    // Transition edges share the horizontal resize cursor with trim edges, and the body falls
    // through to the arrow.
    switch (zone) {
    case TimelineZone::left:
    case TimelineZone::right:
    case TimelineZone::transitionEdge:
        return CanvasCursor::resizeLeftRight;
    case TimelineZone::fadeIn:
    case TimelineZone::fadeOut:
        return CanvasCursor::pointingHand;
    case TimelineZone::gain:
        return CanvasCursor::resizeUpDown;
    case TimelineZone::body:
        break;
    }
    return CanvasCursor::arrow;
}

std::optional<double> cutTime(const Project &project, const Clip &clip, double t, double playhead,
                              double pps, bool on) {
    // Snap targets are every other clip's snap times plus the playhead. Without a snap, the time
    // is rounded to a frame.
    QList<double> targets = project.snapTimes(IDSet{clip.id});
    targets.append(playhead);
    const auto s = snap({t}, targets, pointSnapDistance, pps, on);
    const double cut = s ? t + s->delta : project.snapToFrame(t);
    const double half = 0.5 / effectiveFps(project.fps);
    // A cut within half a frame of either end would leave an empty piece, so it gives none. At 25
    // fps, a 2 s clip starting at 10 accepts cuts strictly between 10.02 and 11.98.
    if (clip.start + half < cut && cut < clip.end() - half)
        return cut;
    return std::nullopt;
}

HoverState hoverAt(QPointF p, bool cutTool, const std::optional<TimelineHit> &hit,
                   const Project &project, double playhead, const TimelineViewport &view, bool on) {
    HoverState s;
    // Over the ruler nothing is hovered and the cursor stays an arrow.
    if (p.y() < rulerHeight)
        return s;
    // The cut tool always shows scissors. The clip counts as hovered, in its body zone, only when
    // a valid cut time exists.
    if (cutTool) {
        s.cursor = CanvasCursor::scissors;
        if (hit) {
            if (const auto cut =
                    cutTime(project, hit->clip, view.time(p.x()), playhead, view.pps, on)) {
                s.cutHover = CutHover{hit->clip.id, *cut};
                s.hover = Hover{hit->clip.id, TimelineZone::body};
            }
        }
        return s;
    }
    if (hit) {
        s.hover = Hover{hit->clip.id, hit->zone};
        s.cursor = cursorFor(hit->zone);
    }
    return s;
}

// Rounds to the nearest half point, with halves going away from zero: 3.25 becomes 3.5.
double halfPointRound(double v) { return std::round(v * 2) / 2; }

std::optional<double> playheadOrigin(double x, double width) {
    // The origin is 8 points left of x. It is dropped once x lies more than 16 points outside the
    // view.
    if (x < -16 || x > width + 16)
        return std::nullopt;
    return halfPointRound(x - 8);
}

std::optional<double> skimLineOrigin(std::optional<double> skimTime, const TimelineViewport &view) {
    if (!skimTime)
        return std::nullopt;
    const double x = view.x(*skimTime);
    // The same rule with half the sizes: the origin is 4 points left of x, with an 8-point margin.
    if (x < -8 || x > view.width + 8)
        return std::nullopt;
    return halfPointRound(x - 4);
}

std::optional<Clip> adjacentClip(const Project &project, const IDSet &selection, bool next) {
    // Clips on locked tracks are skipped entirely.
    const IDSet locked = lockedTrackIDs(project);
    QList<Clip> order;
    for (const Clip &c : project.clips)
        if (!locked.contains(c.trackID))
            order.append(c);
    // Orders clips by start, with video before audio at equal starts, then by id text, so that
    // every tie has a fixed order.
    std::sort(order.begin(), order.end(), [](const Clip &a, const Clip &b) {
        if (a.start != b.start)
            return a.start < b.start;
        const bool av = trackKind(a.kind) == TrackKind::video;
        const bool bv = trackKind(b.kind) == TrackKind::video;
        if (av != bv)
            return av;
        return a.id.toString(QUuid::WithoutBraces) < b.id.toString(QUuid::WithoutBraces);
    });
    // Linked clips form one group keyed by linkID, or by the clip's own id when it has no link.
    // Each group is represented by its earliest clip in the order above.
    const auto groupKey = [](const Clip &c) { return c.linkID.value_or(c.id); };
    QList<Clip> firsts;
    QSet<QUuid> seen;
    for (const Clip &c : order) {
        if (!seen.contains(groupKey(c))) {
            seen.insert(groupKey(c));
            firsts.append(c);
        }
    }
    QSet<QUuid> selected;
    for (const Clip &c : project.clips)
        if (selection.contains(c.id))
            selected.insert(groupKey(c));
    // With no selected group, next picks the first group and previous the last. Otherwise the
    // result is the group after or before the first selected group met in order, and none past
    // either end.
    qsizetype target = next ? 0 : firsts.size() - 1;
    for (qsizetype i = 0; i < firsts.size(); ++i) {
        if (selected.contains(groupKey(firsts[i]))) {
            target = next ? i + 1 : i - 1;
            break;
        }
    }
    if (target < 0 || target >= firsts.size())
        return std::nullopt;
    return firsts[target];
}

} // namespace TimelineGeometry
