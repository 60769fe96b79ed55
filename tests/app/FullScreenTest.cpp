// The full-screen viewer in a real X window: offscreen has no window manager's full screen, so
// the check runs again in a child of this program under xvfb-run, which enters and leaves the
// mode and writes a picture of the whole screen.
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

const char *childVariable = "LUMO_FULLSCREEN_CHILD";

QString screenshotPath() {
    const QString dir = QStringLiteral(LUMO_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    return dir + u"/window-fullscreen.png"_s;
}

// The checks themselves, in a window on a real X server.
void enterAndLeaveInARealWindow() {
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
        QTest::qWait(200);

        // What the screen shows: a black rim and corners round the viewer.
        const QImage shot = screen->grabWindow(0).toImage();
        ASSERT_TRUE(shot.save(screenshotPath()));
        const auto at = [&](int x, int y) { return shot.pixelColor(x, y).rgb(); };
        const int w = screenRect.width();
        const int h = screenRect.height();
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.geometry() == before; }, 5000))
            << "back to the frame it had";
        EXPECT_FALSE(window.isFullScreen());
        EXPECT_TRUE(window.toolbar()->isVisible());
        EXPECT_TRUE(window.menuBar()->isVisible());
        EXPECT_FALSE(cover->isVisible());
    }
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}

} // namespace

TEST(FullScreenViewer, EntersAndLeavesInARealWindow) {
    if (qgetenv(childVariable) == "1") {
        enterAndLeaveInARealWindow();
        return;
    }
    const QString xvfbRun = QStandardPaths::findExecutable(u"xvfb-run"_s);
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QFile::remove(screenshotPath());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), u"1"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(xvfbRun, {u"-a"_s, u"-s"_s, u"-screen 0 1600x1000x24"_s,
                          QCoreApplication::applicationFilePath(),
                          u"--gtest_filter=FullScreenViewer.EntersAndLeavesInARealWindow"_s});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(screenshotPath()));
}
