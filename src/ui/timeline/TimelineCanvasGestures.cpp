// The canvas's pointer gestures: the press dispatch, drag updates with autoscroll, and the
// release that writes a move or trim as one edit. Continuous value gestures (fades, gain,
// markers, in/out points, transition lengths) are live edits closed on release.
#include "editor/EditorModel.h"
#include "playback/SourcePreviewState.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TimeStyleSetting.h"
#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelineCursors.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

using Kind = TimelineDrag::Kind;

// Two decimals and an "s": 1.234 gives "1.23s". Used for the fade and transition-length bubbles.
QString seconds2(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2fs", v);
    return QString::fromLatin1(text);
}

// A sticky trim that collides bisects its way to the limit, which lands a hair apart on every
// pointer event. A clip that moves or stretches by less than this many pixels stays in the
// preview as it was, so it is not drawn again with everything it overlaps.
constexpr double unseenShiftPixels = 1e-3;

// Turns the pixel threshold into time. At 100 pixels per second it is 1e-5; the scale is floored
// so a zero scale cannot divide by zero.
double unseenShift(double pps) { return unseenShiftPixels / std::max(pps, 1e-9); }

// `shown` when every clip of `now` is in it as it is or a hair apart, else `now`.
Placement steadied(const Placement &shown, const Placement &now, double pps) {
    // A different clip count, or storage already shared (the same data), means there is nothing to
    // compare.
    if (shown.size() != now.size() || shown.isSharedWith(now))
        return now;
    // Both in id order: walked side by side.
    auto was = shown.cbegin();
    // Walking both maps side by side relies on both iterating in id order; a key mismatch means a
    // different set of clips.
    for (auto it = now.cbegin(); it != now.cend(); ++it, ++was)
        if (was.key() != it.key() ||
            !(*was == *it || TimelineGestures::drawsAlike(*was, *it, unseenShift(pps))))
            return now;
    return shown;
}

} // namespace

// Reads the Ctrl state last stored from a pointer event, not the live keyboard state.
bool TimelineCanvas::snappingNow() const {
    return TimelineGeometry::snappingOn(m_model.snapping(),
                                        m_modifiers.testFlag(Qt::ControlModifier));
}

void TimelineCanvas::noteSnap(std::optional<double> target) {
    // No haptic engine here; the snap line itself is the cue.
    m_shownSnap = target;
    m_preview.snapLine = target;
}

// Passed to markerAt so marker labels are measured for hit testing in this font.
double TimelineCanvas::labelWidth(const QString &name) const {
    return QFontMetricsF(Theme::mono(10, QFont::Medium)).horizontalAdvance(name);
}

// Links are added first and locked clips removed after, so a locked partner of an unlocked clip is
// left out.
IDSet TimelineCanvas::linkedUnlocked(const IDSet &ids) const {
    const Project &p = m_model.project();
    return p.unlockedClipIDs(p.withLinkedClips(ids));
}

// Clips come back in project order, whatever the set's order; ids not in the project are skipped.
QList<Clip> TimelineCanvas::clipsIn(const IDSet &ids) const {
    QList<Clip> out;
    for (const Clip &c : m_model.project().clips)
        if (ids.contains(c.id))
            out.append(c);
    return out;
}

// Only the left button starts gestures. The modifiers are stored first so snappingNow sees them
// during the press.
void TimelineCanvas::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_modifiers = event->modifiers();
    press(event->position(), event->modifiers(), 1);
}

void TimelineCanvas::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    m_modifiers = event->modifiers();
    press(event->position(), event->modifiers(), 2);
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_modifiers = event->modifiers();
    release(event->position());
}

// Does nothing during a Magic stage. Otherwise it clears the library selections and any skim, then
// dispatches in order: ruler, caption lane, cut tool, clip hit, empty area.
void TimelineCanvas::press(QPointF p, Qt::KeyboardModifiers modifiers, int clickCount) {
    if (magicStageActive())
        return;
    m_model.setMediaSelection({});
    m_model.setFolderSelection({});
    m_model.setIncomingSelection({});
    if (m_model.skimTime()) {
        m_model.skim(std::nullopt);
        updateSkimLine();
    }
    claimFocus();
    m_lastDragPoint = p;
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const TimelineViewport v = viewport();
    const Project &project = m_model.project();

    // Within 6 pixels of the playhead, scrubbing wins over any marker or range edge underneath.
    // Otherwise a marker is tried, then a range edge, and a plain ruler click scrubs from the
    // click.
    if (p.y() < TimelineLayout::rulerHeight) {
        if (std::abs(p.x() - v.x(m_model.playhead())) <= 6) {
            m_drag = {};
            m_drag.kind = Kind::scrub;
            scrub(p.x());
            return;
        }
        if (const auto marker = TimelineGestures::markerAt(
                project, v, p.x(), [this](const QString &n) { return labelWidth(n); })) {
            m_drag = {};
            m_drag.kind = Kind::marker;
            m_drag.id = *marker;
            m_drag.startX = p.x();
            return;
        }
        if (const auto edge = TimelineGestures::rangeEdgeAt(project, v, p.x())) {
            m_drag = {};
            m_drag.kind = Kind::rangeEdge;
            m_drag.isIn = *edge;
            return;
        }
        m_drag = {};
        m_drag.kind = Kind::scrub;
        scrub(p.x());
        return;
    }

    // Content coordinates include the scroll, so a marquee origin stays on the same content while
    // autoscroll moves the view.
    const QPointF content(p.x() + v.scrollX, p.y() + v.scrollY);
    if (m_layout.captionY) {
        const double c = v.contentY(p.y());
        if (*m_layout.captionY <= c && c < *m_layout.captionY + TimelineLayout::captionLaneHeight) {
            m_drag = {};
            const auto block = captionBlock(p);
            // On empty caption lane, a click without Shift clears the caption selection. It then
            // starts a caption-only marquee based on whatever selection remains.
            if (!block) {
                if (!shift)
                    m_model.selectCaptions({});
                m_drag.kind = Kind::captionMarquee;
                m_drag.origin = content;
                m_drag.base = {};
                m_drag.captionBase = m_model.captionSelection();
            } else {
                QSet<QString> sel = m_model.captionSelection();
                if (shift) {
                    if (sel.contains(block->id()))
                        sel.remove(block->id());
                    else
                        sel.insert(block->id());
                } else {
                    sel = {block->id()};
                }
                m_model.selectCaptions(sel);
                // On a double click, only this block is selected, the model seeks to its middle (a
                // block from 4.0 to 6.0 seeks to 5.0) and asks for its editor. The drag stays as
                // reset here.
                if (clickCount == 2) {
                    m_model.selectCaptions({block->id()});
                    m_model.seek((block->start + block->end) / 2);
                    m_model.setCaptionEditRequest(block->id());
                } else {
                    m_drag.kind = Kind::captionMarquee;
                    m_drag.origin = content;
                    // With Shift, the marquee builds on the selection after the toggle above;
                    // without Shift it starts from nothing.
                    m_drag.captionBase = shift ? m_model.captionSelection() : QSet<QString>();
                }
            }
            redraw();
            return;
        }
    }

    // In cut mode, the hover is refreshed at the click and used to split there. A click with no
    // cut hover does nothing and starts no marquee.
    if (m_model.tool() == Tool::cut) {
        updateHover(p);
        if (m_cutHover) {
            const CutHover cut = *m_cutHover;
            m_cutHover.reset();
            m_model.split(cut.id, cut.time);
            redraw();
        }
        return;
    }

    const auto found = hit(p);
    // A click on empty space starts a clip marquee. Without Shift, the clip and caption selections
    // are cleared first, so the base is empty.
    if (!found) {
        if (!shift) {
            m_model.setSelection({});
            m_model.clearCaptionSelection();
        }
        m_drag = {};
        m_drag.kind = Kind::marquee;
        m_drag.origin = content;
        m_drag.base = m_model.selection();
        m_drag.captionBase = shift ? m_model.captionSelection() : QSet<QString>();
        return;
    }
    const Clip &c = found->clip;
    // The group is the grabbed clip with its linked clips, leaving out locked ones.
    const IDSet group = linkedUnlocked({c.id});
    const bool selected = m_model.selection().contains(c.id);
    switch (found->zone) {
    case TimelineZone::body:
        // Shift toggles the whole group in or out of the selection and starts no drag.
        if (shift) {
            m_model.setSelection(selected ? m_model.selection() - group
                                          : m_model.selection() + group);
            return;
        }
        // A clip that is already selected keeps the full selection, so all of it moves together.
        // The move waits as pending until the pointer passes moveThreshold.
        if (!selected)
            m_model.setSelection(group);
        m_drag = {};
        m_drag.kind = Kind::pendingMove;
        m_drag.grabbed = c;
        m_drag.point = p;
        m_drag.time = v.time(p.x());
        return;
    case TimelineZone::left:
    case TimelineZone::right:
        // The trim takes the selection together with the grabbed group, its links added and locked
        // clips removed. Earlier trim results are reset, and the preview records which clips are
        // trimmed and which edge moves.
        if (!selected)
            m_model.setSelection(group);
        m_drag = {};
        m_drag.kind = Kind::trim;
        m_drag.grabbed = c;
        m_drag.left = found->zone == TimelineZone::left;
        m_drag.time = v.time(p.x());
        m_drag.originals = clipsIn(linkedUnlocked(m_model.selection() + group));
        m_trimResult.clear();
        m_trimInput.reset();
        m_preview.trimmed.clear();
        for (const Clip &o : m_drag.originals)
            m_preview.trimmed.insert(o.id);
        m_preview.trimLeading = m_drag.left;
        return;
    case TimelineZone::fadeIn:
    case TimelineZone::fadeOut:
        m_drag = {};
        m_drag.kind = Kind::fade;
        m_drag.id = c.id;
        m_drag.fadeIn = found->zone == TimelineZone::fadeIn;
        return;
    case TimelineZone::gain:
        // A double click on the gain line resets it to 0 dB as one committed edit.
        if (clickCount == 2) {
            m_model.commitEdit([&](Project &pr) {
                if (Clip *e = pr.editClip(c.id))
                    e->gainDB = 0;
            });
            return;
        }
        m_drag = {};
        m_drag.kind = Kind::gain;
        m_drag.id = c.id;
        m_drag.startY = p.y();
        // The start position, the row height and the start fraction let updateDrag turn pointer
        // travel into a gain value.
        m_drag.height = found->rect.height();
        m_drag.startNorm = TimelineGeometry::gainLineFraction(c.gainDB);
        return;
    case TimelineZone::transitionEdge:
        if (!selected)
            m_model.setSelection(group);
        // Any open live edit is closed before the project is taken as the drag's base.
        m_model.commitLiveEdit();
        m_drag = {};
        m_drag.kind = Kind::transitionEdge;
        m_drag.into = c.id;
        m_drag.cut = c.start;
        // outward is -1 when the press is left of the cut, so dragging away from the cut gives a
        // positive amount on either side.
        m_drag.outward = p.x() < v.x(c.start) ? -1 : 1;
        m_drag.dip = c.transitionIn && c.transitionIn->kind == TransitionKind::dipToBlack;
        m_drag.baseProject = project;
        m_gestureProject.reset();
        m_preview.transitionDrag = c.id;
        return;
    }
}

void TimelineCanvas::updateDrag(QPointF p) {
    const TimelineViewport v = viewport();
    switch (m_drag.kind) {
    // The pending move becomes a real move once the pointer travels past the threshold on either
    // axis.
    case Kind::pendingMove:
        if (std::abs(p.x() - m_drag.point.x()) > TimelineGestures::moveThreshold ||
            std::abs(p.y() - m_drag.point.y()) > TimelineGestures::moveThreshold) {
            startMove();
            previewMove(p);
        }
        return;
    case Kind::move:
        previewMove(p);
        return;
    case Kind::trim:
        previewTrim(p);
        return;
    case Kind::fade: {
        const QUuid id = m_drag.id;
        const bool fadeIn = m_drag.fadeIn;
        const double t = v.time(p.x());
        m_model.liveEdit(false,
                         [&](Project &pr) { TimelineGestures::setFadeEdge(pr, id, fadeIn, t); });
        // The bubble shows the fade length read back from the edited clip, not the pointer time.
        if (const Clip *c = m_model.project().findClip(id))
            m_preview.bubble = CanvasPreview::Bubble{seconds2(fadeIn ? c->fadeIn : c->fadeOut),
                                                     {p.x(), p.y() - TimelineGestures::bubbleRise}};
        redraw();
        return;
    }
    case Kind::gain: {
        // The pointer's travel is taken as a fraction of the row height, which is floored at 1.
        // For example, starting at 0.5 and moving 20 pixels down on a 40-pixel row gives 1.0.
        const double n = m_drag.startNorm + (p.y() - m_drag.startY) / std::max(m_drag.height, 1.0);
        const double db = TimelineGestures::gainForPosition(n);
        const QUuid id = m_drag.id;
        m_model.liveEdit(false, [&](Project &pr) {
            if (Clip *c = pr.editClip(id))
                c->gainDB = db;
        });
        m_preview.bubble =
            CanvasPreview::Bubble{dbLabel(db), {p.x() + 12, p.y() - TimelineGestures::bubbleRise}};
        redraw();
        return;
    }
    case Kind::marquee:
        updateMarquee(p, false);
        return;
    case Kind::captionMarquee:
        updateMarquee(p, true);
        return;
    case Kind::marker:
        updateMarker(p);
        return;
    case Kind::rangeEdge:
        updateRangeEdge(p);
        return;
    case Kind::transitionEdge:
        updateTransitionEdge(p);
        return;
    case Kind::scrub:
        scrub(p.x());
        return;
    case Kind::none:
        return;
    }
}

void TimelineCanvas::startMove() {
    // The originals are taken from the selection when the move begins; press has already set it.
    m_drag.originals = clipsIn(linkedUnlocked(m_model.selection()));
    m_moveTrackDelta = 0;
    m_drag.kind = Kind::move;
}

// Alt held now makes the move a duplicate. The track offset is fed back on every update so the
// result carries it forward, and only the parts that changed are redrawn.
void TimelineCanvas::previewMove(QPointF p) {
    const TimelineViewport v = viewport();
    TimelineGestures::MoveInput in;
    in.originals = m_drag.originals;
    in.grabbed = m_drag.grabbed;
    in.grabTime = m_drag.time;
    in.pointerTime = v.time(p.x());
    in.lane = lane(p.y());
    in.moveTrackDelta = m_moveTrackDelta;
    in.duplicating = m_modifiers.testFlag(Qt::AltModifier);
    in.playhead = m_model.playhead();
    in.pps = v.pps;
    in.snappingOn = snappingNow();
    const auto r = TimelineGestures::previewMove(m_model.project(), in);
    m_moveTrackDelta = r.moveTrackDelta;
    m_preview.duplicating = in.duplicating;
    m_preview.overrides = r.overrides;
    noteSnap(r.snapLine);
    setCursor(in.duplicating ? Qt::DragCopyCursor : Qt::ClosedHandCursor);
    redrawPreview();
}

void TimelineCanvas::previewTrim(QPointF p) {
    const TimelineViewport v = viewport();
    const Project &project = m_model.project();
    TimelineGestures::TrimInput in;
    in.originals = m_drag.originals;
    in.grabbed = m_drag.grabbed;
    in.left = m_drag.left;
    in.grabTime = m_drag.time;
    in.pointerTime = v.time(p.x());
    in.playhead = m_model.playhead();
    in.pps = v.pps;
    in.snappingOn = snappingNow();
    in.sticky = m_model.sticky();
    const auto r =
        TimelineGestures::previewTrim(project, in, m_preview.overrides, unseenShift(v.pps));
    // A steady result keeps the preview as drawn and stores the input instead, so the release can
    // work out the exact result again.
    if (r.steady) {
        // The preview stays as shown; the release works the exact result out again.
        m_trimResult.clear();
        m_trimInput = in;
    } else {
        m_trimResult = r.overrides;
        m_trimInput.reset();
        // A non-steady result is kept exactly for the release, while the preview may keep clips
        // that moved only by a hair.
        m_preview.overrides = steadied(m_preview.overrides, r.overrides, v.pps);
    }
    m_preview.trimBlockers = r.trimBlockers;
    noteSnap(r.snapLine);
    // The trimmed clips exactly, for the length and the frame shown.
    const Placement &exact = r.steady ? r.trimmed : r.overrides;
    // The bubble shows the grabbed clip's exact length as a timecode.
    if (const auto g = exact.constFind(m_drag.grabbed.id); g != exact.cend())
        m_preview.bubble = CanvasPreview::Bubble{Timecode::string(g->duration, project.fps),
                                                 {p.x(), p.y() - TimelineGestures::bubbleRise}};
    // When the exact trimmed set has no video clip to show, the steady case tries the full
    // overrides instead.
    if (!showTrimFrame(m_drag.grabbed.id, exact) && r.steady)
        showTrimFrame(m_drag.grabbed.id, r.overrides);
    redrawPreview();
}

// Finds the grabbed clip if it is video, or else its linked video partner. It returns true once
// such a clip is found, even when its asset cannot be shown, so the caller's fallback does not
// run.
bool TimelineCanvas::showTrimFrame(const QUuid &grabbed, const Placement &overrides) {
    const Project &project = m_model.project();
    const Clip *shown = nullptr;
    const auto g = overrides.constFind(grabbed);
    if (g != overrides.cend() && g->kind == ClipKind::video) {
        shown = &*g;
    } else if (g != overrides.cend() && g->linkID) {
        for (const Clip &c : overrides)
            if (c.linkID == g->linkID && c.kind == ClipKind::video) {
                shown = &c;
                break;
            }
    }
    if (!shown)
        return false;
    const MediaAsset *asset = project.findAsset(shown->assetID);
    if (!asset || asset->kind != MediaKind::video || !(asset->duration > 0))
        return true;
    const double fps = std::max(project.fps, 1.0);
    // The leading edge shows the frame at the start. The trailing edge shows the last frame, one
    // frame before the end but never before the start: at 25 fps an end of 10.0 gives 9.96.
    const double t = m_drag.left ? shown->start : std::max(shown->start, shown->end() - 1 / fps);
    // A frozen clip shows its sourceStart. A reversed clip is mirrored from the end of the asset.
    double source = shown->isFrozen() ? shown->sourceStart : shown->sourceTime(t);
    if (shown->playsReversed())
        source = asset->duration - source;
    // The clamp keeps the time 0.02 inside the media's end.
    source = std::clamp(source, 0.0, std::max(asset->duration - 0.02, 0.0));
    // The source preview is asked again only when the asset or the frame changes. For example,
    // 3.05 seconds at 25 fps is frame 76.
    const auto frame = qint64(std::floor(source * fps));
    const std::pair key{asset->id, frame};
    if (m_lastTrimPreview != key) {
        m_lastTrimPreview = key;
        m_model.sourcePreview().showTrimFrame(
            *asset, m_drag.left ? QStringLiteral("In") : QStringLiteral("Out"), source,
            m_model.media());
    }
    return true;
}

void TimelineCanvas::updateMarquee(QPointF p, bool captionsOnly) {
    const TimelineViewport v = viewport();
    const QPointF here(p.x() + v.scrollX, p.y() + v.scrollY);
    // The band is in content coordinates, so autoscroll grows it. The preview's copy is moved back
    // into view coordinates.
    const QRectF band(std::min(here.x(), m_drag.origin.x()), std::min(here.y(), m_drag.origin.y()),
                      std::abs(here.x() - m_drag.origin.x()),
                      std::abs(here.y() - m_drag.origin.y()));
    m_preview.marquee = band.translated(-v.scrollX, -v.scrollY);
    const QList<CaptionBlock> blocks =
        m_layout.captionY ? m_model.captionBlocks() : QList<CaptionBlock>();
    const auto hits = TimelineGestures::marqueeHits(m_model.project(), m_layout, v, blocks, band);
    if (captionsOnly) {
        const QSet<QString> m = m_drag.captionBase + hits.captions;
        if (m_model.captionSelection() != m)
            m_model.selectCaptions(m);
        redrawPreview();
        return;
    }
    // Clip hits are added to the base and expanded by links, with locked clips removed.
    const IDSet sel = linkedUnlocked(m_drag.base + hits.clips);
    QSet<QString> capSel = hits.captions;
    if (!m_drag.captionBase.isEmpty())
        capSel += m_drag.captionBase;
    // When the marquee adds no clips but covers captions, the captions are selected and the clip
    // selection is left alone. Otherwise the clip selection wins and drops the captions once it
    // changes. Each setter is called only when its value differs.
    if (sel == m_drag.base && !capSel.isEmpty()) {
        if (m_model.captionSelection() != capSel)
            m_model.selectCaptions(capSel);
    } else {
        if (!m_model.captionSelection().isEmpty() && sel != m_drag.base)
            m_model.clearCaptionSelection();
        if (m_model.selection() != sel)
            m_model.setSelection(sel);
    }
    redrawPreview();
}

void TimelineCanvas::updateMarker(QPointF p) {
    // Nothing changes until the pointer passes the threshold, so a click without travel opens the
    // marker editor on release instead.
    if (!m_drag.moved && std::abs(p.x() - m_drag.startX) < TimelineGestures::moveThreshold)
        return;
    m_drag.moved = true;
    const TimelineViewport v = viewport();
    const Project &project = m_model.project();
    double t = std::max(v.time(p.x()), 0.0);
    std::optional<double> own;
    if (project.markers)
        for (const Marker &m : *project.markers)
            if (m.id == m_drag.id)
                own = m.time;
    QList<double> targets;
    // The marker's own time is left out of the targets, within 1e-9, so it cannot snap to itself.
    for (const double s : project.snapTimes({}))
        if (!own || std::abs(s - *own) > 1e-9)
            targets.append(s);
    targets.append(m_model.playhead());
    if (const auto s = TimelineGeometry::snap({t}, targets, TimelineGeometry::pointSnapDistance,
                                              v.pps, snappingNow()))
        t += s->delta;
    // Frame snapping comes after the snap, so the stored time always lies on a frame.
    t = project.snapToFrame(t);
    const QUuid id = m_drag.id;
    m_model.dragMarker(id, [t](Marker &m) { m.time = t; });
    m_preview.scrubReadout = t;
    redraw();
}

void TimelineCanvas::updateRangeEdge(QPointF p) {
    const TimelineViewport v = viewport();
    const Project &project = m_model.project();
    double t = std::max(v.time(p.x()), 0.0);
    QList<double> targets = project.snapTimes({});
    targets.append(m_model.playhead());
    if (const auto s = TimelineGeometry::snap({t}, targets, TimelineGeometry::pointSnapDistance,
                                              v.pps, snappingNow()))
        t += s->delta;
    t = project.snapToFrame(t);
    m_model.dragRangeEdge(m_drag.isIn, t);
    m_preview.scrubReadout = t;
    redraw();
}

void TimelineCanvas::updateTransitionEdge(QPointF p) {
    // An edit that landed from outside the gesture (an agent's tool call runs on this
    // thread) becomes the new base rather than being reverted by the next update.
    if (m_gestureProject && !(*m_gestureProject == m_model.project()))
        m_drag.baseProject = m_model.project();
    const TimelineViewport v = viewport();
    // For example, with the cut at 10 and the press left of it (outward -1), a pointer at 9.5
    // gives an amount of 0.5.
    const double amount = m_drag.outward * (v.time(p.x()) - m_drag.cut);
    const double length =
        TimelineGestures::transitionLength(amount, m_drag.dip, m_model.project().fps);
    // Each update starts again from the base, so lengths do not pile up. Room is made only around
    // the incoming clip, and only if it is unlocked.
    Project next = m_drag.baseProject;
    if (Clip *c = next.editClip(m_drag.into); c && c->transitionIn) {
        c->transitionIn->duration = length;
        next.makeSpaceForTransitions(next.unlockedClipIDs({m_drag.into}));
    }
    m_model.liveEdit(false, [&](Project &pr) { pr = next; });
    // This records the project as the drag left it, so the next update can tell whether an outside
    // edit landed.
    m_gestureProject = m_model.project();
    m_preview.bubble =
        CanvasPreview::Bubble{seconds2(length), {p.x(), p.y() - TimelineGestures::bubbleRise}};
    setCursor(Qt::SizeHorCursor);
    redraw();
}

void TimelineCanvas::scrub(double x) {
    const TimelineViewport v = viewport();
    double t = std::max(v.time(x), 0.0);
    // Snapping uses the project's snap times without the playhead, which is the thing being moved.
    const auto s =
        TimelineGeometry::snap({t}, m_model.project().snapTimes({}),
                               TimelineGeometry::pointSnapDistance, v.pps, snappingNow());
    if (s) {
        t += s->delta;
        m_lastScrubSnap = s->target;
    } else {
        m_lastScrubSnap.reset();
    }
    m_model.scrub(t);
    m_model.scrubSound(m_model.playhead());
    // The readout uses the model's playhead after the scrub, which may differ from t.
    m_preview.scrubReadout = m_model.playhead();
    tick();
    redrawPreview();
}

void TimelineCanvas::runAutoscroll(QPointF p) {
    // Only gestures whose preview follows the content autoscroll; a zero velocity stops the
    // scrolling.
    const bool scrolls = m_drag.kind == Kind::move || m_drag.kind == Kind::trim ||
                         m_drag.kind == Kind::marquee || m_drag.kind == Kind::captionMarquee ||
                         m_drag.kind == Kind::scrub;
    if (!scrolls)
        return;
    const double velocity =
        TimelineGestures::autoscrollVelocity(p.x(), width(), m_model.view().scrollX());
    if (velocity == 0) {
        stopAutoscroll();
        return;
    }
    m_autoscrollVelocity = velocity;
    // The velocity is refreshed on every call, but the timer is created only once; 1000 / 60 is
    // integer division, giving 16 ms.
    if (m_autoscroll)
        return;
    m_autoscroll = new QTimer(this);
    m_autoscroll->setInterval(1000 / 60);
    connect(m_autoscroll, &QTimer::timeout, this, &TimelineCanvas::autoscrollTick);
    m_autoscroll->start();
}

void TimelineCanvas::autoscrollTick() {
    TimelineViewState &view = m_model.view();
    // Scrolling by the velocity and replaying the last drag point keeps the gesture under the
    // pointer while the content moves.
    m_model.setTimelineView(std::nullopt, view.scrollX() + m_autoscrollVelocity, view.scrollY());
    updateDrag(m_lastDragPoint);
}

void TimelineCanvas::stopAutoscroll() {
    if (!m_autoscroll)
        return;
    m_autoscroll->stop();
    m_autoscroll->deleteLater();
    m_autoscroll = nullptr;
}

void TimelineCanvas::release(QPointF p) {
    stopAutoscroll();
    // The drag is reset before the gesture is written, so anything that runs during the commit
    // sees no drag.
    const TimelineDrag old = std::exchange(m_drag, TimelineDrag{});
    if (old.kind == Kind::trim) {
        m_lastTrimPreview.reset();
        m_model.sourcePreview().clear();
    }
    switch (old.kind) {
    case Kind::move:
    case Kind::trim: {
        Placement overrides = std::exchange(m_preview.overrides, {});
        // A steady trim works the exact result out again; otherwise the stored result is used. The
        // steadied preview overrides are never written.
        if (old.kind == Kind::trim && !overrides.isEmpty())
            overrides =
                m_trimInput
                    ? TimelineGestures::previewTrim(m_model.project(), *m_trimInput).overrides
                    : std::exchange(m_trimResult, {});
        m_trimResult.clear();
        m_trimInput.reset();
        const bool duplicating = std::exchange(m_preview.duplicating, false);
        if (overrides.isEmpty())
            break;
        if (old.kind == Kind::move && duplicating) {
            QList<Clip> moved = overrides.values();
            // A duplicate is shifted so the earliest copy sits at 0, then pasted at that earliest
            // time: starts of 4.0 and 6.5 become 0 and 2.5, pasted at 4.0.
            double first = moved.first().start;
            for (const Clip &c : moved)
                first = std::min(first, c.start);
            for (Clip &c : moved)
                c.start -= first;
            // Fresh ids and links; addClips overwrites what the copies cover.
            m_model.addClips(m_model.pastedCopies(moved, first));
            break;
        }
        // A plain move or trim is written as one edit.
        m_model.commitEdit([&](Project &pr) { TimelineGestures::applyOverrides(pr, overrides); });
        break;
    }
    case Kind::fade:
    case Kind::gain:
    case Kind::transitionEdge:
    case Kind::rangeEdge:
        // These gestures edited live as they went; the release closes that edit.
        m_model.commitLiveEdit();
        break;
    case Kind::marker:
        // A marker that never moved was a click, so the release opens its editor.
        if (old.moved) {
            m_model.commitLiveEdit();
        } else {
            m_model.setEditingMarker(old.id);
        }
        break;
    case Kind::pendingMove:
    case Kind::marquee:
    case Kind::captionMarquee:
    case Kind::scrub:
    case Kind::none:
        break;
    }
    // Every field a gesture may have set is reset, then the hover is refreshed at the release
    // point.
    m_gestureProject.reset();
    m_preview.overrides.clear();
    m_preview.duplicating = false;
    m_preview.snapLine.reset();
    m_preview.trimBlockers.clear();
    m_preview.trimmed.clear();
    m_preview.transitionDrag.reset();
    m_preview.marquee.reset();
    m_preview.bubble.reset();
    m_preview.scrubReadout.reset();
    m_lastScrubSnap.reset();
    m_shownSnap.reset();
    redraw();
    updateHover(p);
}
