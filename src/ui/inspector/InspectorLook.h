// Small drawing helpers the inspector's controls share: colour blends for hover fades and the
// rounded field fill. Main thread only.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace InspectorLook {

QColor mix(const QColor &a, const QColor &b, double t);
QColor withAlpha(QColor c, double alpha);
// A field's rounded rectangle: `field`, blended toward `hover` by `hovered` (0…1).
void fillField(QPainter &p, const QRectF &box, double radius, double hovered = 0);
// The 1-point focus ring drawn inside a field while it has the keyboard focus.
void focusRing(QPainter &p, const QRectF &box, double radius, double opacity);

} // namespace InspectorLook
