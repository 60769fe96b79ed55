/*
 * Draws a veil of dots whose size and brightness follow moving sine waves. draw works out the grid
 * spacing and lets prepare rebuild one sprite per level when spacing, tint or pixel ratio change.
 * It then stamps, at each grid point, the sprite whose level is nearest the wave value from
 * amount.
 */
#include "ui/magic/DotField.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Radius and colour of a dot at wave value a, for a base colour (r, g, b) already blended.
struct DotLook {
    double radius;
    QColor color;
};

// Channels move toward white by a×0.5, 0.4 and 0.3, and alpha runs from 0.05 up to 0.44 at a =
// 0.65. With s = 10 the radius is 0.35 at a = 0, and 1.39 at a = 0.65.
DotLook dotLook(double a, double s, double r, double g, double b) {
    QColor c = QColor::fromRgbF(float(r + (1 - r) * a * 0.5), float(g + (1 - g) * a * 0.4),
                                float(b + (1 - b) * a * 0.3), float(0.6 * a + 0.05));
    return {s * a * 0.16 + 0.35, c};
}

} // namespace

double DotField::amount(double x, double y, double w, double h, double time) {
    const double o = (y / h) * 3.2 - 0.44 * time;
    const double m = (x / w) * 4 + 0.6 * time;
    const double u = std::sin(1.7 * m + std::sin(1.3 * o));
    const double v = std::sin(2.1 * o - 0.6 * m);
    // The weights 0.3 + 0.5 + 0.2 keep the sum within −1 to 1. That is mapped to 0 to 1, and the
    // power 2.6 leaves most of the field dim.
    const double k = std::pow((0.3 * v + 0.5 * u + 0.2 * std::sin(0.9 * (m + o))) * 0.5 + 0.5, 2.6);
    return std::min(1.2 * k, 1.0) * 0.65;
}

// For example, 1100×660 gives 12, while 200×200 gives 3.6 and so is raised to 6.
double DotField::spacing(double w, double h) { return std::max(std::min(w, h) / 55, 6.0); }

void DotField::prepare(double s, const QColor &tint, double dpr) {
    // The sprites are reused while spacing, tint and pixel ratio are unchanged.
    if (s == m_spacing && tint == m_tint && dpr == m_dpr && !m_sprites.isEmpty())
        return;
    m_spacing = s;
    m_tint = tint;
    m_dpr = dpr;
    // The tint moves 55% toward white, so black becomes a 0.55 grey.
    const QColor base = QColor::fromRgbF(float(tint.redF() + (1 - tint.redF()) * 0.55),
                                         float(tint.greenF() + (1 - tint.greenF()) * 0.55),
                                         float(tint.blueF() + (1 - tint.blueF()) * 0.55));
    // The largest radius is the one at a = 0.65. One pixel is added for antialiasing, so s = 12
    // gives 1.598 and m_half is 3.
    const double largest = s * 0.65 * 0.16 + 0.35;
    m_half = std::ceil(largest + 1);
    // The side is in device pixels: m_half 3 at ratio 2 gives 12.
    const int side = int(std::ceil(2 * m_half * dpr));
    m_sprites.clear();
    for (int i = 0; i < levels; ++i) {
        // Level i stands for a = 0.65·i/63, spread evenly from 0 to 0.65.
        const double a = 0.65 * i / (levels - 1);
        const DotLook look = dotLook(a, s, base.redF(), base.greenF(), base.blueF());
        QImage sprite(side, side, QImage::Format_ARGB32_Premultiplied);
        sprite.setDevicePixelRatio(dpr);
        sprite.fill(Qt::transparent);
        QPainter p(&sprite);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(look.color);
        p.drawEllipse(QPointF(m_half, m_half), look.radius, look.radius);
        p.end();
        m_sprites.append(sprite);
    }
}

void DotField::draw(QPainter &painter, const QRectF &bounds, double time, const QColor &tint) {
    const double w = bounds.width();
    const double h = bounds.height();
    if (w <= 10 || h <= 10)
        return;
    painter.save();
    painter.setClipRect(bounds, Qt::IntersectClip);
    // An alpha of 56 out of 255 is about 0.22.
    painter.fillRect(bounds, QColor(0, 0, 0, 56));
    const double s = spacing(w, h);
    // Without a paint device, a pixel ratio of 1 is assumed.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    prepare(s, tint.isValid() ? tint : QColor(Qt::white), dpr);
    for (double y = s / 2; y < h; y += s)
        for (double x = s / 2; x < w; x += s) {
            const double a = amount(x, y, w, h, time);
            // This inverts the level mapping: a = 0.325 gives 31.5, which rounds to 32.
            const int level = std::clamp(int(std::lround(a / 0.65 * (levels - 1))), 0, levels - 1);
            painter.drawImage(QPointF(bounds.left() + x - m_half, bounds.top() + y - m_half),
                              m_sprites[level]);
        }
    painter.restore();
}
