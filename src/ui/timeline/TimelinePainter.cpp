/*
 * Draws one frame of the timeline canvas. A painter is built for each paint, with an optional
 * damage region that limits what is drawn. paint() first rebuilds the canvas's layout and
 * transition index and gathers lookup sets for locked tracks, assets, ghosts and moved clips. It
 * then draws layers back to front in a fixed order: background, rows, caption lane, hint, drop
 * targets, clips, transitions, crossfades, marks, marquee, range shading, marker lines, ruler,
 * bubble, readout. The second constructor copies that prepared state onto another QPainter, and
 * the per-row clip spans are kept on the canvas between frames.
 */
#include "ui/timeline/TimelinePainter.h"

#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TimeStyleSetting.h"
#include "ui/timeline/TimelineSprites.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Everything above R is the ruler; content layers test their rectangles against R so they stay
// below it.
constexpr double R = TimelineLayout::rulerHeight;

// Lines as wide on screen as asked; the cosmetic stroker is far cheaper than stroking a path.
QPen line(const QColor &colour, double width) {
    QPen pen(colour, width);
    pen.setCosmetic(true);
    return pen;
}

// Mixes RGB linearly and keeps from's alpha. A red of 0.1 blended toward 0.3 at 0.4 gives 0.18.
QColor blend(const QColor &from, const QColor &to, double fraction) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * fraction),
                            float(from.greenF() + (to.greenF() - from.greenF()) * fraction),
                            float(from.blueF() + (to.blueF() - from.blueF()) * fraction),
                            float(from.alphaF()));
}

QColor atAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QColor markerColor(Marker::Tint tint, double alpha) { return Theme::hex(Marker::rgb(tint), alpha); }

} // namespace

// A null area means the whole canvas counts as damaged. L stays unset until paint(), so rectOf and
// lane lookups need paint() to have run first.
TimelinePainter::TimelinePainter(TimelineCanvas &canvas, QPainter &painter, const QRegion *area)
    : m_canvas(canvas), p(painter), m_model(canvas.model()), m_project(canvas.model().project()),
      m_preview(canvas.preview()), v(canvas.viewport()), W(v.width), H(v.height),
      m_thumbnails(canvas.model().thumbnails()), m_area(area),
      m_labelFont(Theme::font(10.5, QFont::DemiBold)), m_labelMetrics(m_labelFont),
      m_labelFontId(TimelineSprites::shared().fontId(m_labelFont)) {}

// Copies everything paint() prepared, including L and the lookup sets, and marks an outer clip. It
// is meant for drawing with a second QPainter after the parent has painted.
TimelinePainter::TimelinePainter(const TimelinePainter &parent, QPainter &painter)
    : m_canvas(parent.m_canvas), p(painter), m_model(parent.m_model), m_project(parent.m_project),
      m_preview(parent.m_preview), v(parent.v), W(parent.W), H(parent.H), L(parent.L),
      m_thumbnails(parent.m_thumbnails), m_outerClip(true), m_area(parent.m_area),
      m_locked(parent.m_locked), m_laneColours(parent.m_laneColours),
      m_targetRows(parent.m_targetRows), m_ghostIDs(parent.m_ghostIDs),
      m_hiddenOverrides(parent.m_hiddenOverrides), m_rowSpans(parent.m_rowSpans),
      m_assets(parent.m_assets), m_labelFont(parent.m_labelFont),
      m_labelMetrics(parent.m_labelMetrics), m_labelFontId(parent.m_labelFontId) {}

TimelinePainter::~TimelinePainter() = default;

// Shared by all painters. When set, fills go straight to QPainter, no sliver runs are formed, and
// band pictures are painted directly.
bool TimelinePainter::s_plain = false;

// A single function-local counter shared by all painters. It counts each banded fill for which
// RasterBands::fillRect reports true.
TimelinePainter::Shortcuts &TimelinePainter::shortcuts() {
    static Shortcuts taken;
    return taken;
}

void TimelinePainter::setPlainDrawingForTesting(bool plain) { s_plain = plain; }

bool TimelinePainter::touches(const QRectF &r) const {
    // toAlignedRect rounds outward, so a rectangle touching part of a damaged pixel still counts.
    return !m_area || m_area->intersects(r.toAlignedRect());
}

// Fills r cut to each damage rectangle, or fills the whole of r when no area is set.
void TimelinePainter::fillWithin(const QRectF &r, const QColor &colour) {
    if (!m_area) {
        fillRows(r, colour);
        return;
    }
    // The area's rectangles don't overlap, so a translucent fill is laid once everywhere.
    for (const QRect &part : *m_area)
        if (const QRectF cut = r.intersected(QRectF(part)); !cut.isEmpty())
            fillRows(cut, colour);
}

void TimelinePainter::fillRows(const QRectF &r, const QColor &colour) {
    if (s_plain)
        p.fillRect(r, colour);
    else if (RasterBands::fillRect(p, r, colour))
        ++shortcuts().bandedFills;
}

// Takes a top-left corner rather than a baseline and moves down by the font's ascent, so the
// caller can place text by its box.
void TimelinePainter::drawText(QPainter &p, QPointF topLeft, const QString &text, const QFont &font,
                               const QColor &color) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(font).ascent()), text);
}

std::optional<QRectF> TimelinePainter::rectOf(const Clip &clip) const {
    return TimelineGeometry::clipRect(clip, *L, v);
}

void TimelinePainter::paint() {
    // The layout must be rebuilt before anything else, since rectOf, lanes and row tests all read
    // L. It is stored on the canvas so later hit tests use the same rows.
    m_canvas.m_layout = TimelineLayout(m_project, m_model.view().rowHeight());
    L = &m_canvas.m_layout;
    m_canvas.m_transitions.update(m_project);
    m_locked = TimelineGeometry::lockedTrackIDs(m_project);
    m_assets.reserve(m_project.assets.size());
    for (const MediaAsset &a : m_project.assets)
        m_assets.insert(a.id, &a);
    for (const Clip &g : m_preview.ghosts)
        m_ghostIDs.insert(g.id);
    // While a move is previewed, the moved clips' originals are hidden so they show only at their
    // new place. While duplicating, the originals stay visible.
    if (!m_preview.duplicating)
        for (auto it = m_preview.overrides.cbegin(); it != m_preview.overrides.cend(); ++it)
            m_hiddenOverrides.insert(it.key());
    noteRowSpans();

    // Records whether the caller's painter already clipped, before save() changes its state.
    m_outerClip = p.hasClipping();
    p.save();
    fillWithin(QRectF(0, 0, W, H), Theme::bg());
    rows();
    if (L->captionY)
        captionLane();
    emptyHint();
    dropTargets();
    // Antialiasing is on only for clips, transitions, the bubble and the readout. Pixel-aligned
    // rectangles and lines are drawn without it.
    p.setRenderHint(QPainter::Antialiasing);
    clips();
    transitions();
    crossfades();
    p.setRenderHint(QPainter::Antialiasing, false);
    cutPreview();
    snapLine();
    magicMarks();
    marquee();
    outsideRange();
    markerLines();
    ruler();
    p.setRenderHint(QPainter::Antialiasing);
    bubble();
    readout();
    p.restore();
    m_canvas.sendScales();
}

// Rows outside the band from the ruler to H are skipped. Locked rows, hidden video rows and
// inaudible audio rows get the dimmed colour, which is also recorded by track id in m_laneColours.
void TimelinePainter::rows() {
    const QColor dimmed = blend(Theme::bg(), Theme::lane(), 0.4);
    for (const TimelineLayout::Row &row : L->rows) {
        const QRectF r(0, v.viewY(row.y), W, row.height);
        if (!(r.bottom() > R && r.top() < H))
            continue;
        const Track &t = row.track;
        const bool dim = t.locked || (t.kind == TrackKind::video && t.hidden) ||
                         (t.kind == TrackKind::audio && !m_project.isAudible(t));
        m_laneColours.insert(t.id, dim ? dimmed : Theme::lane());
        fillWithin(r, dim ? dimmed : Theme::lane());
    }
}

void TimelinePainter::captionLane() {
    const QRectF r(0, v.viewY(*L->captionY), W, TimelineLayout::captionLaneHeight);
    // Skipped when it is off screen or the damage area misses it, including 3 points above and
    // below.
    if (!(r.bottom() > R && r.top() < H) || !touches(r.adjusted(0, -3, 0, 3)))
        return;
    const bool hidden = m_project.captions && m_project.captions->hidden;
    fillWithin(r, hidden ? blend(Theme::bg(), Theme::lane(), 0.4) : Theme::lane());
    captionBlocks(r, hidden);
}

// Shown only when there are no clips and no ghosts but at least one video track. The text is
// centred in the lane of the first entry of videoTracks.
void TimelinePainter::emptyHint() {
    if (!m_project.clips.isEmpty() || !m_preview.ghosts.isEmpty() ||
        m_project.videoTracks.isEmpty())
        return;
    const auto lane = L->lane(m_project.videoTracks.front().id);
    if (!lane)
        return;
    const QString text = QStringLiteral("Drag media here, or double-click it in the library");
    const QFont font = Theme::font(11.5);
    const QFontMetricsF fm(font);
    drawText(
        p,
        {(W - fm.horizontalAdvance(text)) / 2, v.viewY(lane->y) + (lane->height - fm.height()) / 2},
        text, font, Theme::hint());
}

// Targets are the tracks of the ghosts plus the rows of the previews. New-track tokens tint their
// zones with the accent colour. Existing rows get a faint ink and are recorded in m_targetRows.
void TimelinePainter::dropTargets() {
    IDSet targets;
    for (const Clip &c : m_preview.ghosts)
        targets.insert(c.trackID);
    // The previews' rows, as noteRowSpans() gathered them.
    for (auto row = m_rowSpans.keyBegin(); row != m_rowSpans.keyEnd(); ++row)
        targets.insert(*row);
    if (targets.isEmpty())
        return;
    for (const auto &[token, zoneY] : {std::pair{TrackToken::video(), L->videoZoneY},
                                       std::pair{TrackToken::audio(), L->audioZoneY}}) {
        if (targets.contains(token))
            fillWithin(QRectF(0, v.viewY(zoneY), W, TimelineLayout::zoneHeight),
                       atAlpha(Theme::accent(), 0.1));
    }
    for (const TimelineLayout::Row &row : L->rows)
        if (targets.contains(row.track.id)) {
            m_targetRows.insert(row.track.id);
            fillWithin(QRectF(0, v.viewY(row.y), W, row.height), Theme::ink(0.035));
        }
}

// Sorts by start, then stores in reach the largest end so far. Spans (0,10), (2,4) and (5,6) get
// reaches 10, 10 and 10, which lets a backward scan stop once no earlier span can still reach the
// view.
void TimelinePainter::byStart(std::vector<RowSpan> &spans) {
    std::stable_sort(spans.begin(), spans.end(),
                     [](const RowSpan &a, const RowSpan &b) { return a.start < b.start; });
    double reach = -std::numeric_limits<double>::infinity();
    for (RowSpan &s : spans)
        s.reach = reach = std::max(reach, s.end);
}

// Rebuilt only when the project's clip list differs from the kept copy. Each span keeps its clip's
// index into m_project.clips, and its reach is filled in by byStart.
const TimelineCanvas::RowClips &TimelinePainter::rowClips() {
    auto &kept = m_canvas.m_rowClips;
    if (!kept)
        kept = std::make_unique<TimelineCanvas::RowClips>();
    if (!(kept->clips == m_project.clips)) {
        kept->clips = m_project.clips;
        kept->rows.clear();
        for (qsizetype i = 0; i < m_project.clips.size(); ++i) {
            const Clip &c = m_project.clips[i];
            kept->rows[c.trackID].push_back({c.start, c.end(), 0, i});
        }
        for (std::vector<RowSpan> &spans : kept->rows)
            byStart(spans);
    }
    return *kept;
}

void TimelinePainter::clips() {
    // The clips drawClip would draw, found row by row among those near the view, then drawn in
    // the project's order: the same picture without asking every clip of a long project.
    const double margin = clipMargin + 4 + 1;
    // When pps is zero or not finite, no time window exists, and every clip of each visible row is
    // listed. Otherwise the window starts one pixel's worth of time earlier than the margin alone
    // gives.
    const bool near = v.pps > 0 && std::isfinite(v.pps);
    const double from = near ? v.time(-margin) - 1 / v.pps : 0;
    const double to = near ? v.time(W + margin) : 0;
    // With a damage area, rows are skipped that lie more than a point above or two points below
    // its bounding box.
    const QRect bounds = m_area ? m_area->boundingRect() : QRect();
    // A clip under a pixel wide is drawn a pixel wide, over its neighbours: zoomed out on a
    // long project, tens of thousands of them make one band. Side by side in one outline colour
    // they are drawn as that band, from the first one's start to the last one's end.
    struct Drawn {
        qsizetype index = 0; // the first clip's
        double start = 0;
        double end = 0;
        std::optional<QRgb> edge; // a run of slivers, in their outline colour
        int count = 1;
    };
    std::vector<Drawn> drawn;
    const auto alone = [](qsizetype index) {
        Drawn d;
        d.index = index;
        return d;
    };
    std::vector<qsizetype> row;
    const TimelineCanvas::RowClips &kept = rowClips();
    for (auto rowIt = kept.rows.cbegin(); rowIt != kept.rows.cend(); ++rowIt) {
        const auto lane = L->lane(rowIt.key());
        if (!lane)
            continue;
        const double top = v.viewY(lane->y);
        const double bottom = top + lane->height;
        if (!(bottom > R && top < H) ||
            (m_area && !(bottom > bounds.top() - 1 && top < bounds.bottom() + 2)))
            continue;
        const std::vector<RowSpan> &spans = *rowIt;
        if (!near) {
            for (const RowSpan &s : spans)
                drawn.push_back(alone(s.index));
            continue;
        }
        row.clear();
        // Finds the first span starting at or after `to`, then walks back. Take spans (0,3) with
        // reach 3, (4,12) with reach 12 and (13,15) with reach 15, with `to` 20 and `from` 10. The
        // walk keeps (13,15) and (4,12), then stops at (0,3) because 3 does not exceed 10.
        auto j = std::lower_bound(spans.begin(), spans.end(), to,
                                  [](const RowSpan &s, double t) { return s.start < t; });
        while (j != spans.begin()) {
            --j;
            if (!(j->reach > from))
                break;
            if (j->end > from)
                row.push_back(j->index);
        }
        std::optional<Drawn> run;
        const auto close = [&] {
            if (run)
                drawn.push_back(*run);
            run.reset();
        };
        // row holds the spans in falling start order, so walking it in reverse goes forward in
        // time.
        for (auto k = row.rbegin(); k != row.rend(); ++k) {
            const Clip &c = m_project.clips[*k];
            const std::optional<QRgb> edge =
                !s_plain && c.duration * v.pps < 1 ? sliverEdge(c) : std::nullopt;
            if (!edge) {
                close();
                drawn.push_back(alone(*k));
                continue;
            }
            // Each drawn at least a pixel wide; a gap of half a pixel or more is kept.
            const double end = c.start + std::max(c.duration, 1 / v.pps);
            // Joins the run when the outline colour matches and the gap is under half a pixel. At
            // pps 100 with the run ending at 1.000, a start of 1.004 (0.4 px) joins it and 1.006
            // (0.6 px) starts a new run.
            if (run && run->edge == edge && (c.start - run->end) * v.pps < 0.5) {
                run->end = std::max(run->end, end);
                ++run->count;
                continue;
            }
            close();
            run = alone(*k);
            run->start = c.start;
            run->end = end;
            run->edge = edge;
        }
        close();
    }
    // Sorted back into project order, so overlapping clips stack as they would if every clip were
    // drawn. A run is drawn at its first clip's place.
    std::sort(drawn.begin(), drawn.end(),
              [](const Drawn &a, const Drawn &b) { return a.index < b.index; });
    for (const Drawn &d : drawn) {
        const Clip &c = m_project.clips[d.index];
        if (m_hiddenOverrides.contains(c.id))
            continue;
        const double alpha = m_locked.contains(c.trackID) ? 0.45 : 1.0;
        if (d.count == 1) {
            drawClip(c, alpha);
            continue;
        }
        // A copy of the run's first clip, stretched over the whole run, gives the band's
        // rectangle.
        Clip band = c;
        band.start = d.start;
        band.duration = d.end - d.start;
        const std::optional<QRectF> k = rectOf(band);
        // The band is drawn only if it lies within 4 points of the view's edges and the damage
        // area reaches it.
        if (k && k->right() > -4 && k->left() < W + 4 && touches(clipReach(*k)))
            drawSliverRun(*k, *d.edge, alpha);
    }
    // Moved and duplicated previews at 0.82 and ghosts at 0.55 are drawn after the project's
    // clips, so they lie on top.
    for (const Clip &c : m_preview.overrides)
        drawClip(c, 0.82);
    for (const Clip &c : m_preview.ghosts)
        drawClip(c, 0.55);
}

// Drawn as a shared sprite keyed by size, edge width and colours, not by position, so equal boxes
// anywhere reuse one picture. The 2-point margin leaves room for the edge stroke.
void TimelinePainter::hatchedBox(const QRectF &box, const QColor &fill, const QColor &hatch,
                                 const QColor &edge, double edgeWidth) {
    TimelineSprites::Key key;
    key.kind = spriteHatchedBox;
    key.values = {float(box.width()), float(box.height()), float(edgeWidth)};
    key.colours = {fill.rgba(), hatch.rgba(), edge.rgba()};
    TimelineSprites::shared().draw(p, box.adjusted(-2, -2, 2, 2), key, [&](QPainter &painter) {
        QPainterPath path;
        path.addRoundedRect(box, 4, 4);
        QPainterPath lines;
        // Diagonals 7 points apart start one box-height left of the box, so the first one reaches
        // the bottom-left corner.
        for (double u = box.left() - box.height(); u < box.right(); u += 7) {
            lines.moveTo(u, box.bottom());
            lines.lineTo(u + box.height(), box.top());
        }
        const auto paint = [&](QPainter &q) {
            q.save();
            q.setClipPath(path, Qt::IntersectClip);
            q.fillRect(box, fill);
            q.strokePath(lines, line(hatch, 2));
            q.restore();
            // The edge is stroked after restore(), so it is not cut by the rounded clip path.
            q.strokePath(path, line(edge, edgeWidth));
        };
        // The hatch splits every row into many short runs.
        inBands(painter, box.adjusted(-2, -2, 2, 2), paint);
    });
}

void TimelinePainter::inBands(QPainter &painter, const QRectF &bounds,
                              const TimelineSprites::Paint &paint) {
    // Pictures of short runs, in bands: the same pixels, to a level at most.
    if (s_plain)
        paint(painter);
    else
        RasterBands::paint(painter, bounds, paint, drawBand);
}

// A transition is skipped when its clip or the clip before it is moving. It is emphasised while
// dragged or when its edge is hovered, with a 2-point edge instead of 1.5. Selection alone only
// brightens the edge.
void TimelinePainter::transitions() {
    const TransitionIndex &index = m_canvas.m_transitions;
    const IDSet &moved = m_hiddenOverrides;
    for (const TransitionIndex::Entry &e : index.entries()) {
        if (moved.contains(e.clip.id) || moved.contains(e.before))
            continue;
        const auto k = rectOf(e.clip);
        if (!k)
            continue;
        const QRectF q = TimelineGeometry::transitionRect(e.span, *k, v);
        if (!(q.right() > 0 && q.left() < W) || !touches(q.adjusted(-3, -3, 3, 3)))
            continue;
        const bool emphasised =
            (m_preview.transitionDrag && *m_preview.transitionDrag == e.clip.id) ||
            (m_canvas.hover() && m_canvas.hover()->id == e.clip.id &&
             m_canvas.hover()->zone == TimelineZone::transitionEdge);
        const bool bright = emphasised || m_model.selection().contains(e.clip.id);
        hatchedBox(q, QColor::fromRgbF(0, 0, 0, 0.35f), QColor::fromRgbF(1, 1, 1, 0.35f),
                   QColor::fromRgbF(1, 1, 1, bright ? 1.0f : 0.75f), emphasised ? 2.0 : 1.5);
    }
}

// Crossfades on audio clips use fainter fills and a 1-point edge. Only the audio clip's own move
// hides them.
void TimelinePainter::crossfades() {
    const IDSet &moved = m_hiddenOverrides;
    for (const TransitionIndex::Crossfade &f : m_canvas.m_transitions.crossfades()) {
        if (moved.contains(f.audio.id))
            continue;
        const auto k = rectOf(f.audio);
        if (!k)
            continue;
        const QRectF q = TimelineGeometry::transitionRect(f.span, *k, v);
        if (!(q.right() > 0 && q.left() < W) || !touches(q.adjusted(-3, -3, 3, 3)))
            continue;
        const bool selected = m_model.selection().contains(f.audio.id);
        hatchedBox(q, QColor::fromRgbF(0, 0, 0, 0.2f), QColor::fromRgbF(1, 1, 1, 0.18f),
                   QColor::fromRgbF(1, 1, 1, selected ? 0.6f : 0.35f), 1);
    }
}

// Draws a white line at the hovered cut time through each clip linked to the hovered one that
// strictly contains that time, so a cut shows on linked audio too.
void TimelinePainter::cutPreview() {
    const auto &cut = m_canvas.cutHover();
    if (!cut)
        return;
    const IDSet ids = m_project.withLinkedClips({cut->id});
    for (const Clip &c : m_project.clips) {
        if (!ids.contains(c.id) || !(c.start < cut->time && cut->time < c.end()))
            continue;
        if (const auto k = rectOf(c))
            p.fillRect(QRectF(v.x(cut->time) - 0.75, k->top(), 1.5, k->height()), Qt::white);
    }
}

namespace {

// A 1-point line with a 6-point dot centred on each end.
void snapMark(QPainter &p, double x, double top, double bottom) {
    const QColor c = Theme::ink(0.9);
    p.fillRect(QRectF(x - 0.5, top, 1, bottom - top), c);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(x - 3, top - 3, 6, 6));
    p.drawEllipse(QRectF(x - 3, bottom - 3, 6, 6));
    p.restore();
}

} // namespace

// The cache is per thread. It is cleared when the font changes or after more than 512 widths. Take
// W 800, text width 60 and point x 790: x = max(723, 4) = 723, then min(723, 800 − 74 − 4) = 722.
// The right-edge clamp is applied last, so it wins over the left one.
QRectF TimelinePainter::bubbleBox(const CanvasPreview::Bubble &bubble, double W) {
    // Asked for on every pointer event of a drag, by the damage and by the draw: the last
    // font's measures are kept, and the widths of the texts it has measured.
    static thread_local struct {
        QFont font;
        std::optional<QFontMetricsF> fm;
        QHash<QString, double> widths;
    } measured;
    const QFont font = Theme::mono(10.5, QFont::DemiBold);
    if (!measured.fm || !(font == measured.font)) {
        measured.font = font;
        measured.fm.emplace(font);
        measured.widths.clear();
    }
    auto known = measured.widths.constFind(bubble.text);
    if (known == measured.widths.cend()) {
        if (measured.widths.size() > 512)
            measured.widths.clear();
        known = measured.widths.insert(bubble.text, measured.fm->horizontalAdvance(bubble.text));
    }
    const double w = *known;
    const double h = measured.fm->height();
    double x = std::max(bubble.point.x() - w / 2 - 7, 4.0);
    x = std::min(x, W - (w + 14) - 4);
    const double y = std::max(bubble.point.y() - h / 2 - 3, R + 2);
    return {x, y, w + 14, h + 6};
}

// Placed 10 points right of x, and flipped to the left when it would pass W − 4. With W 500, x 480
// and width 50, the right edge would be 552, so the box moves to 480 − 10 − 62 = 408.
QRectF TimelinePainter::readoutBox(double x, const QString &text, double W) {
    const QFontMetricsF fm(Theme::mono(10, QFont::Medium));
    const double w = fm.horizontalAdvance(text);
    QRectF box(x + 10, 4, w + 12, fm.height() + 4);
    if (box.right() > W - 4)
        box.moveLeft(x - 10 - (w + 12));
    return box;
}

// The mark spans the preview clips' rectangles plus 4 points, kept between R and H. With no
// preview clips on screen it runs the full height below the ruler.
void TimelinePainter::snapLine() {
    if (!m_preview.snapLine)
        return;
    std::optional<double> lo;
    std::optional<double> hi;
    const auto take = [&](const Clip &c) {
        if (const auto k = rectOf(c)) {
            lo = std::min(lo.value_or(k->top()), k->top());
            hi = std::max(hi.value_or(k->bottom()), k->bottom());
        }
    };
    for (const Clip &c : m_preview.overrides)
        take(c);
    for (const Clip &c : m_preview.ghosts)
        take(c);
    const double top = lo ? std::max(*lo - 4, R) : R;
    const double bottom = hi ? std::min(*hi + 4, H) : H;
    snapMark(p, v.x(*m_preview.snapLine), top, bottom);
}

// Snap lines are marked like the drag snap line, but only over their own clip. Cut lines are white
// and inset 2 points. Lines whose clip is missing or off screen are skipped.
void TimelinePainter::magicMarks() {
    const MagicMarks &marks = m_canvas.magicMarks();
    for (const MagicMarks::Line &line : marks.snaps) {
        const Clip *c = m_project.findClip(line.clip);
        const auto k = c ? rectOf(*c) : std::nullopt;
        if (k)
            snapMark(p, v.x(line.time), std::max(k->top() - 4, R), std::min(k->bottom() + 4, H));
    }
    for (const MagicMarks::Line &line : marks.cuts) {
        const Clip *c = m_project.findClip(line.clip);
        const auto k = c ? rectOf(*c) : std::nullopt;
        if (k)
            p.fillRect(QRectF(v.x(line.time) - 0.75, k->top() + 2, 1.5, k->height() - 4),
                       Qt::white);
    }
}

void TimelinePainter::marquee() {
    if (!m_preview.marquee)
        return;
    const QRectF r = *m_preview.marquee;
    p.fillRect(r, atAlpha(Theme::accent(), 0.12));
    p.setPen(line(atAlpha(Theme::accent(), 0.8), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Darkens the parts of the content area, below the ruler, that lie left of the in point or right
// of the out point.
void TimelinePainter::outsideRange() {
    const auto range = m_project.inOutRange();
    if (!range)
        return;
    const QColor shade = QColor::fromRgbF(0, 0, 0, 0.32f);
    const double lo = v.x(range->lower);
    const double hi = v.x(range->upper);
    if (lo > 0)
        fillWithin(QRectF(0, R, lo, H - R), shade);
    if (hi < W)
        fillWithin(QRectF(hi, R, W - hi, H - R), shade);
}

void TimelinePainter::markerLines() {
    for (const Marker &m : m_project.sortedMarkers()) {
        // Rounded to whole pixels, and drawn only within one point of the view.
        const double x = std::round(v.x(m.time));
        if (-1 < x && x < W + 1)
            fillWithin(QRectF(x, R, 1, H - R), markerColor(m.tint, 0.45));
    }
}

void TimelinePainter::ruler() {
    if (!touches(QRectF(0, 0, W, R)))
        return;
    p.fillRect(QRectF(0, 0, W, R), Theme::panel());
    p.fillRect(QRectF(0, R - 1, W, 1), Theme::stroke());

    // Ticks start at the last step multiple not after scrollX / pps and continue until t passes
    // last, (W + scrollX) / pps. Negative times get neither ticks nor labels.
    const TickStep step = TimelineGeometry::tickStep(v.pps, m_project.fps);
    const TimeStyle style = TimeStyles::current();
    const QFont tickFont = Theme::mono(10, QFont::Normal);
    const QColor tick = Theme::ink(0.28);
    const QColor minor = Theme::ink(0.13);
    const QColor label = Theme::textFaint();
    const double last = (W + v.scrollX) / v.pps;
    p.setFont(tickFont);
    p.setPen(label);
    for (auto i = qint64(std::floor(v.scrollX / v.pps / step.step));; ++i) {
        const double t = double(i) * step.step;
        if (t > last)
            break;
        if (t >= 0) {
            p.fillRect(QRectF(std::round(v.x(t)), R - 9, 1, 8), tick);
            p.drawStaticText(
                QPointF(v.x(t) + 5, 5),
                TimelineSprites::shared().text(
                    TimelineGeometry::tickLabel(t, step, m_project.fps, style), tickFont));
        }
        for (int j = 1; j < step.subdivisions; ++j) {
            const double u = t + step.step * j / step.subdivisions;
            if (u >= 0)
                p.fillRect(QRectF(std::round(v.x(u)), R - 5, 1, 4), minor);
        }
    }

    const QFont nameFont = Theme::mono(10, QFont::Medium);
    TimelineSprites &sprites = TimelineSprites::shared();
    // Each flag draws a panel backing, a pole, a notched flag and the name. Flags ending left of
    // the view are skipped.
    for (const Marker &m : m_project.sortedMarkers()) {
        const double x = std::round(v.x(m.time));
        // Flags past the right edge are not measured.
        if (!(x < W + 1))
            continue;
        const double w = sprites.advance(m.name, nameFont);
        if (!(x + 12 + w > 0))
            continue;
        p.fillRect(QRectF(x + 1, 3, w + 14, R - 5), Theme::panel());
        const QColor tint = markerColor(m.tint, 1);
        p.fillRect(QRectF(x, 4, 1, R - 5), tint);
        QPainterPath flag;
        flag.moveTo(x, 4);
        flag.lineTo(x + 8, 4);
        flag.lineTo(x + 6, 8);
        flag.lineTo(x + 8, 12);
        flag.lineTo(x, 12);
        flag.closeSubpath();
        p.fillPath(flag, tint);
        p.setFont(nameFont);
        p.setPen(atAlpha(Theme::text(), 0.92));
        p.drawStaticText(QPointF(x + 11, 5), sprites.text(m.name, nameFont));
    }

    // The in bracket opens to the right and the out bracket to the left, both over the range tint.
    const auto range = m_project.inOutRange();
    if (range)
        p.fillRect(QRectF(v.x(range->lower), 0, v.x(range->upper) - v.x(range->lower), R - 1),
                   Theme::ink(0.06));
    const QColor ink = Theme::ink();
    if (m_project.inPoint) {
        const double a = std::round(v.x(*m_project.inPoint)) - 1;
        p.fillRect(QRectF(a, 2, 2, R - 3), ink);
        p.fillRect(QRectF(a, 2, 6, 2), ink);
        p.fillRect(QRectF(a, R - 3, 6, 2), ink);
    }
    if (m_project.outPoint) {
        const double b = std::round(v.x(*m_project.outPoint));
        p.fillRect(QRectF(b - 1, 2, 2, R - 3), ink);
        p.fillRect(QRectF(b - 5, 2, 6, 2), ink);
        p.fillRect(QRectF(b - 5, R - 3, 6, 2), ink);
    }
}

// A sprite is kept for each text and box size, so a repeated length reuses one picture.
void TimelinePainter::bubble() {
    if (!m_preview.bubble)
        return;
    const QFont font = Theme::mono(10.5, QFont::DemiBold);
    const QRectF box = bubbleBox(*m_preview.bubble, W);
    if (!touches(box.adjusted(-2, -2, 2, 2)))
        return;
    // A trim's bubble reads the same length on many pointer events: one picture per text.
    TimelineSprites::Key key;
    key.kind = spriteBubble;
    key.values = {float(box.width()), float(box.height())};
    key.text = m_preview.bubble->text;
    TimelineSprites::shared().draw(p, box.adjusted(-1, -1, 1, 1), key, [&](QPainter &q) {
        QPainterPath path;
        path.addRoundedRect(box, 5, 5);
        q.fillPath(path, QColor::fromRgbF(0.05f, 0.05f, 0.05f, 0.92f));
        drawText(q, {box.left() + 7, box.top() + 3}, m_preview.bubble->text, font, Qt::white);
    });
}

void TimelinePainter::readout() {
    // A scrub readout takes precedence. Otherwise the playhead time is shown, when the model's
    // setting allows it.
    std::optional<double> time = m_preview.scrubReadout;
    if (!time && m_model.showPlayheadTime())
        time = m_model.playhead();
    if (!time)
        return;
    const QString text = Timecode::string(*time, m_project.fps);
    const QFont font = Theme::mono(10, QFont::Medium);
    const QRectF box = readoutBox(v.x(*time), text, W);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    p.fillPath(path, Theme::accent());
    drawText(p, {box.left() + 6, box.top() + 2}, text, font, Qt::white);
}
