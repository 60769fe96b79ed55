// The General page's theme cards: a miniature of the editor drawn in a palette's colours
// (`ThemePreview`), and the card that shows it with its title and picks its theme on a click.
#pragma once

#include "ui/kit/AppTheme.h"

#include <QAbstractButton>

class QPainter;

namespace ThemePreview {
// Draws the miniature of the editor in `palette` into `box`.
void paint(QPainter &painter, const QRectF &box, const Palette &palette);
} // namespace ThemePreview

class ThemeChoice : public QAbstractButton {
  public:
    static constexpr int previewHeight = 56;

    ThemeChoice(AppTheme theme, QWidget *parent = nullptr);
    AppTheme theme() const { return m_theme; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovering() const { return m_hovering; }
    QSize sizeHint() const override { return {96, previewHeight + 6 + 7 + 16}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    AppTheme m_theme;
    bool m_selected = false;
    bool m_hovering = false;
};
