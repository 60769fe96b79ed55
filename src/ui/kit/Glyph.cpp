/*
 * Decides how each symbol name is drawn: line icons first, then the two framed icons drawn in
 * code, then the SVG set. box() sizes the rectangle that each of them fills.
 */
#include "ui/kit/Glyph.h"

#include "ui/kit/IconSet.h"
#include "ui/kit/LineIcon.h"

#include <QColor>
#include <QPainter>

namespace {

bool isFramed(const QString &symbol) {
    return symbol == QLatin1String("solid") || symbol == QLatin1String("textformat");
}

} // namespace

QRectF Glyph::box(const QPointF &centre) const {
    // Framed icons get a box wider than it is tall: at size 12 it is 13.8 × 10.32, against 14.4 ×
    // 14.4 for the others.
    const QSizeF s =
        isFramed(symbol) ? QSizeF(1.15 * size, 0.86 * size) : QSizeF(1.2 * size, 1.2 * size);
    return QRectF(centre - QPointF(s.width() / 2, s.height() / 2), s);
}

bool Glyph::paint(QPainter &painter, const QPointF &centre, const QColor &color) const {
    const QRectF r = box(centre);
    // Line-icon names are checked first, so a name found both there and in the SVG set is drawn as
    // a line icon.
    if (LineIcon::names().contains(symbol)) {
        LineIcon::paint(painter, symbol, r, color);
        return true;
    }
    if (symbol == QLatin1String("solid")) {
        SolidIcon::paint(painter, r, color);
        return true;
    }
    if (symbol == QLatin1String("textformat")) {
        TextFrameIcon::paint(painter, r, color);
        return true;
    }
    return IconSet::paint(painter, r, symbol, color);
}

bool Glyph::exists(const QString &symbol) {
    return LineIcon::names().contains(symbol) || isFramed(symbol) || IconSet::has(symbol);
}
