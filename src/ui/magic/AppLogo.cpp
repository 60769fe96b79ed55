/*
 * Draws an agent's badge: a rounded square filled by kind, holding six white strokes through the
 * centre for Claude or a dashed black ring otherwise. The static paint draws the same badge into
 * any caller's box, and the widget only paints it at its fixed size.
 */
#include "AppLogo.h"

#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

AppLogo::AppLogo(AgentKind kind, double size, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_size(size) {
    // A fixed size keeps the badge from being stretched by a layout.
    setFixedSize(sizeHint());
}

QSize AppLogo::sizeHint() const {
    // Rounding up gives a fractional size room, e.g. 22.5 becomes a 23-pixel square.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

QColor AppLogo::fill(AgentKind kind) {
    return Theme::hex(kind == AgentKind::claude ? 0xD97757 : 0xF2F2F0);
}

void AppLogo::paint(QPainter &p, const QRectF &box, AgentKind kind) {
    // Saved and restored so the caller's pen, brush and hints are untouched.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double size = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(fill(kind));
    // Only the width is read, so the box is taken to be square.
    p.drawRoundedRect(box, size * 0.24, size * 0.24);
    const QPointF c = box.center();
    // The mark spans half the badge, as a bold glyph of that size would.
    const double r = size * 0.22;
    if (kind == AgentKind::claude) {
        // The 1-pixel floor keeps strokes visible on small badges: size 10 gives 0.85, so 1 is
        // used.
        p.setPen(QPen(Qt::white, std::max(1.0, size * 0.085), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 6; ++i) {
            // Angles run from 90° in 30° steps, and each line reaches both ways from the centre,
            // so six lines give twelve spokes.
            const double a = i * M_PI / 6 + M_PI / 2;
            const QPointF d(std::cos(a) * r, std::sin(a) * r);
            p.drawLine(c - d, c + d);
        }
    } else {
        QPen pen(Qt::black, std::max(1.0, size * 0.075), Qt::CustomDashLine, Qt::FlatCap);
        pen.setDashPattern({1.6, 1.2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r, r);
    }
    p.restore();
}

void AppLogo::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paint(p, QRectF(0, 0, m_size, m_size), m_kind);
}
