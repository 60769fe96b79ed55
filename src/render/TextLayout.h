// Text laying and glyph outlines shared by titles and captions: centred lines wrapped within a
// width, glyph outlines as one path, and model colours as Qt colours.
#pragma once

#include "model/Rgba.h"

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QTextLayout>

#include <cstddef>

namespace TextLayout {

// Neither side of a text picture may exceed this.
constexpr double maxSide = 16383;

// Lines at most `width` wide, centred within it, stacked from the top with the font's leading;
// gives the widest line and the total height. Stops once the text is taller than any picture.
QSizeF layOut(QTextLayout &layout, double width);
// The outlines of the laid-out glyphs of characters [from, from + length) (all when length is
// negative), one winding-filled path.
QPainterPath glyphPath(const QTextLayout &layout, int from = -1, int length = -1);
// Components limited to 0...1, NaN as 0.
QColor colorOf(const RGBA &c);
size_t hashColor(const RGBA &c, size_t seed);

} // namespace TextLayout
