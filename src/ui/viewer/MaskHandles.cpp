/*
 * An overlay that draws a clip's mask outline and five handles over the viewer and turns drags on
 * them into live edits through EditorModel. It repaints on each project change and reads the mask
 * and frame fresh from the model for painting and hit testing. At a drag's first move it freezes
 * both, so every move recomputes from the starting mask and total translation. A press off every
 * handle is ignored and passed on. A release commits only when the pointer moved.
 */
#include "ui/viewer/MaskHandles.h"

#include "editor/EditorModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Handles are grabbed within a 22-point square around their point but drawn 9 points wide.
constexpr double hitSize = 22;
constexpr double handleSize = 9;

// Two translucent black strokes, 4 and 2 points wide, are stacked under the handle before draw
// paints it.
void paintShadowed(QPainter &p, const QPainterPath &path, const std::function<void()> &draw) {
    // A soft black halo (opacity 0.5, radius 2) so handles read on any picture.
    p.save();
    for (int i = 2; i >= 1; --i) {
        p.setPen(QPen(QColor(0, 0, 0, 40), i * 2.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.restore();
    draw();
}

} // namespace

MaskHandles::MaskHandles(EditorModel &model, const QUuid &clipID, QColor snap, QWidget *parent)
    : QWidget(parent), m_model(model), m_clipID(clipID), m_snap(snap) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The mask and transform are read from the model at paint time, so any project change
    // repaints.
    connect(&model, &EditorModel::projectChanged, this, [this] { update(); });
}

void MaskHandles::setClipID(const QUuid &id) {
    if (id == m_clipID)
        return;
    m_clipID = id;
    update();
}

std::optional<ClipMask> MaskHandles::mask() const {
    const Clip *clip = m_model.project().findClip(m_clipID);
    return clip ? clip->mask : std::nullopt;
}

MaskFrame MaskHandles::frame() const {
    const Clip *clip = m_model.project().findClip(m_clipID);
    // Without the clip, the frame is the widget's size with scale 1 and no offset.
    if (!clip)
        return MaskFrame{double(width()), double(height())};
    return MaskFrame::of(*clip, m_model.playhead(), width(), height());
}

// Edge handles sit at the midpoints of the mask's rotated sides; the centre handle sits at offset
// (0, 0).
QPointF MaskHandles::handlePoint(Handle handle, const ClipMask &mask, const MaskFrame &frame) {
    const double hw = MaskGeometry::halfWidth(mask, frame);
    const double hh = MaskGeometry::halfHeight(mask, frame);
    switch (handle) {
    case Handle::right:
        return MaskGeometry::viewPoint(mask, frame, hw, 0);
    case Handle::left:
        return MaskGeometry::viewPoint(mask, frame, -hw, 0);
    case Handle::bottom:
        return MaskGeometry::viewPoint(mask, frame, 0, hh);
    case Handle::top:
        return MaskGeometry::viewPoint(mask, frame, 0, -hh);
    case Handle::centre:
        return MaskGeometry::viewPoint(mask, frame, 0, 0);
    }
    return {};
}

std::optional<MaskHandles::Handle> MaskHandles::handleAt(QPointF point, const ClipMask &mask,
                                                         const MaskFrame &frame) {
    // The centre is tested first, so it wins where handles overlap on a tiny mask. Hit boxes stay
    // axis-aligned in view even when the mask is rotated.
    for (Handle h : {Handle::centre, Handle::top, Handle::bottom, Handle::left, Handle::right}) {
        const QPointF c = handlePoint(h, mask, frame);
        if (std::abs(point.x() - c.x()) <= hitSize / 2 &&
            std::abs(point.y() - c.y()) <= hitSize / 2)
            return h;
    }
    return std::nullopt;
}

void MaskHandles::paintEvent(QPaintEvent *) {
    const std::optional<ClipMask> m = mask();
    if (!m)
        return;
    const MaskFrame f = frame();
    // With an unusable frame (zero size or collapsed scale), nothing is drawn.
    if (!f.usable())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A square mask is shown with a solid outline and handles in the snap colour; otherwise the
    // outline is dashed white at 90 % opacity (alpha 230).
    const bool square = MaskGeometry::isSquare(*m, f.w, f.h);
    const double hw = MaskGeometry::halfWidth(*m, f);
    const double hh = MaskGeometry::halfHeight(*m, f);

    QPainterPath outline;
    outline.moveTo(MaskGeometry::viewPoint(*m, f, -hw, -hh));
    outline.lineTo(MaskGeometry::viewPoint(*m, f, hw, -hh));
    outline.lineTo(MaskGeometry::viewPoint(*m, f, hw, hh));
    outline.lineTo(MaskGeometry::viewPoint(*m, f, -hw, hh));
    outline.closeSubpath();
    if (square) {
        QPen pen(m_snap, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
    } else {
        QPen pen(QColor(255, 255, 255, int(0.9 * 255 + 0.5)), 1, Qt::CustomDashLine, Qt::FlatCap,
                 Qt::MiterJoin);
        pen.setDashPattern({4, 3});
        pen.setMiterLimit(10);
        p.setPen(pen);
    }
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);

    const QColor fill = square ? m_snap : QColor(Qt::white);
    for (Handle h : {Handle::right, Handle::left, Handle::bottom, Handle::top}) {
        const QPointF c = handlePoint(h, *m, f);
        QPainterPath shape;
        shape.addRoundedRect(
            QRectF(c.x() - handleSize / 2, c.y() - handleSize / 2, handleSize, handleSize), 2, 2);
        paintShadowed(p, shape, [&] { p.fillPath(shape, fill); });
    }
    const QPointF c = handlePoint(Handle::centre, *m, f);
    QPainterPath ring;
    ring.addEllipse(c, 5.5, 5.5);
    paintShadowed(p, ring, [&] {
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(ring);
    });
}

void MaskHandles::mousePressEvent(QMouseEvent *event) {
    const std::optional<ClipMask> m = mask();
    // The previous press is cleared first, so a non-left press or a press with no mask leaves no
    // handle held.
    m_pressed.reset();
    if (event->button() == Qt::LeftButton && m)
        m_pressed = handleAt(event->position(), *m, frame());
    if (!m_pressed) {
        // Not on a handle: the picture below moves the clip.
        event->ignore();
        return;
    }
    m_pressPoint = event->position();
    m_moved = false;
    event->accept();
}

void MaskHandles::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed) {
        event->ignore();
        return;
    }
    const QPointF translation = event->position() - m_pressPoint;
    // A 1-point dead zone keeps a plain click from editing; once the pointer has moved, every
    // later move edits.
    if (!m_moved && std::hypot(translation.x(), translation.y()) < 1)
        return;
    m_moved = true;
    dragChanged(translation);
}

void MaskHandles::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_pressed) {
        event->ignore();
        return;
    }
    // A release without movement neither edits nor commits.
    m_pressed.reset();
    if (m_moved)
        dragEnded();
}

void MaskHandles::dragChanged(QPointF translation) {
    // The first move snapshots the mask and frame; later moves reuse them, so edits are never
    // cumulative. If the clip has no mask, the snapshot is tried again on the next move.
    if (!m_start) {
        m_start = mask();
        m_startFrame = frame();
        if (!m_start)
            return;
    }
    const ClipMask start = *m_start;
    const double dx = translation.x();
    const double dy = translation.y();
    std::optional<ClipMask> next;
    switch (*m_pressed) {
    case Handle::right:
        next = MaskGeometry::resizeEdge(start, dx, dy, 1, 0, m_startFrame);
        break;
    case Handle::left:
        next = MaskGeometry::resizeEdge(start, dx, dy, -1, 0, m_startFrame);
        break;
    case Handle::bottom:
        next = MaskGeometry::resizeEdge(start, dx, dy, 0, 1, m_startFrame);
        break;
    case Handle::top:
        next = MaskGeometry::resizeEdge(start, dx, dy, 0, -1, m_startFrame);
        break;
    case Handle::centre:
        next = MaskGeometry::moveCenter(start, dx, dy, m_startFrame);
        break;
    }
    // A refused result leaves the project as the last accepted move set it.
    if (!next)
        return;
    const Handle handle = *m_pressed;
    const QUuid id = m_clipID;
    const ClipMask value = *next;
    // Only the field the handle controls is written, so a resize keeps x, y and the other
    // dimension as they stand in the project.
    m_model.liveEdit(false, [id, handle, value](Project &project) {
        MaskGeometry::editClipMask(project, id, [&](ClipMask &mask) {
            if (handle == Handle::centre) {
                mask.x = value.x;
                mask.y = value.y;
            } else if (handle == Handle::left || handle == Handle::right) {
                mask.width = value.width;
            } else {
                mask.height = value.height;
            }
        });
    });
}

// Clearing the snapshot makes the next drag start from the mask as it then is.
void MaskHandles::dragEnded() {
    m_start.reset();
    m_model.commitLiveEdit();
}
