/*
 * Draws fade curves and offers them from a small button. paintCurveGlyph traces a curve into any
 * rectangle, and itemImage reuses it for the menu icons. Each click builds a fresh menu with
 * makeMenu and reports the chosen curve through onPick. Hover is an animated value, set toward 1
 * on enter and 0 on leave and read while painting.
 */
#include "CurveMenu.h"

#include "ui/kit/ActionItem.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

void paintCurveGlyph(QPainter &p, FadeCurve curve, bool rising, const QColor &color,
                     const QRectF &r) {
    QPainterPath path;
    // There are 25 samples, with u running from 0 to 1 left to right. A falling glyph reads the
    // curve backwards, so it mirrors the rising one. A level g of 0 sits on the bottom edge and 1
    // on the top; at u = 0.5 the point lies at half the width.
    for (int i = 0; i <= 24; ++i) {
        const double u = i / 24.0;
        const double g = apply(curve, rising ? u : 1 - u);
        const QPointF point(r.left() + u * r.width(), r.bottom() - g * r.height());
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

CurveMenu::CurveMenu(QWidget *parent)
    : QAbstractButton(parent), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedSize(48, 26);
    connect(this, &QAbstractButton::clicked, this, &CurveMenu::showMenu);
    // Runs once so the tooltip shows the default curve's title from the start.
    setSelection(m_selection);
}

void CurveMenu::setSelection(FadeCurve curve) {
    m_selection = curve;
    setToolTip(title(curve));
    update();
}

void CurveMenu::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    update();
}

QColor CurveMenu::glyphColor() const { return m_active ? Theme::accent() : Theme::textDim(); }

void CurveMenu::setRising(bool rising) {
    m_rising = rising;
    update();
}

QIcon CurveMenu::itemImage(FadeCurve curve, bool rising) {
    // Drawn at twice the size with a ratio of 2, so the icon is 22 × 13 points and sharp on dense
    // screens; the glyph gets 20 × 11, inset by 1.
    QPixmap pixmap(QSize(22, 13) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintCurveGlyph(p, curve, rising, QApplication::palette().color(QPalette::Text),
                    QRectF(1, 1, 20, 11));
    p.end();
    return QIcon(pixmap);
}

std::pair<QMenu *, QAction *> CurveMenu::makeMenu(FadeCurve selection, bool rising,
                                                  std::function<void(FadeCurve)> onPick) {
    auto *menu = new QMenu;
    QAction *placed = nullptr;
    // Each item captures onPick and its own curve by value, so it still works after this call
    // returns. placed stays null if the selection matches no curve.
    for (FadeCurve curve : allFadeCurves) {
        auto *item = new ActionItem(
            title(curve), true, curve == selection,
            [onPick, curve] {
                if (onPick)
                    onPick(curve);
            },
            menu);
        item->setIcon(itemImage(curve, rising));
        item->setIconVisibleInMenu(true);
        if (curve == selection)
            placed = item;
        menu->addAction(item);
    }
    return {menu, placed};
}

void CurveMenu::showMenu() {
    auto [menu, placed] = makeMenu(m_selection, m_rising, onPick);
    // The menu has no parent, so deleting it on close is what frees it. popup puts the placed item
    // at the pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos(), placed);
}

void CurveMenu::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::field());
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    // The hover wash is a second rounded rect whose alpha is scaled by the animated value, so at
    // 0.5 it is half as strong.
    if (m_hover->value() > 0) {
        QColor hover = Theme::hover();
        hover.setAlphaF(hover.alphaF() * m_hover->value());
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    // The 20 × 12 glyph, then a small chevron: 5 points apart, centred.
    const double left = (width() - (20 + 5 + 7.5)) / 2.0;
    // With the 48-point width, left = (48 − 32.5) / 2 = 7.75. The glyph spans 7 to 19 down the
    // 26-point height, and the chevron's centre lands at x = 36.5.
    paintCurveGlyph(p, m_selection, m_rising, glyphColor(),
                    QRectF(left, height() / 2.0 - 6, 20, 12));
    Glyph{QStringLiteral("chevron.down"), 7.5, QFont::Bold}.paint(
        p, QPointF(left + 20 + 5 + 3.75, height() / 2.0), Theme::textDim());
}

void CurveMenu::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }

void CurveMenu::leaveEvent(QEvent *) { m_hover->setTarget(0); }
