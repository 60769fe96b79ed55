// Icons drawn as thin strokes in code, so they stay crisp and match at small sizes: eleven
// line drawings on a 16 × 16 design square (y down), scaled to the box they fill, and two
// framed icons for text ("textformat") and solid ("solid") clips.
#pragma once

#include <QPainterPath>
#include <QSet>
#include <QString>

class QColor;
class QPainter;
class QRectF;

namespace LineIcon {

// "cursorarrow", "scissors", "square.and.arrow.down", "eye", "eye.slash", "lock", "repeat",
// "arrow.left.and.right", "arrow.up.left.and.arrow.down.right",
// "arrow.down.right.and.arrow.up.left", "trash".
const QSet<QString> &names();
// The drawing of `name` scaled into `box`; empty for other names. Meant to be stroked.
QPainterPath path(const QString &name, const QRectF &box);
// Strokes the path with width `lineWidth`, round caps and joins.
void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &color,
           double lineWidth = 1.3);

} // namespace LineIcon

// A rounded frame with a T in it (text clips), filling its box.
namespace TextFrameIcon {
void paint(QPainter &painter, const QRectF &box, const QColor &color, double lineWidth = 1.3);
}

// A rounded frame with a filled block inside (solid clips), filling its box.
namespace SolidIcon {
void paint(QPainter &painter, const QRectF &box, const QColor &color, double lineWidth = 1.3);
}
