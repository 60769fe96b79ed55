// Drawing that keeps the raster painter's work on this thread. The painter hands a blend of
// many runs (96 or more: a tall translucent fill, or an antialiased shape of a few dozen rows)
// out to a pool of threads and waits for them; each hand-out costs far more than a small fill,
// and on two busy cores the wait is longer still. Drawn in bands of a few rows, the same
// pixels come out here (each pixel falls in one band). Main thread only, like any painting.
#pragma once

#include <QRectF>

#include <functional>

class QColor;
class QImage;
class QPointF;
class QPainter;

namespace RasterBands {

// Draws what `paint` draws within `bounds` (and a pixel round it), in bands of `rows` device
// rows. Directly when the
// painter rotates or shears, or the bounds are taller than a few bands. True when in bands.
bool paint(QPainter &painter, const QRectF &bounds, const std::function<void(QPainter &)> &paint,
           int rows = 16);
// A fill of whole pixels (no antialiasing) in bands of 64 device rows when it blends. True when
// in bands.
bool fillRect(QPainter &painter, const QRectF &r, const QColor &colour);

// `image` drawn at `at` in strips of 64 of its rows when the painter only moves it: a copy
// through a clip of several rectangles is a blend of as many runs as rows.
void drawImage(QPainter &painter, const QPointF &at, const QImage &image);

} // namespace RasterBands
