/*
 * A segmented switch drawn by hand. segmentRect divides the fixed 226×24 area, less a 2-pixel
 * inset, into equal slices, and paintEvent raises the current slice. Mouse and arrow keys both go
 * through pick, which alone emits picked. setCurrent changes the segment without emitting, for
 * callers that mirror outside state.
 */
#include "ui/board/K5RoutePicker.h"

#include "ui/kit/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

K5RoutePicker::K5RoutePicker(const QStringList &titles, QWidget *parent)
    : QWidget(parent), m_titles(titles) {
    setFixedSize(width, height);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void K5RoutePicker::setCurrent(int index) {
    if (index == m_current)
        return;
    m_current = index;
    update();
}

QRectF K5RoutePicker::segmentRect(int index) const {
    // Example with two titles: each slice is (226-4)/2 = 111 wide, so segment 1 spans x 113 to
    // 224. Taking the max with 1 avoids dividing by zero when there are no titles.
    const double w = (width - 4.0) / std::max<qsizetype>(1, m_titles.size());
    return {2 + index * w, 2, w, height - 4.0};
}

void K5RoutePicker::pick(int index) {
    // An out-of-range index, such as Left at 0 or Right at the end, is dropped, and so is
    // re-picking the current segment, so picked fires only on a real change.
    if (index < 0 || index >= m_titles.size() || index == m_current)
        return;
    m_current = index;
    update();
    emit picked(index);
}

void K5RoutePicker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), height / 2.0, height / 2.0);
    p.fillPath(track, Theme::ink(0.06));
    QPainterPath raised;
    const QRectF chosen = segmentRect(m_current);
    raised.addRoundedRect(chosen, chosen.height() / 2, chosen.height() / 2);
    p.fillPath(raised, Theme::ink(0.16));
    p.setFont(Theme::font(12, QFont::Medium));
    for (int i = 0; i < m_titles.size(); ++i) {
        p.setPen(i == m_current ? Theme::text() : Theme::textDim());
        p.drawText(segmentRect(i), Qt::AlignCenter, m_titles[i]);
    }
    if (hasFocus()) {
        p.setPen(QPen(Theme::ink(0.35), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height / 2.0,
                          height / 2.0);
    }
}

void K5RoutePicker::mousePressEvent(QMouseEvent *event) {
    for (int i = 0; i < m_titles.size(); ++i)
        if (segmentRect(i).contains(event->position()))
            pick(i);
}

void K5RoutePicker::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Left)
        pick(m_current - 1);
    else if (event->key() == Qt::Key_Right)
        pick(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}
