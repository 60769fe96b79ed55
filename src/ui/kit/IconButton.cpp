/*
 * Paints the toolbar icon button from three inputs: the active flag, a hover value animated by a
 * MotionValue, and the enabled state. Pointer enter and leave set the hover target to 1 or 0. Each
 * paint reads the hover value where it currently stands and blends both the plate and the icon
 * colour by it. Disabling the button while it is hovered also drops the target to 0.
 */
#include "ui/kit/IconButton.h"

#include "ui/kit/Glyph.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Blends all four channels linearly: t 0 gives from, t 1 gives to, and 0.5 gives the midpoint.
QColor mix(const QColor &from, const QColor &to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

} // namespace

IconButton::IconButton(const QString &symbol, bool active, double size, const QString &help,
                       double nudge, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_active(active), m_size(size), m_help(help),
      m_nudge(nudge), m_hover(new MotionValue(MotionCue::hover, this)) {
    // Rounded up, so a size of 22.5 gets a 23-pixel square that holds the 22.5 plate.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    // Takes no focus, so clicking it leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setHelp(help);
    setAccessibleDescription({});
}

void IconButton::setSymbol(const QString &symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void IconButton::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void IconButton::setHelp(const QString &help) {
    m_help = help;
    setToolTip(help);
    setAccessibleName(accessibleLabel(help));
}

QSize IconButton::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

QString IconButton::accessibleLabel(const QString &help) {
    // Cuts at the first " (" only; anything after it, including further brackets, is dropped.
    const qsizetype cut = help.indexOf(QStringLiteral(" ("));
    return cut < 0 ? help : help.left(cut);
}

void IconButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.35);
    const QRectF square(0, 0, m_size, m_size);
    const double hover = m_hover->value();
    QColor fill;
    // The active plate takes precedence over hover; an inactive button with hover 0 gets no plate,
    // because fill stays invalid.
    if (m_active)
        fill = Theme::ink(0.1);
    else if (hover > 0)
        fill = Theme::ink(Theme::palette().hoverAlpha * hover);
    if (fill.isValid()) {
        QPainterPath plate;
        plate.addRoundedRect(square, 7, 7);
        p.fillPath(plate, fill);
    }
    // With hover at 0.5, the icon colour lies halfway between textDim and text.
    const QColor color = m_active ? Theme::text() : mix(Theme::textDim(), Theme::text(), hover);
    // The glyph size is 0.46 of the side (a side of 28 gives 12.88), centred and moved down by the
    // nudge, or up when the nudge is negative.
    Glyph{m_symbol, 0.46 * m_size, QFont::Medium}.paint(p, square.center() + QPointF(0, m_nudge),
                                                        color);
}

void IconButton::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    m_hover->setTarget(1);
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent *event) {
    m_hovering = false;
    m_hover->setTarget(0);
    QAbstractButton::leaveEvent(event);
}

void IconButton::changeEvent(QEvent *event) {
    // Disabling the button while the pointer is over it starts the fade out here, instead of
    // waiting for leaveEvent.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && m_hovering) {
        m_hovering = false;
        m_hover->setTarget(0);
    }
    QAbstractButton::changeEvent(event);
}
