// A named icon at a nominal size, in one colour: the line icons and the two framed icons are
// drawn in code, every other name comes from the SVG icon set.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QColor;
class QPainter;

struct Glyph {
    QString symbol;
    double size = 12; // logical pixels
    // The set's SVGs have one stroke weight; the weight is kept for callers that size by it.
    QFont::Weight weight = QFont::Medium;

    // The box the glyph fills, centred on `centre`: 1.2 × size square for line and set icons,
    // 1.15 × 0.86 size for "solid" and "textformat".
    QRectF box(const QPointF &centre) const;
    // False when the name is neither drawn here nor in the icon set (nothing is drawn).
    bool paint(QPainter &painter, const QPointF &centre, const QColor &color) const;
    // The name can be drawn.
    static bool exists(const QString &symbol);
};
