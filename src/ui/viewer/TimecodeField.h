// The transport bar's time: a label of a time in the user's time style that a click turns into
// a text entry. Return or leaving the entry jumps to the typed time when it reads as one;
// Escape, or text that reads as no time, leaves the time alone. `LiveTimecodeField` follows a
// tab's frame clock, so only this small view changes while the playhead moves. Main thread only.
#pragma once

#include <QWidget>

#include <functional>

class Clock;
class MotionValue;
class QLineEdit;

class TimecodeField : public QWidget {
    Q_OBJECT
  public:
    TimecodeField(double time, double fps, std::function<void(double)> onJump,
                  QWidget *parent = nullptr);

    double time() const { return m_time; }
    void setTime(double time);
    double fps() const { return m_fps; }
    void setFps(double fps);
    bool isEditing() const { return m_editing; }
    bool isHovering() const { return m_hovering; }
    QString shownText() const;
    QLineEdit *entry() const { return m_entry; }

    void beginEditing();
    // Reads the entry and jumps when it gives a time; leaves editing either way.
    void commit();
    void cancel();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refresh();

    double m_time;
    double m_fps;
    std::function<void(double)> m_onJump;
    bool m_editing = false;
    bool m_hovering = false;
    QLineEdit *m_entry;
    MotionValue *m_hover;
};

class LiveTimecodeField : public TimecodeField {
    Q_OBJECT
  public:
    LiveTimecodeField(Clock &clock, double fps, std::function<void(double)> onJump,
                      QWidget *parent = nullptr);
};
