// The full-screen viewer's window work: the main window goes to the window manager's full
// screen without its toolbar and menu bar, with a black rim and rounded corners drawn over it
// by a cover that lets every click through; leaving puts the window back as it was, also when
// the window was already full screen. The state saved is the one main window's. Main thread
// only.
#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QMainWindow;

// Draws black everywhere but a rounded rectangle inset 2 pixels (corner radius 26).
class CoverView : public QWidget {
    Q_OBJECT
  public:
    static constexpr double inset = 2;
    static constexpr double radius = 26;
    explicit CoverView(QWidget *parent);
    static QPainterPath coverPath(const QRectF &bounds);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

class ViewerScreen {
  public:
    struct Saved {
        QRect geometry;
        Qt::WindowStates states;
        bool toolbarVisible = true;
        bool menuBarVisible = true;
    };
    // `toolbar` is the window's top bar (hidden while the mode is on). Entering while on keeps
    // the state saved by the first entry; leaving always brings the bars back.
    static void enter(QMainWindow &window, QWidget *toolbar);
    static void leave(QMainWindow &window, QWidget *toolbar);
    static bool isOn();
    static const std::optional<Saved> &saved();
    static CoverView *cover();
};
