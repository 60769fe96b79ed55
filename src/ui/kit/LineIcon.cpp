/*
 * Builds icons as QPainterPaths in a 16 × 16 design square, then strokes or fills them. design()
 * turns a name into an unscaled path, path() maps it into the caller's box, and LineIcon::paint
 * strokes it with round caps and joins. TextFrameIcon and SolidIcon draw straight into their box,
 * with a frame inset by half the pen width so the stroke stays inside.
 */
#include "ui/kit/LineIcon.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QTransform>

namespace {

using P = QPointF;

// Two quadratic curves join the corners (1.5, 8) and (14.5, 8): the upper one bends through
// control point (8, 1), the lower through (8, 15). A 4 × 4 pupil is centred at (8, 8). Both "eye"
// and "eye.slash" start from this path.
QPainterPath eye() {
    QPainterPath p;
    p.moveTo(1.5, 8);
    p.quadTo(P(8, 1), P(14.5, 8));
    p.quadTo(P(8, 15), P(1.5, 8));
    p.addEllipse(QRectF(6, 6, 4, 4));
    return p;
}

// A name with no branch here falls through to an empty path and draws nothing. The strings must
// match those in names().
QPainterPath design(const QString &name) {
    QPainterPath p;
    if (name == QLatin1String("cursorarrow")) {
        p.moveTo(3, 2);
        for (const P &q :
             {P(13, 8.2), P(8.6, 9.1), P(11.1, 13.5), P(9.5, 14.4), P(7, 10), P(3.6, 12)})
            p.lineTo(q);
        // Closing joins the last point back to the tip, so the pointer outline is one closed shape
        // with a join at the tip.
        p.closeSubpath();
    } else if (name == QLatin1String("scissors")) {
        // Two rings sit at the bottom, and each blade runs from one ring to the opposite top
        // corner, so the blades cross.
        p.addEllipse(QRectF(1.7, 9.7, 4.6, 4.6));
        p.addEllipse(QRectF(9.7, 9.7, 4.6, 4.6));
        p.moveTo(5.6, 10.4);
        p.lineTo(13, 2);
        p.moveTo(10.4, 10.4);
        p.lineTo(3, 2);
    } else if (name == QLatin1String("square.and.arrow.down")) {
        p.moveTo(8, 1.5);
        p.lineTo(8, 10);
        p.moveTo(5, 7);
        p.lineTo(8, 10);
        p.lineTo(11, 7);
        p.moveTo(3, 9.5);
        p.lineTo(3, 12.5);
        p.quadTo(P(3, 14), P(4.5, 14));
        p.lineTo(11.5, 14);
        p.quadTo(P(13, 14), P(13, 12.5));
        p.lineTo(13, 9.5);
    } else if (name == QLatin1String("eye")) {
        p = eye();
    } else if (name == QLatin1String("eye.slash")) {
        p = eye();
        // A separate subpath strikes the eye from the bottom-left to the top-right.
        p.moveTo(2.5, 13.5);
        p.lineTo(13.5, 2.5);
    } else if (name == QLatin1String("lock")) {
        p.addRoundedRect(QRectF(3, 7, 10, 7.5), 1.5, 1.5);
        p.moveTo(5.2, 7);
        p.lineTo(5.2, 5);
        // The arc is the shackle: a circle of radius 2.8 centred at (8, 5), from 180° (the left
        // leg's top at 5.2 = 8 − 2.8) sweeping −180° over the top to the right leg at 10.8.
        p.arcTo(QRectF(8 - 2.8, 5 - 2.8, 5.6, 5.6), 180, -180);
        p.lineTo(10.8, 7);
    } else if (name == QLatin1String("repeat")) {
        // Two arrows with rounded corners: the upper runs right to a head at (13, 3.5), and the
        // lower runs left to a head at (3, 12.5).
        p.moveTo(2, 7);
        p.lineTo(2, 6);
        p.quadTo(P(2, 3.5), P(4.5, 3.5));
        p.lineTo(13, 3.5);
        p.moveTo(11, 1.5);
        p.lineTo(13, 3.5);
        p.lineTo(11, 5.5);
        p.moveTo(14, 9);
        p.lineTo(14, 10);
        p.quadTo(P(14, 12.5), P(11.5, 12.5));
        p.lineTo(3, 12.5);
        p.moveTo(5, 14.5);
        p.lineTo(3, 12.5);
        p.lineTo(5, 10.5);
    } else if (name == QLatin1String("arrow.left.and.right")) {
        p.moveTo(1.5, 8);
        p.lineTo(14.5, 8);
        p.moveTo(4.5, 5);
        p.lineTo(1.5, 8);
        p.lineTo(4.5, 11);
        p.moveTo(11.5, 5);
        p.lineTo(14.5, 8);
        p.lineTo(11.5, 11);
    } else if (name == QLatin1String("arrow.up.left.and.arrow.down.right")) {
        // The arrowheads sit on the outer corners (2, 2) and (14, 14), pointing outward.
        p.moveTo(2, 6);
        p.lineTo(2, 2);
        p.lineTo(6, 2);
        p.moveTo(2, 2);
        p.lineTo(6.5, 6.5);
        p.moveTo(14, 10);
        p.lineTo(14, 14);
        p.lineTo(10, 14);
        p.moveTo(14, 14);
        p.lineTo(9.5, 9.5);
    } else if (name == QLatin1String("arrow.down.right.and.arrow.up.left")) {
        // This mirrors the previous drawing: the arrowheads sit at (6.5, 6.5) and (9.5, 9.5),
        // pointing in toward the centre.
        p.moveTo(6.5, 2.5);
        p.lineTo(6.5, 6.5);
        p.lineTo(2.5, 6.5);
        p.moveTo(2, 2);
        p.lineTo(6.5, 6.5);
        p.moveTo(9.5, 13.5);
        p.lineTo(9.5, 9.5);
        p.lineTo(13.5, 9.5);
        p.moveTo(14, 14);
        p.lineTo(9.5, 9.5);
    } else if (name == QLatin1String("trash")) {
        p.moveTo(2.5, 4.5);
        p.lineTo(13.5, 4.5);
        p.moveTo(6, 4.5);
        p.lineTo(6, 3);
        p.lineTo(10, 3);
        p.lineTo(10, 4.5);
        p.moveTo(4, 4.5);
        p.lineTo(4.7, 13.5);
        p.lineTo(11.3, 13.5);
        p.lineTo(12, 4.5);
    }
    return p;
}

// Shrinks the box by half the pen width on every side, so a stroke centred on the frame stays
// inside the box. With w = 1.3 and a 16-wide box, the frame runs from 0.65 to 15.35.
QRectF frameRect(const QRectF &box, double w) { return box.adjusted(w / 2, w / 2, -w / 2, -w / 2); }

} // namespace

namespace LineIcon {

const QSet<QString> &names() {
    // Built once on first call. Any name added to design() must be added here too.
    static const QSet<QString> set{QStringLiteral("cursorarrow"),
                                   QStringLiteral("scissors"),
                                   QStringLiteral("square.and.arrow.down"),
                                   QStringLiteral("eye"),
                                   QStringLiteral("eye.slash"),
                                   QStringLiteral("lock"),
                                   QStringLiteral("repeat"),
                                   QStringLiteral("arrow.left.and.right"),
                                   QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                   QStringLiteral("arrow.down.right.and.arrow.up.left"),
                                   QStringLiteral("trash")};
    return set;
}

QPainterPath path(const QString &name, const QRectF &box) {
    QTransform t;
    t.translate(box.x(), box.y());
    // QTransform applies the later scale first, so a design point is scaled, then offset. For a
    // box at (10, 20) sized 32 × 32, the point (8, 8) maps to (26, 36). Boxes that are not square
    // stretch the drawing.
    t.scale(box.width() / 16, box.height() / 16);
    return t.map(design(name));
}

void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &color,
           double lineWidth) {
    // Saving and restoring leaves the caller's pen, brush and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // Without a brush, closed shapes such as the pointer and the pupil are outlined only.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path(name, box));
    painter.restore();
}

} // namespace LineIcon

namespace TextFrameIcon {

void paint(QPainter &painter, const QRectF &box, const QColor &color, double w) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frameRect(box, w), 2.2, 2.2);
    // The T is laid out on a 17 × 13 grid scaled to the box. Its stem at 8.5 is the midpoint of
    // the crossbar from 5 to 12.
    const double a = box.width() / 17;
    const double b = box.height() / 13;
    const QPointF o = box.topLeft();
    painter.drawLine(o + QPointF(5 * a, 4 * b), o + QPointF(12 * a, 4 * b));
    painter.drawLine(o + QPointF(8.5 * a, 4 * b), o + QPointF(8.5 * a, 9.5 * b));
    painter.restore();
}

} // namespace TextFrameIcon

namespace SolidIcon {

void paint(QPainter &painter, const QRectF &box, const QColor &color, double w) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = frameRect(box, w);
    painter.drawRoundedRect(frame, 2.2, 2.2);
    // The block starts w + 1.1 inside the frame line. The stroke reaches w / 2 inward, so with w =
    // 1.3 there is a 1.75 gap between the stroke and the block.
    const double inset = w + 1.1;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), 1, 1);
    painter.restore();
}

} // namespace SolidIcon
