// The controls edited by dragging inside a picture: the colour wheel with its level line and
// title read-out, and the levels strip with its histogram and black, white and midtone handles.
// Each reports values while a drag moves and onEnd once when it ends (a double-click resets and
// ends at once), so the owner makes one undo step of a gesture. Main thread only.
#pragma once

#include "editor/inspector/graphs/PictureControls.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class MotionValue;

class LevelLine : public QWidget {
    Q_OBJECT

  public:
    explicit LevelLine(QWidget *parent = nullptr);
    void setLevel(double level);
    void setTitle(const QString &title);
    bool isDragging() const { return m_dragging; }

    std::function<void(double)> onChange;
    std::function<void()> onEnd;
    std::function<void(bool)> onDragging;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void setDragging(bool dragging);

    double m_level = 0;
    bool m_dragging = false;
    bool m_hovering = false;
};

class ColorWheel : public QWidget {
    Q_OBJECT

  public:
    explicit ColorWheel(const QString &title, QWidget *parent = nullptr);
    void setPoint(WheelPoint point);
    void setLevel(double level);
    WheelPoint point() const { return m_point; }
    LevelLine *levelLine() const { return m_line; }
    QWidget *wheel() const { return m_wheel; }
    QString readout() const;

    std::function<void(WheelPoint)> onChange;
    std::function<void(double)> onLevel;
    std::function<void()> onEnd;

  private:
    friend class WheelFace;
    void refreshTitle();

    QString m_title;
    WheelPoint m_point;
    double m_level = 0;
    QWidget *m_wheel;
    LevelLine *m_line;
    QLabel *m_titleLabel;
    QLabel *m_readout;
};

class LevelsHistogram : public QWidget {
    Q_OBJECT

  public:
    explicit LevelsHistogram(QWidget *parent = nullptr);
    void setValues(double black, double white, double mid);
    // The frame whose bins are drawn, as stored in `Histograms::shared()`; redrawn when they
    // arrive.
    void setFrameKey(const QString &key);
    QString frameKey() const { return m_key; }

    std::function<void(std::optional<double> black, std::optional<double> white)> onChange;
    std::function<void(double)> onMid;
    std::function<void()> onEnd;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void dragAt(double x);

    double m_black = 0;
    double m_white = 255;
    double m_mid = 127.5;
    QString m_key;
    std::optional<PictureControls::LevelsHandle> m_grabbed;
    bool m_missed = false;
};
