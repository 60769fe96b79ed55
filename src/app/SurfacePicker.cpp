/*
 * Paints a pill-shaped segmented switch and turns clicks and Left/Right keys into a chosen index.
 * segmentRect is the single layout source, giving equal-width segments from the fixed size and the
 * title count, and painting, hit testing and the slide all use it. setCurrent changes the choice
 * silently, while pick checks the index first and then emits picked, so the signal fires only on a
 * real change. The raised segment is drawn a fraction t of the way from m_slideFrom to m_current,
 * with t read from m_slide.
 */
#include "app/SurfacePicker.h"

#include "ui/kit/NativeMotion.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double inset = 2;
constexpr double titleSize = 12;

void fillCapsule(QPainter &p, const QRectF &r, const QColor &c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

} // namespace

// m_slideFrom and m_current both start at 0, so whatever value the slide holds at first, the
// raised segment sits over segment 0.
SurfacePicker::SurfacePicker(const QStringList &titles, QWidget *parent)
    : QWidget(parent), m_titles(titles), m_slide(new MotionValue(MotionCue::selection, this)) {
    setFixedSize(width, height);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    m_slide->setReducedMotion(true);
    m_slide->setTarget(1);
    m_slide->setReducedMotion(false);
}

void SurfacePicker::setCurrent(int index) {
    if (index < 0 || index >= m_titles.size() || index == m_current)
        return;
    m_slideFrom = m_current;
    m_current = index;
    // Restart the slide from where the raised segment is now.
    m_slide->setReducedMotion(true);
    m_slide->setTarget(0);
    m_slide->setReducedMotion(false);
    m_slide->setTarget(1);
    update();
}

// The count is at least 1, so an empty title list does not divide by zero. Example: 218 wide with
// two titles gives (218 - 4) / 2 = 107 per segment, and segment 1 starts at x = 2 + 107 = 109.
QRectF SurfacePicker::segmentRect(int index) const {
    const qsizetype n = std::max<qsizetype>(1, m_titles.size());
    const double w = (QWidget::width() - 2 * inset) / double(n);
    return QRectF(inset + index * w, inset, w, QWidget::height() - 2 * inset);
}

// Returns -1 for a point in the inset rim or outside the widget, and pick ignores -1.
int SurfacePicker::segmentAt(QPointF point) const {
    for (int i = 0; i < m_titles.size(); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void SurfacePicker::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    // The capsules are blends of many runs: in bands, the painter keeps them on this thread.
    RasterBands::paint(p, track, [&](QPainter &q) {
        fillCapsule(q, track, Theme::ink(0.06));

        // The raised segment, sliding from its last place.
        const double t = m_slide->value();
        const QRectF from = segmentRect(int(m_slideFrom));
        const QRectF to = segmentRect(m_current);
        // Only the left edge moves; width and height come from the target, since every segment is
        // equally wide. Example: from 0 to 1 at t = 0.5, the left edge is 2 + (109 - 2) × 0.5 =
        // 55.5.
        const QRectF raised(from.left() + (to.left() - from.left()) * t, to.top(), to.width(),
                            to.height());
        // The hover fill is skipped on the current segment because the raised capsule covers it.
        if (m_hovered >= 0 && m_hovered != m_current)
            fillCapsule(q, segmentRect(m_hovered), Theme::ink(0.05));
        if (Theme::isLight()) {
            // On a light track the raised segment is white with a hairline round it.
            const QRectF r = raised.adjusted(0.5, 0.5, -0.5, -0.5);
            q.setPen(QPen(Theme::stroke(), 1));
            q.setBrush(Theme::raised());
            q.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        } else {
            fillCapsule(q, raised, Theme::ink(0.16));
        }
    });

    for (int i = 0; i < m_titles.size(); ++i) {
        const bool chosen = i == m_current;
        p.setFont(Theme::font(titleSize, chosen ? QFont::DemiBold : QFont::Medium));
        p.setPen(chosen || i == m_hovered ? Theme::text() : Theme::textDim());
        p.drawText(segmentRect(i), Qt::AlignCenter | Qt::TextSingleLine, m_titles[i]);
    }
    if (hasFocus()) {
        p.setPen(QPen(Theme::accent(), 1.5));
        p.setBrush(Qt::NoBrush);
        // The 0.75 inset is half the 1.5 pen, so the focus ring is drawn wholly inside the widget.
        p.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), track.height() / 2 - 0.75,
                          track.height() / 2 - 0.75);
    }
}

void SurfacePicker::mouseMoveEvent(QMouseEvent *event) {
    const int hovered = segmentAt(event->position());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void SurfacePicker::leaveEvent(QEvent *) {
    m_hovered = -1;
    update();
}

void SurfacePicker::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    pick(segmentAt(event->position()));
}

void SurfacePicker::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Left:
        // At either end, the index falls out of range and pick ignores it, so the selection does
        // not wrap.
        pick(m_current - 1);
        return;
    case Qt::Key_Right:
        pick(m_current + 1);
        return;
    default:
        // Other keys go to the base class, so focus navigation still works.
        QWidget::keyPressEvent(event);
    }
}

void SurfacePicker::pick(int index) {
    if (index < 0 || index >= m_titles.size() || index == m_current)
        return;
    setCurrent(index);
    emit picked(index);
}
