/*
 * Draws one inspector graph and runs its drag interaction, asking GraphSource for every level,
 * knob, hit and change. A press on a part starts a drag. Level-line parts lock to vertical at
 * once; other parts lock to an axis only after the pointer has moved. Release ends the drag. The
 * cursor follows the hovered part or the locked axis, and otherwise returns to the arrow.
 */
#include "GraphArea.h"

#include "ui/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

using graphs::DragAxis;

GraphArea::GraphArea(GraphSource &source, QWidget *parent) : QWidget(parent), m_source(source) {
    setFixedHeight(static_cast<int>(graphs::areaHeight));
    setMouseTracking(true);
}

const QCursor &GraphArea::moveCursor() {
    // Built once on first use and drawn at ratio 2, so the cursor is 24 × 24 points with its
    // hotspot at the centre.
    static const QCursor cursor = [] {
        const qreal ratio = 2;
        QPixmap pixmap(QSize(24, 24) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath arrows;
        const QPointF c(12, 12);
        // Four arrowheads: the same triangle turned by 0, 90, 180 and 270 degrees about the
        // centre.
        for (int i = 0; i < 4; ++i) {
            QTransform turn;
            turn.translate(c.x(), c.y());
            turn.rotate(90 * i);
            QPolygonF head{{0, -9.5}, {-2.6, -4.2}, {2.6, -4.2}};
            arrows.addPolygon(turn.map(head));
            arrows.closeSubpath();
        }
        // A wider translucent black stroke 0.8 points lower acts as a shadow under the
        // white-outlined black arrows.
        p.translate(0, 0.8);
        p.setPen(QPen(QColor(0, 0, 0, 89), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(arrows);
        p.translate(0, -0.8);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::black);
        p.drawPath(arrows);
        p.end();
        return QCursor(pixmap, 12, 12);
    }();
    return cursor;
}

void GraphArea::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double yRef = graphs::yOfLevel(m_source.referenceLevel(), h);

    QPen dash(Theme::ink(0.14), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dash.setDashPattern({2, 3});
    dash.setMiterLimit(10);
    p.setPen(dash);
    p.drawLine(QPointF(0, yRef), QPointF(w, yRef));

    QPainterPath curve;
    for (int i = 0; i <= graphs::curveSamples; ++i) {
        const double f = static_cast<double>(i) / graphs::curveSamples;
        const QPointF point(w * f, graphs::yOfLevel(m_source.curveLevel(f), h));
        if (i == 0)
            curve.moveTo(point);
        else
            curve.lineTo(point);
    }
    // The fill closes the curve back along the reference line, so the area between the curve and
    // the reference is shaded whether it lies above or below.
    QPainterPath fill = curve;
    fill.lineTo(w, yRef);
    fill.lineTo(0, yRef);
    fill.closeSubpath();
    fill.setFillRule(Qt::WindingFill);
    p.fillPath(fill, Theme::ink(0.05));
    p.strokePath(curve, QPen(Theme::text(), 1.5));

    for (const GraphSource::Knob &knob : m_source.knobs()) {
        const QPointF centre(graphs::knobX(knob.position, w), graphs::yOfLevel(knob.level, h));
        // The knob is 10 points across, or 12 while dragged. The field-coloured disc, 2.5 points
        // larger, cuts the knob out of the curve.
        const double r = (m_dragging == knob.part ? 12 : 10) / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::field());
        p.drawEllipse(centre, r + 2.5, r + 2.5);
        p.setBrush(Theme::text());
        p.drawEllipse(centre, r, r);
    }
    // Painted last so the overlay lies above the knobs.
    m_source.paintOverlay(p, m_dragging, m_axis, w, h);
}

void GraphArea::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The press point is kept even on a miss, because the move handler measures the axis lock from
    // it.
    m_pressAt = event->position();
    const std::optional<int> part = m_source.hitPart(*m_pressAt, width(), height());
    if (!part)
        return;
    m_source.beginDrag(*part);
    m_dragging = part;
    m_axis = m_source.isLevelLine(*part) ? std::optional(DragAxis::vertical) : std::nullopt;
    m_source.editing(true);
    // A level line is dragged at once, so it jumps to the pressed height; other parts wait for the
    // axis lock.
    if (m_axis) {
        setCursor(Qt::SizeVerCursor);
        m_source.dragTo(*part, *m_axis, event->position(), width(), height());
    }
    update();
}

void GraphArea::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging) {
        // Without a drag, the cursor follows hover only while the left button is up, so a press
        // that missed keeps its cursor.
        if (!(event->buttons() & Qt::LeftButton))
            hover(event->position());
        return;
    }
    if (!m_axis) {
        const QPointF moved = event->position() - *m_pressAt;
        // lockedAxis decides from the displacement since the press; while it returns nothing, the
        // part does not move.
        m_axis = graphs::lockedAxis(moved.x(), moved.y());
        if (!m_axis)
            return;
        setCursor(*m_axis == DragAxis::vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    }
    // dragTo gets the absolute pointer position, not a delta.
    m_source.dragTo(*m_dragging, *m_axis, event->position(), width(), height());
    update();
}

void GraphArea::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt.reset();
    if (!m_dragging)
        return;
    m_dragging.reset();
    m_axis.reset();
    // endDrag runs before editing(false), the reverse of the order used on press.
    m_source.endDrag();
    setCursor(Qt::ArrowCursor);
    m_source.editing(false);
    update();
}

void GraphArea::leaveEvent(QEvent *) {
    // While dragging, the cursor keeps its drag shape even outside the area.
    if (!m_dragging)
        setCursor(Qt::ArrowCursor);
}

void GraphArea::hover(QPointF at) {
    const std::optional<int> part = m_source.hitPart(at, width(), height());
    if (!part)
        setCursor(Qt::ArrowCursor);
    else if (m_source.isLevelLine(*part))
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(moveCursor());
}
