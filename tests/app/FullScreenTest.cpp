// The full-screen viewer in a real X window: offscreen has no window manager's full screen, so
// the cases run in a child of this program under Xvfb, which enters and leaves the mode,
// switches tabs on the way and writes a picture of the whole screen.
#include "RealWindow.h"
#include "WindowFixture.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/ViewerScreen.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/viewer/PreviewView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString screenshotPath() { return RealWindow::screensFolder() + u"/window-fullscreen.png"_s; }

} // namespace

TEST(RealWindowFullScreen, EntersAndLeaves) {
    LUMO_REAL_WINDOW_ONLY();
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
    AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    ContentView::setSurface(false);
    MagicState magic;
    {
        MainWindow window(QStringList{u"lumo-k5"_s}, nullptr, &magic);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::qWait(100);
        QScreen *screen = window.screen();
        ASSERT_TRUE(screen);
        const QRect screenRect = screen->geometry();
        const QRect before = window.geometry();
        ASSERT_NE(before, screenRect) << "the window starts smaller than the screen";

        EditorModel *m = window.workspace().active();
        m->toggleViewerOnly();
        ASSERT_TRUE(m->viewerOnly());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == screenRect; }, 5000))
            << "the window covers the whole screen";
        EXPECT_TRUE(window.isFullScreen());
        EXPECT_FALSE(window.toolbar()->isVisible());
        EXPECT_FALSE(window.menuBar()->isVisible());
        CoverView *cover = ViewerScreen::cover();
        ASSERT_TRUE(cover);
        EXPECT_TRUE(cover->isVisible());
        EXPECT_EQ(cover->geometry(), window.rect());
        // What the screen shows: a black rim and corners round the viewer, once the window
        // system has drawn the full-screen window.
        const int w = screenRect.width();
        const int h = screenRect.height();
        QImage shot;
        const auto at = [&](int x, int y) { return shot.pixelColor(x, y).rgb(); };
        (void)QTest::qWaitFor(
            [&] {
                shot = screen->grabWindow(0).toImage();
                return at(0, h / 2) == QColor(Qt::black).rgb() &&
                       at(w - 1, h / 2) == QColor(Qt::black).rgb() &&
                       at(4, 4) == QColor(Qt::black).rgb();
            },
            20000);
        ASSERT_TRUE(shot.save(screenshotPath()));
        EXPECT_EQ(at(0, h / 2), QColor(Qt::black).rgb());
        EXPECT_EQ(at(w - 1, h / 2), QColor(Qt::black).rgb());
        EXPECT_EQ(at(4, 4), QColor(Qt::black).rgb()) << "a rounded corner";
        // The viewer fills the screen inside the rim.
        QWidget *page = window.activeContentView()->findChild<QWidget *>(u"viewerOnly"_s);
        ASSERT_TRUE(page);
        auto *viewer = page->findChild<PreviewView *>();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->geometry(), page->rect()) << "the viewer shows inside";
        // Clicks pass through the cover to the viewer.
        QWidget *under = QApplication::widgetAt(screenRect.center());
        ASSERT_TRUE(under);
        EXPECT_NE(under, cover);
        EXPECT_TRUE(viewer->isAncestorOf(under));

        // Escape leaves; the window comes back as it was.
        QTest::keyClick(window.activeContentView()->viewer(), Qt::Key_Escape);
        EXPECT_FALSE(m->viewerOnly());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == before; }, 20000))
            << "back to the frame it had";
        EXPECT_FALSE(window.isFullScreen());
        EXPECT_TRUE(window.toolbar()->isVisible());
        EXPECT_TRUE(window.menuBar()->isVisible());
        EXPECT_FALSE(cover->isVisible());
    }
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}

// Full screen entered in one tab and left in another, or entered again in a second tab: the
// window always comes back with its bars, and a tab switch takes the mode along.
TEST(RealWindowFullScreen, TabSwitchesAndSecondEntriesStillRestoreTheWindow) {
    LUMO_REAL_WINDOW_ONLY();
    WindowFixture f;
    EditorModel *a = f.ws().active();
    EditorModel *b = f.ws().newTab();
    f.ws().activate(a);
    f.showActive();
    QTest::qWait(100);
    const QRect before = f.window->geometry();
    QWindow *window = f.window->windowHandle();
    // What is still wrong with the window put back as it was, once the window system has had
    // time to settle; empty when nothing is.
    const auto restored = [&] {
        QStringList wrong;
        const auto settled = [&] {
            wrong.clear();
            const auto check = [&](bool ok, const QString &what) {
                if (!ok)
                    wrong.append(what);
            };
            check(f.window->geometry() == before, u"geometry"_s);
            check(!f.window->isFullScreen(), u"full screen"_s);
            check(f.window->menuBar()->isVisible(), u"menu bar"_s);
            check(f.window->toolbar()->isVisible(), u"toolbar"_s);
            check(!ViewerScreen::isOn(), u"mode on"_s);
            bool tabInTheMode = false;
            for (EditorModel *tab : f.ws().tabs())
                tabInTheMode |= tab->viewerOnly();
            check(!tabInTheMode, u"a tab in the mode"_s);
            return wrong.isEmpty();
        };
        // What is still wrong after the wait is the answer, so the wait's own verdict is moot.
        (void)QTest::qWaitFor(settled, 5000);
        return wrong.join(u", "_s).toStdString();
    };
    const auto fullScreen = [&] {
        return QTest::qWaitFor([&] { return f.window->isFullScreen(); }, 5000) &&
               !f.window->menuBar()->isVisible() && !f.window->toolbar()->isVisible();
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(window, k, mods);
        QTest::qWait(20);
    };
    const auto nextTab = [&] {
        key(Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    };
    const auto previousTab = [&] {
        key(Qt::Key_BracketLeft, Qt::ControlModifier | Qt::ShiftModifier);
    };

    // F in A, then the next tab: B shows its viewer full screen, A holds the mode no more.
    key(Qt::Key_F);
    ASSERT_TRUE(a->viewerOnly());
    ASSERT_TRUE(fullScreen());
    nextTab();
    ASSERT_EQ(f.ws().active(), b);
    EXPECT_TRUE(b->viewerOnly());
    EXPECT_FALSE(a->viewerOnly());
    EXPECT_EQ(f.window->activeContentView()->page(), ContentView::Page::viewerOnly);
    EXPECT_TRUE(fullScreen());
    // Escape there brings the window back; back in A, Escape leaves it so.
    key(Qt::Key_Escape);
    EXPECT_EQ(restored(), "");
    previousTab();
    ASSERT_EQ(f.ws().active(), a);
    key(Qt::Key_Escape);
    EXPECT_EQ(restored(), "");

    // Entering again while on keeps what the first entry saved.
    key(Qt::Key_F);
    ASSERT_TRUE(fullScreen());
    f.window->enterViewerScreen();
    nextTab();
    f.window->enterViewerScreen();
    ASSERT_TRUE(ViewerScreen::saved());
    EXPECT_EQ(ViewerScreen::saved()->geometry, before);
    EXPECT_TRUE(ViewerScreen::saved()->menuBarVisible);
    key(Qt::Key_Escape);
    EXPECT_EQ(restored(), "");

    // A tab closed while it shows the mode hands it to the tab that comes to the front.
    key(Qt::Key_F);
    ASSERT_TRUE(b->viewerOnly());
    f.ws().close(b);
    ASSERT_EQ(f.ws().active(), a);
    EXPECT_TRUE(a->viewerOnly());
    key(Qt::Key_Escape);
    EXPECT_EQ(restored(), "");
}

TEST(FullScreenViewer, InARealWindow) {
    QFile::remove(screenshotPath());
    RealWindow::runCases(u"RealWindowFullScreen.*"_s, 2);
    EXPECT_TRUE(QFileInfo::exists(screenshotPath()));
}
