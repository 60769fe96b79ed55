// The transport's round play/pause button: a 46-point disc in a 56-point well, grown by 5 %
// under the pointer. Main thread only.
#pragma once

#include <QAbstractButton>

class MotionValue;

class PlayButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit PlayButton(QWidget *parent = nullptr);

    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing);
    bool isHovering() const { return m_hovering; }
    QString symbol() const;

    QSize sizeHint() const override { return {56, 56}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

  private:
    bool m_playing = false;
    bool m_hovering = false;
    MotionValue *m_hover;
};
