/*
 * Splits large painting into horizontal strips of device pixels. paint() clips a callback to bands
 * of rows, fillRect() fills a translucent rectangle in 64-row strips, and drawImage() draws an
 * image in 64-row slices. Each falls back to one plain call when the transform rotates or shears,
 * or when the area is small. paint() and fillRect() return whether they banded.
 */
#include "ui/kit/RasterBands.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace RasterBands {

bool paint(QPainter &painter, const QRectF &bounds, const std::function<void(QPainter &)> &paint,
           int rows) {
    const QTransform t = painter.deviceTransform();
    const QRectF device = t.mapRect(bounds);
    // A single call handles rotation or shear, anything taller than 256 device pixels, and
    // anything no taller than one band.
    if (t.type() > QTransform::TxScale || device.height() > 256 || device.height() <= rows) {
        paint(painter);
        return false;
    }
    // Whole device pixels, and one more all round, as the edges of a shape's antialiasing may
    // reach.
    const QTransform back = t.inverted();
    const double left = std::floor(device.left()) - 1;
    const double right = std::ceil(device.right()) + 1;
    // For a device top of 10.3, a bottom of 100 and 32 rows, bands start at 9, 41 and 73, then
    // stop at 105.
    for (double y = std::floor(device.top()) - 1; y < device.bottom() + 1; y += rows) {
        painter.save();
        // setClipRect takes painter coordinates, so the device band is mapped back. IntersectClip
        // keeps any clip the caller already set.
        painter.setClipRect(back.mapRect(QRectF(left, y, right - left, rows)), Qt::IntersectClip);
        paint(painter);
        painter.restore();
    }
    return true;
}

bool fillRect(QPainter &painter, const QRectF &r, const QColor &colour) {
    constexpr int band = 64;
    const QTransform t = painter.deviceTransform();
    const bool opaque = colour.alpha() == 255 && painter.opacity() == 1.0 &&
                        painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (opaque || painter.testRenderHint(QPainter::Antialiasing) ||
        t.type() > QTransform::TxScale || !(t.m22() > 0)) {
        painter.fillRect(r, colour);
        return false;
    }
    // Rounding to whole device rows makes neighbouring strips share an edge, so no row is filled
    // twice.
    const double top = std::round(t.m22() * r.top() + t.dy());
    const double bottom = std::round(t.m22() * r.bottom() + t.dy());
    if (!(bottom - top > band)) {
        painter.fillRect(r, colour);
        return false;
    }
    for (double y = top; y < bottom; y += band) {
        const double until = std::min(y + band, bottom);
        // Device rows go back to logical ones through (y − dy) / m22: with m22 = 2 and dy = 0,
        // rows 64..128 become y = 32 with height 32.
        painter.fillRect(QRectF(r.left(), (y - t.dy()) / t.m22(), r.width(), (until - y) / t.m22()),
                         colour);
    }
    return true;
}

void drawImage(QPainter &painter, const QPointF &at, const QImage &image) {
    constexpr int band = 64;
    const double ratio = image.devicePixelRatio();
    // Banding is used only for pure translation, a whole-number pixel ratio and more than 64 rows.
    if (painter.deviceTransform().type() > QTransform::TxTranslate || image.height() <= band ||
        ratio != std::round(ratio)) {
        painter.drawImage(at, image);
        return;
    }
    for (int y = 0; y < image.height(); y += band) {
        const int rows = std::min(band, image.height() - y);
        // Image rows are device pixels, so the target offset divides by the ratio: at ratio 2, row
        // 64 lands 32 logical units down.
        painter.drawImage(at + QPointF(0, y / ratio), image, QRectF(0, y, image.width(), rows));
    }
}

} // namespace RasterBands
