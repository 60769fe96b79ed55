/*
 * Draws the drop-to-import cue over the panel without taking any pointer input.
 */
#include "ui/library/LibraryDropOverlay.h"

#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"

#include <QPainter>

using namespace Qt::Literals::StringLiterals;

LibraryDropOverlay::LibraryDropOverlay(QWidget *parent) : QWidget(parent) {
    // Mouse events pass through to the panel beneath, so the drag keeps reaching it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LibraryDropOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF r = rect();
    QLinearGradient g(0, r.bottom() - 150, 0, r.bottom());
    g.setColorAt(0, QColor(0, 0, 0, 0));
    g.setColorAt(0.55, QColor(0, 0, 0, int(0.70 * 255)));
    g.setColorAt(1, QColor(0, 0, 0, int(0.92 * 255)));
    // The fade covers only the bottom 150 px and stays clear above it.
    p.fillRect(QRectF(0, r.bottom() - 150, r.width(), 150), g);
    const QColor light = Theme::hex(0xF2F2F0);
    p.setFont(Theme::font(12, QFont::DemiBold));
    const QString text = u"Add to Media"_s;
    const double tw = p.fontMetrics().horizontalAdvance(text);
    // Centres the icon (11 px), a 6 px gap and the label as one group.
    const double x = (r.width() - (11 + 6 + tw)) / 2;
    const double y = r.bottom() - 22 - 14;
    IconSet::paint(p, QRectF(x, y + 1.5, 11, 11), u"arrow.down.to.line"_s, light);
    p.setPen(light);
    p.drawText(QRectF(x + 17, y, tw + 2, 14), Qt::AlignLeft | Qt::AlignVCenter, text);
    QColor accent = Theme::accent();
    accent.setAlphaF(0.9);
    p.setPen(QPen(accent, 2));
    // Moving the 2 px pen in by 1 px keeps the whole frame inside the widget.
    p.drawRect(r.adjusted(1, 1, -1, -1));
}
