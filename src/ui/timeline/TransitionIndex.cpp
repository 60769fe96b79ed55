/*
 * Builds a cache of a project's picture transitions and the linked sound crossfades under them,
 * and hit-tests view points against transition edges and then clips. update compares the project's
 * shared lists and frame rate with the copies it keeps. Only when one differs does it derive the
 * entries (a non-audio clip with a transition, its outgoing clip, span and fading linked sounds)
 * and the crossfades again. regions turns entries into view rectangles for tracks that are not
 * locked. hit tests those rectangles before the clips, so the index should be updated for the
 * current project before hit is asked.
 */
#include "ui/timeline/TransitionIndex.h"

#include <QHash>

#include <algorithm>
#include <cmath>

// When nothing differs, the entries and crossfades stay as built and m_rebuilds does not grow, so
// rebuilds() counts real rebuilds only.
void TransitionIndex::update(const Project &p) {
    if (m_built && m_fps == p.fps && m_clips == p.clips && m_videoTracks == p.videoTracks &&
        m_audioTracks == p.audioTracks && m_assets == p.assets)
        return;
    m_built = true;
    m_clips = p.clips;
    m_videoTracks = p.videoTracks;
    m_audioTracks = p.audioTracks;
    m_assets = p.assets;
    m_fps = p.fps;
    m_entries.clear();
    m_crossfades.clear();
    ++m_rebuilds;

    // With no incoming transition on any clip, both lists stay empty after the clearing above, and
    // the link tables and both passes are skipped.
    const bool any = std::any_of(p.clips.begin(), p.clips.end(),
                                 [](const Clip &c) { return c.transitionIn.has_value(); });
    if (!any)
        return;

    // soundsByLink keeps every audio clip of a link in project order; videoByLink keeps one video
    // clip per link, the last in project order, because insert overwrites.
    QHash<QUuid, QList<const Clip *>> soundsByLink;
    QHash<QUuid, const Clip *> videoByLink; // a later clip replaces an earlier one
    for (const Clip &c : p.clips) {
        if (!c.linkID)
            continue;
        if (c.kind == ClipKind::audio)
            soundsByLink[*c.linkID].append(&c);
        else if (c.kind == ClipKind::video)
            videoByLink.insert(*c.linkID, &c);
    }
    // Crossfades are asked of only the sounds whose picture has a transition.
    QHash<QUuid, bool> fadesIn;
    // Memoises audioCrossfade per sound clip id, so a sound met in both passes below is asked of
    // the project only once.
    const auto hasFadeIn = [&](const Clip &a) {
        auto it = fadesIn.find(a.id);
        if (it == fadesIn.end())
            it = fadesIn.insert(a.id, p.audioCrossfade(a).fadeIn.has_value());
        return *it;
    };

    for (const Clip &c : p.clips) {
        // Any clip that is not of audio kind may get an entry, not only video clips; audio clips
        // are skipped even when they carry a transition.
        if (!c.transitionIn || c.kind == ClipKind::audio)
            continue;
        const auto before = p.clipBefore(c);
        // A clip with no clip before it, or with no span between the two, yields no entry.
        if (!before)
            continue;
        const auto span = p.transitionSpan(*before, c);
        if (!span)
            continue;
        Entry e{c, before->id, *span, c.transitionIn->kind == TransitionKind::dipToBlack, {}};
        if (c.linkID) {
            for (const Clip *a : soundsByLink.value(*c.linkID))
                if (hasFadeIn(*a))
                    e.sounds.append(*a);
        }
        m_entries.append(e);
    }
    // Second pass: a linked sound gets a Crossfade when its link's last video clip has a
    // transition, a clip before it and a span, and the sound's own crossfade has a fade-in.
    for (const Clip &a : p.clips) {
        if (a.kind != ClipKind::audio || !a.linkID)
            continue;
        const Clip *v = videoByLink.value(*a.linkID);
        if (!v || !v->transitionIn || !hasFadeIn(a))
            continue;
        const auto before = p.clipBefore(*v);
        if (!before)
            continue;
        if (const auto span = p.transitionSpan(*before, *v))
            m_crossfades.append(Crossfade{a, v->id, before->id, *span});
    }
}

// Each entry whose picture track is not locked adds one region over the picture's lane and one per
// linked sound on that sound's lane. Clips with no rectangle are skipped. Every region carries the
// picture clip's start as its cut.
QList<TransitionRegion> TransitionIndex::regions(const TimelineLayout &layout,
                                                 const TimelineViewport &view,
                                                 const IDSet &locked) const {
    QList<TransitionRegion> out;
    for (const Entry &e : m_entries) {
        if (locked.contains(e.clip.trackID))
            continue;
        const auto add = [&](const Clip &onLane) {
            if (const auto r = TimelineGeometry::clipRect(onLane, layout, view))
                out.append(TransitionRegion{e.clip,
                                            TimelineGeometry::transitionRect(e.span, *r, view),
                                            e.clip.start, e.dip});
        };
        add(e.clip);
        for (const Clip &a : e.sounds)
            add(a);
    }
    return out;
}

namespace TimelineGeometry {

// The rectangle spans the transition in time and is at least 4 points wide, inset 3 points from
// the lane's top and bottom. Example: a span of 2.0–2.5 s at 100 pps is 50 wide, and at 4 pps 2
// grows to 4.
QRectF transitionRect(const TransitionSpan &span, const QRectF &lane,
                      const TimelineViewport &view) {
    return QRectF(view.x(span.start), lane.top() + 3,
                  std::max((span.end - span.start) * view.pps, 4.0), lane.height() - 6);
}

// A point grabs an edge when it lies within the rectangle's height and within 4 points of its left
// or right side. A side within 6 points of the cut is never grabbable. Example: cut at x 200, left
// at 150: x 152 hits the left edge, but a left side at 197 never does. The first matching region
// wins.
std::optional<TimelineHit> transitionEdgeHit(const QList<TransitionRegion> &regions, QPointF p,
                                             const TimelineViewport &view) {
    for (const TransitionRegion &g : regions) {
        const QRectF &r = g.rect;
        const double cutX = view.x(g.cut);
        if (!(r.top() <= p.y() && p.y() <= r.bottom()))
            continue;
        if ((std::abs(r.left() - cutX) > 6 && std::abs(p.x() - r.left()) <= 4) ||
            (std::abs(r.right() - cutX) > 6 && std::abs(p.x() - r.right()) <= 4))
            return TimelineHit{g.clip, TimelineZone::transitionEdge, r};
    }
    return std::nullopt;
}

std::optional<TimelineHit> hit(const Project &project, const TransitionIndex &index,
                               const TimelineLayout &layout, const TimelineViewport &view,
                               QPointF p) {
    // Points over the ruler band hit nothing.
    if (p.y() < rulerHeight)
        return std::nullopt;
    const IDSet locked = lockedTrackIDs(project);
    // Transition edges are tested before clips, so an edge drawn over a clip takes the hit.
    if (!index.entries().isEmpty()) {
        if (auto edge = transitionEdgeHit(index.regions(layout, view, locked), p, view))
            return edge;
    }
    // Rows are few: find the lanes once, then test each clip with a hash lookup.
    QHash<QUuid, TimelineLayout::Lane> lanes;
    // The first row for a track id sets its lane; rows of locked tracks are left out, so their
    // clips are never hit.
    for (const TimelineLayout::Row &row : layout.rows)
        if (!locked.contains(row.track.id) && !lanes.contains(row.track.id))
            lanes.insert(row.track.id, {row.y, row.height});
    // The two token lanes are added regardless of locks and replace any row entry with the same
    // id.
    for (const QUuid &token : {TrackToken::video(), TrackToken::audio()})
        if (const auto lane = layout.lane(token))
            lanes.insert(token, *lane);
    // Lanes are in content coordinates, so the loose test uses the content y while the rectangle
    // is built back in view y.
    const double contentY = view.contentY(p.y());
    for (const Clip &c : project.clips) {
        const auto it = lanes.constFind(c.trackID);
        // A loose row test first; the rectangle decides.
        if (it == lanes.constEnd() || contentY < it->y - 1 || contentY > it->y + it->height + 1)
            continue;
        // A width of at least 1 point keeps a zero-length clip hittable; the bounds test below is
        // half-open on the right and bottom.
        const QRectF r(view.x(c.start), view.viewY(it->y), std::max(c.duration * view.pps, 1.0),
                       it->height);
        if (r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom())
            return TimelineHit{c, zoneAt(c, r, p, view.pps), r};
    }
    return std::nullopt;
}

} // namespace TimelineGeometry
