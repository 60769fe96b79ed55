/*
 * Two overlay widgets, the playhead and the skim line, each drawn centred on its own width and as
 * tall as the widget, so where the widget sits decides where the line appears. Both are set up by
 * makeOverlay: mouse events pass through to what lies below, no background is painted, the widget
 * never takes focus, and only the painted shape covers anything.
 */
#include "ui/timeline/TimelineOverlays.h"

#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void makeOverlay(QWidget *w) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->setAttribute(Qt::WA_NoSystemBackground);
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setFocusPolicy(Qt::NoFocus);
}

} // namespace

PlayheadView::PlayheadView(QWidget *parent) : QWidget(parent) { makeOverlay(this); }

void PlayheadView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Every x is taken from the centre m, so the shape stays centred whatever width the widget is
    // given.
    const double m = width() / 2.0;
    const double h = height();
    // An 11-point head with rounded top corners from y 5 to 13, a taper to 19, then a 1-point
    // line to the bottom.
    QPainterPath path;
    path.moveTo(m - 5.5, 8);
    path.arcTo(QRectF(m - 5.5, 5, 6, 6), 180, -90);
    path.lineTo(m + 2.5, 5);
    path.arcTo(QRectF(m - 0.5, 5, 6, 6), 90, -90);
    path.lineTo(m + 5.5, 13);
    path.lineTo(m + 0.5, 19);
    path.lineTo(m + 0.5, h);
    path.lineTo(m - 0.5, h);
    path.lineTo(m - 0.5, 19);
    path.lineTo(m - 5.5, 13);
    path.closeSubpath();
    p.fillPath(path, Theme::accent());
}

SkimLineView::SkimLineView(QWidget *parent) : QWidget(parent) { makeOverlay(this); }

void SkimLineView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const double m = width() / 2.0;
    const QColor c = Theme::ink(0.55);
    // The 1-point line starts at y 26, the value of TimelineLayout::rulerHeight. The 6-point
    // square from y 20 to 26 sits on the ruler's lower edge.
    p.fillRect(QRectF(m - 0.5, 26, 1, height() - 26), c);
    p.fillRect(QRectF(m - 3, 20, 6, 6), c);
}
