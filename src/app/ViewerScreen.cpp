#include "app/ViewerScreen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>

namespace {

std::optional<ViewerScreen::Saved> savedState;
QPointer<CoverView> coverView;

// Keeps the cover over the whole window as it changes size.
class CoverFollower : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize && coverView && coverView->parentWidget() == watched) {
            coverView->setGeometry(coverView->parentWidget()->rect());
            coverView->raise();
        }
        return false;
    }
};

} // namespace

CoverView::CoverView(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("viewerCover"));
}

QPainterPath CoverView::coverPath(const QRectF &bounds) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(bounds);
    path.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
    return path;
}

void CoverView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(coverPath(QRectF(rect())), Qt::black);
}

void ViewerScreen::enter(QMainWindow &window, QWidget *toolbar) {
    QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Entered again while on (another tab's viewer): the window as it was before the first
    // entry is what leaving brings back.
    if (!savedState) {
        Saved s;
        s.geometry = window.geometry();
        s.states = window.windowState();
        s.toolbarVisible = !toolbar || toolbar->isVisibleTo(&window);
        s.menuBarVisible = window.menuBar()->isVisibleTo(&window);
        savedState = s;
    }
    if (toolbar)
        toolbar->hide();
    window.menuBar()->hide();
    if (!window.isFullScreen()) {
        // The whole screen also where no window manager carries out the full-screen state; set
        // first, since a new geometry drops the state.
        window.setGeometry(screen->geometry());
        window.setWindowState(window.windowState() | Qt::WindowFullScreen);
    }
    if (!coverView) {
        coverView = new CoverView(&window);
        window.installEventFilter(new CoverFollower(coverView));
    }
    coverView->setGeometry(window.rect());
    coverView->show();
    coverView->raise();
}

void ViewerScreen::leave(QMainWindow &window, QWidget *toolbar) {
    if (coverView)
        coverView->hide();
    if (!savedState) {
        // Not on: whatever hid the bars, they come back.
        if (toolbar)
            toolbar->show();
        window.menuBar()->show();
        return;
    }
    const Saved s = *savedState;
    savedState.reset();
    window.setWindowState(s.states);
    if (!(s.states & (Qt::WindowFullScreen | Qt::WindowMaximized)))
        window.setGeometry(s.geometry);
    if (toolbar)
        toolbar->setVisible(s.toolbarVisible);
    window.menuBar()->setVisible(s.menuBarVisible);
}

bool ViewerScreen::isOn() { return savedState.has_value(); }

const std::optional<ViewerScreen::Saved> &ViewerScreen::saved() { return savedState; }

CoverView *ViewerScreen::cover() { return coverView; }
