// The one-pixel separator: `stroke` (ink at the palette's stroke opacity), or, when solid, the
// opaque colour that stroke makes over `panel`. Also the faint top edge of bars.
#pragma once

#include <QWidget>

class Hairline : public QWidget {
    Q_OBJECT

  public:
    explicit Hairline(bool vertical, bool solid = false, QWidget *parent = nullptr);

    bool isVertical() const { return m_vertical; }
    bool isSolid() const { return m_solid; }

    // 0x1F1F1F in the dark theme; otherwise `panel` moved towards `ink` by 0.72 × strokeAlpha.
    static QColor solidColor();
    static QColor color(bool solid);
    // A line of ink at 0.045 along the top edge of `rect` (the timeline panel's bars).
    static void paintTopEdge(QPainter &painter, const QRect &rect);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    bool m_vertical;
    bool m_solid;
};
