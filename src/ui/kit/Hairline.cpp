/*
 * A one-pixel separator widget that stretches along its axis; its colour is taken from the current
 * theme at each paint. Static helpers give the same colours to other painters.
 */
#include "ui/kit/Hairline.h"

#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"

#include <QPainter>

Hairline::Hairline(bool vertical, bool solid, QWidget *parent)
    : QWidget(parent), m_vertical(vertical), m_solid(solid) {
    if (vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Passes mouse events to whatever lies beneath, so the line never takes a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor Hairline::solidColor() {
    if (Theme::current() == AppTheme::dark)
        return Theme::hex(0x1F1F1F);
    const Palette &p = Theme::palette();
    // With a strokeAlpha of 0.1, t is 0.072, so each channel of panel moves 7.2% of the way
    // towards ink.
    const double t = 0.72 * p.strokeAlpha;
    const QColor panel = Theme::hex(p.panel);
    const QColor ink = Theme::hex(p.ink);
    // Blends opaque channels, so the result carries no alpha and looks the same whatever lies
    // behind it.
    return QColor::fromRgbF(float(panel.redF() + (ink.redF() - panel.redF()) * t),
                            float(panel.greenF() + (ink.greenF() - panel.greenF()) * t),
                            float(panel.blueF() + (ink.blueF() - panel.blueF()) * t));
}

QColor Hairline::color(bool solid) { return solid ? solidColor() : Theme::stroke(); }

void Hairline::paintTopEdge(QPainter &painter, const QRect &rect) {
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), Theme::ink(0.045));
}

void Hairline::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Looks the colour up on every paint, so a theme switch shows at the next repaint.
    RasterBands::fillRect(p, rect(), color(m_solid));
}
