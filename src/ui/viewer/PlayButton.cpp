/*
 * Paints and hit-tests the round transport button, whose hover animation drives both its size and
 * its disc colour. Entering and leaving only set the target of one motion value, 1 or 0; each
 * paint reads its current value, so growth and colour follow the animation as it runs. setPlaying
 * swaps the glyph and the accessible name, and repaints only on a real change.
 */
#include "ui/viewer/PlayButton.h"

#include "ui/kit/Glyph.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QPainter>

PlayButton::PlayButton(QWidget *parent)
    : QAbstractButton(parent), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedSize(56, 56);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Play / Pause (Space)"));
    setAccessibleName(QStringLiteral("Play"));
}

void PlayButton::setPlaying(bool playing) {
    if (playing == m_playing)
        return;
    m_playing = playing;
    setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    update();
}

QString PlayButton::symbol() const {
    return m_playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

// Only presses within 28 points of the centre count, so the corners of the 56-point square miss; a
// press at (2, 2) lies about 36.8 points out.
bool PlayButton::hitButton(const QPoint &pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 28.0 * 28.0;
}

void PlayButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // At full hover this is 1.05; the scale is applied about the centre, so the disc grows in
    // place rather than toward the top-left corner.
    const double grow = 1 + 0.05 * m_hover->value();
    p.translate(centre);
    p.scale(grow, grow);
    p.translate(-centre);

    p.setPen(Qt::NoPen);
    p.setBrush(Theme::transport());
    p.drawEllipse(centre, 28, 28);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::ink(0.05), 1));
    p.drawEllipse(centre, 27.5, 27.5);

    // The disc turns from text to ink with the hover value.
    const QColor from = Theme::text();
    const QColor to = Theme::ink();
    const double t = m_hover->value();
    // Each channel is blended linearly, so at t = 0.5 it lies halfway between text and ink.
    const QColor disc = QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                                         float(from.greenF() + (to.greenF() - from.greenF()) * t),
                                         float(from.blueF() + (to.blueF() - from.blueF()) * t));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(centre, 23, 23);
    // The triangle sits 1.5 points right so it looks centred.
    const QPointF glyphCentre = centre + QPointF(m_playing ? 0 : 1.5, 0);
    Glyph{symbol(), 17, QFont::Bold}.paint(p, glyphCentre, Theme::onText());
}

void PlayButton::enterEvent(QEnterEvent *) {
    m_hovering = true;
    m_hover->setTarget(1);
}

void PlayButton::leaveEvent(QEvent *) {
    m_hovering = false;
    m_hover->setTarget(0);
}
