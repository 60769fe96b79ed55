// The draggable divider between two panes: a clear strip 9 pixels across with a one-pixel line
// in the middle (stroke, or ink at 0.45 while dragged). It only reports where the pointer is,
// in window coordinates along the drag axis; the owner turns that into a pane size with its
// own limits. While locked (a Magic run shows a stage) it takes no hover and no drag.
#pragma once

#include <QWidget>

class Splitter : public QWidget {
    Q_OBJECT

  public:
    static constexpr int thickness = 9;

    // Vertical: a divider between left and right panes, dragged along x.
    explicit Splitter(bool vertical, QWidget *parent = nullptr);

    bool isVertical() const { return m_vertical; }
    bool isHovering() const { return m_hovering; }
    bool isDragging() const { return m_dragging; }
    bool isLocked() const { return m_locked; }
    // Locking while hovered or dragged drops both and the resize cursor at once.
    void setLocked(bool locked);

  signals:
    // The pointer's x (vertical) or y (horizontal) in the window.
    void dragged(double position);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void setHovering(bool hovering);
    QPointF windowPosition(const QMouseEvent *event) const;

    bool m_vertical;
    bool m_hovering = false;
    bool m_dragging = false;
    bool m_pressed = false;
    bool m_locked = false;
    QPointF m_pressAt;
};
