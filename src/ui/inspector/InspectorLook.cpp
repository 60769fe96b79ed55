/*
 * Colour arithmetic and field painting for the inspector's controls; the two painting helpers save
 * and restore the caller's QPainter, so its pen, brush and hints come back unchanged.
 */
#include "ui/inspector/InspectorLook.h"

#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace InspectorLook {

// Per-channel linear blend, alpha included: t 0 gives a, t 1 gives b, and t 0.5 from black to
// white gives mid grey.
QColor mix(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Scales the existing alpha: a colour at alpha 0.5 with 0.4 gives 0.2.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

void fillField(QPainter &p, const QRectF &box, double radius, double hovered) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::field());
    p.drawRoundedRect(box, radius, radius);
    if (hovered > 0) {
        p.setBrush(withAlpha(Theme::hover(), hovered));
        p.drawRoundedRect(box, radius, radius);
    }
    p.restore();
}

void focusRing(QPainter &p, const QRectF &box, double radius, double opacity) {
    if (opacity <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Theme::text(), 0.85 * opacity), 1));
    // Inset by half a point so the 1-point stroke stays inside the box, with the radius reduced to
    // match.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.restore();
}

} // namespace InspectorLook
