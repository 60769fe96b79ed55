// The 76-point strip under the viewer's picture: the live time and the timeline's length on
// the left, the five transport controls centred whatever the sides hold, and on the right the
// loop switch, the output level meters, the viewer zoom menu and the full-screen switch. Every
// control acts on the tab's model except the zoom menu, which reports the chosen zoom to the
// viewer. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class EditorModel;
class IconButton;
class LevelMeter;
class LiveTimecodeField;
class PlayButton;
class QLabel;
class QMenu;

// The zoom menu's face: the current choice and a chevron on a rounded field.
class ZoomMenuButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ZoomMenuButton(QWidget *parent = nullptr);
    void setZoom(std::optional<double> zoom);
    QMenu *menu() const { return m_menu; }
    QSize sizeHint() const override;

  signals:
    void chosen(std::optional<double> zoom);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QMenu *m_menu;
};

class TransportBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int barHeight = 76;

    explicit TransportBar(EditorModel &model, QWidget *parent = nullptr);

    std::optional<double> zoom() const { return m_zoom; }
    void setZoom(std::optional<double> zoom);

    LiveTimecodeField *timeField() const { return m_time; }
    QLabel *durationLabel() const { return m_duration; }
    IconButton *previousEdit() const { return m_previous; }
    IconButton *backFrame() const { return m_back; }
    PlayButton *playButton() const { return m_play; }
    IconButton *forwardFrame() const { return m_forward; }
    IconButton *nextEdit() const { return m_next; }
    IconButton *loopButton() const { return m_loop; }
    IconButton *fullScreenButton() const { return m_fullScreen; }
    ZoomMenuButton *zoomButton() const { return m_zoomButton; }
    LevelMeter *leftMeter() const { return m_left; }
    LevelMeter *rightMeter() const { return m_right; }

  signals:
    void zoomChosen(std::optional<double> zoom);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refresh();
    void place();

    EditorModel &m_model;
    std::optional<double> m_zoom;
    LiveTimecodeField *m_time;
    QLabel *m_duration;
    IconButton *m_previous;
    IconButton *m_back;
    PlayButton *m_play;
    IconButton *m_forward;
    IconButton *m_next;
    IconButton *m_loop;
    QWidget *m_meters;
    LevelMeter *m_left;
    LevelMeter *m_right;
    ZoomMenuButton *m_zoomButton;
    IconButton *m_fullScreen;
};
