/*
 * Draws the arrow in point coordinates on an image sized in device pixels: scale 1.5 gives 27 × 36
 * pixels. A scale that is not a positive finite number counts as 1.
 */
#include "magic/CursorImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cmath>

QImage agentCursorImage(const QColor &color, double scale) {
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1;
    QImage image(int(std::ceil(18 * scale)), int(std::ceil(24 * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(1.5, 1.5);
    arrow.lineTo(1.5, 18.5);
    arrow.lineTo(5.8, 14.6);
    arrow.lineTo(8.8, 21.5);
    arrow.lineTo(11.6, 20.3);
    arrow.lineTo(8.7, 13.6);
    arrow.lineTo(14.5, 13.6);
    arrow.closeSubpath();
    // The white rim is stroked along the same path as the coloured fill.
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(arrow);
    return image;
}
