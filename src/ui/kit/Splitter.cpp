/*
 * Draws a one-pixel line across its strip and turns left-button drags into positions. A press
 * records the pointer in window coordinates; moves start a drag once the pointer has gone one
 * pixel, then emit dragged() with x or y along the axis; release ends the drag. Hover only sets
 * the resize cursor. Locking makes the widget transparent to mouse events and clears press, drag
 * and hover.
 */
#include "ui/kit/Splitter.h"

#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

QPointF Splitter::windowPosition(const QMouseEvent *event) const {
    return mapTo(window(), event->position());
}

Splitter::Splitter(bool vertical, QWidget *parent) : QWidget(parent), m_vertical(vertical) {
    if (vertical) {
        setFixedWidth(thickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    raise();
}

void Splitter::setLocked(bool locked) {
    if (locked == m_locked)
        return;
    m_locked = locked;
    // Mouse events then go to whatever lies beneath, so no press, move or release reaches these
    // handlers while locked.
    setAttribute(Qt::WA_TransparentForMouseEvents, locked);
    if (locked) {
        m_pressed = false;
        m_dragging = false;
        setHovering(false);
        update();
    }
}

void Splitter::setHovering(bool hovering) {
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    if (hovering)
        setCursor(m_vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
    else
        unsetCursor();
}

void Splitter::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor line = m_dragging ? Theme::ink(0.45) : Theme::stroke();
    if (m_vertical)
        RasterBands::fillRect(p, QRect(thickness / 2, 0, 1, height()), line);
    else
        p.fillRect(QRect(0, thickness / 2, width(), 1), line);
}

void Splitter::enterEvent(QEnterEvent *event) {
    if (!m_locked)
        setHovering(true);
    QWidget::enterEvent(event);
}

void Splitter::leaveEvent(QEvent *event) {
    // During a drag the pointer may leave the thin strip; hover and its cursor are kept until
    // release.
    if (!m_dragging)
        setHovering(false);
    QWidget::leaveEvent(event);
}

void Splitter::mousePressEvent(QMouseEvent *event) {
    if (m_locked || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_pressAt = windowPosition(event);
}

void Splitter::mouseMoveEvent(QMouseEvent *event) {
    if (m_locked || !m_pressed)
        return QWidget::mouseMoveEvent(event);
    const QPointF at = windowPosition(event);
    if (!m_dragging) {
        const QPointF moved = at - m_pressAt;
        // For example, a move of 0.6 by 0.6 pixels has length about 0.85 and starts nothing, so a
        // click without such a move emits no dragged().
        if (std::hypot(moved.x(), moved.y()) < 1)
            return;
        m_dragging = true;
        update();
    }
    emit dragged(m_vertical ? at.x() : at.y());
}

void Splitter::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        update();
    }
    // Drops the hover that leaveEvent() kept when the drag ended outside the strip.
    if (!rect().contains(event->position().toPoint()))
        setHovering(false);
}
