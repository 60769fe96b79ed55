/*
 * Supplies the timeline's mouse cursors: standard Qt shapes chosen from a CanvasCursor value, plus
 * a custom scissors cursor. The scissors cursor is a white icon with a dark halo, painted into a
 * 24x24 transparent pixmap.
 */
#include "ui/timeline/TimelineCursors.h"

#include "ui/kit/IconSet.h"

#include <QPainter>
#include <QPixmap>

namespace TimelineCursors {

namespace {

QPixmap scissorsPicture() {
    constexpr int side = 24;
    constexpr double symbol = 15;
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the 15-unit symbol in the 24-pixel square: (24 - 15) / 2 = 4.5, so the icon spans
    // 4.5 to 19.5 on each axis.
    const QRectF box((side - symbol) / 2, (side - symbol) / 2, symbol, symbol);
    // A soft dark halo keeps the white symbol visible on light clips.
    for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1),
                            QPointF(-1, -1), QPointF(1, 1), QPointF(-1, 1), QPointF(1, -1)})
        IconSet::paint(p, box.translated(d), QStringLiteral("scissors"), QColor(0, 0, 0, 100));
    IconSet::paint(p, box, QStringLiteral("scissors"), Qt::white);
    return picture;
}

} // namespace

const QCursor &scissors() {
    // Built on the first call and reused afterwards; the hotspot (12, 12) is the pixmap's centre.
    static const QCursor cursor(scissorsPicture(), 12, 12);
    return cursor;
}

QCursor cursor(CanvasCursor shape) {
    switch (shape) {
    case CanvasCursor::resizeLeftRight:
        return QCursor(Qt::SizeHorCursor);
    case CanvasCursor::pointingHand:
        return QCursor(Qt::PointingHandCursor);
    case CanvasCursor::resizeUpDown:
        return QCursor(Qt::SizeVerCursor);
    case CanvasCursor::scissors:
        return scissors();
    case CanvasCursor::arrow:
        break;
    }
    // Reached by arrow and by any value that no case above matches.
    return QCursor(Qt::ArrowCursor);
}

} // namespace TimelineCursors
