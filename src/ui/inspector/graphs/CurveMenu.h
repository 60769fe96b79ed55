// The fade curve field: a 48 × 26 button showing the curve's glyph that pops up a menu of the
// four curves (each with its glyph), the current one checked and placed under the pointer.
// Choosing an item calls onPick, also with the curve already chosen. Main thread only.
#pragma once

#include "model/Clip.h"

#include <QAbstractButton>

#include <functional>
#include <utility>

class QAction;
class QMenu;
class MotionValue;

// The glyph of a fade curve, rising or falling, in a rectangle.
void paintCurveGlyph(QPainter &p, FadeCurve curve, bool rising, const QColor &color,
                     const QRectF &rect);

class CurveMenu : public QAbstractButton {
    Q_OBJECT

  public:
    explicit CurveMenu(QWidget *parent = nullptr);
    void setSelection(FadeCurve curve);
    void setRising(bool rising);
    // The fade has a length: its glyph is drawn in the accent colour, else dimmed.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QColor glyphColor() const;
    FadeCurve selection() const { return m_selection; }

    std::function<void(FadeCurve)> onPick;

    // The menu and its item to place under the pointer; the caller owns the menu.
    static std::pair<QMenu *, QAction *> makeMenu(FadeCurve selection, bool rising,
                                                  std::function<void(FadeCurve)> onPick);
    // The 22 × 13 picture of an item.
    static QIcon itemImage(FadeCurve curve, bool rising);
    QSize sizeHint() const override { return {48, 26}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void showMenu();

    FadeCurve m_selection = FadeCurve::linear;
    bool m_rising = true;
    bool m_active = false;
    MotionValue *m_hover;
};
