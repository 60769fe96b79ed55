// The 76-point strip under the viewer's picture: the live time and the timeline's length on
// the left, the five transport controls centred whatever the sides hold, and on the right the
// loop switch, the output level meters, the viewer zoom menu and the full-screen switch. Every
// control acts on the tab's model except the zoom menu, which reports the chosen zoom to the
// viewer. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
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

// Where the bar's items go along it. A narrow bar drops its least important items (the zoom
// menu, the meters, the length, the edit jumps, the loop switch, the frame steps, at last the
// full-screen switch and the time) until the centred controls clear both sides; a side's item
// goes only when that side is short of room. The play button always stays.
struct TransportLayout {
    enum Item {
        time,
        duration,
        previousEdit,
        backFrame,
        play,
        forwardFrame,
        nextEdit,
        loop,
        meters,
        zoom,
        fullScreen,
        itemCount
    };
    using Widths = std::array<int, itemCount>;
    static constexpr int padding = 16;
    static constexpr int sideSpacing = 10;
    static constexpr int controlSpacing = 4;
    static constexpr int playMargin = 10; // more room either side of the play button
    static constexpr int clearance = 12;  // the least room between the controls and a side

    // Left edge of each item shown; nothing for an item dropped.
    std::array<std::optional<int>, itemCount> x;
    bool shows(Item item) const { return x[item].has_value(); }

    static TransportLayout arrange(int width, const Widths &widths);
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
