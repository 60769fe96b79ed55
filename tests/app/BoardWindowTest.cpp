// The shot board in the main window: a fresh configuration opens on it, the surface switch
// moves between it and the editor (the board starts afresh each time it comes back), and keys
// typed into its shot form stay in the form, in a real X window.
#include "RealWindow.h"
#include "WindowFixture.h"

#include "app/SurfacePicker.h"
#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardSheets.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/board/K5ShotForm.h"

#include <QDialog>
#include <QLineEdit>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

TEST(BoardWindow, AFreshConfigurationOpensOnTheBoard) {
    WindowFixture f(WindowFixture::Surface::none);
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    ContentView *view = f.window->activeContentView();
    EXPECT_TRUE(ContentView::surfaceIsBoard());
    EXPECT_FALSE(view->showsEditor());
    ASSERT_TRUE(view->shotBoard());
    EXPECT_TRUE(view->shotBoard()->isVisible());
    EXPECT_EQ(view->surfacePicker()->current(), 0);
}

TEST(BoardWindow, ThePickerSwitchesSurfacesAndTheBoardStartsAfresh) {
    WindowFixture f(WindowFixture::Surface::board);
    f.showActive();
    ContentView *view = f.window->activeContentView();
    QPointer<K5ShotBoard> first = view->shotBoard();
    ASSERT_TRUE(first);
    first->board().setNotification(u"留在板上的通知"_s);
    SurfacePicker *picker = view->surfacePicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center().toPoint());
    EXPECT_FALSE(ContentView::surfaceIsBoard());
    EXPECT_TRUE(view->showsEditor());
    EXPECT_FALSE(view->shotBoard());
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center().toPoint());
    ASSERT_TRUE(view->shotBoard());
    EXPECT_TRUE(view->shotBoard()->isVisible());
    EXPECT_FALSE(view->shotBoard()->board().notification()) << "view state starts afresh";
}

TEST(RealWindowBoard, KeysTypedInTheFormStayThere) {
    LUMO_REAL_WINDOW_ONLY();
    WindowFixture f(WindowFixture::Surface::none);
    const QString path = f.project(u"雨夜"_s, 2);
    f.ws().open(path);
    QTest::qWait(50);
    f.showActive();
    EditorModel *m = f.ws().active();
    ASSERT_TRUE(m->fileURL());
    ContentView *view = f.window->activeContentView();
    ASSERT_TRUE(view->shotBoard());
    // A plain key on the board reaches no editor command.
    QTest::keyClick(f.window->windowHandle(), 'm');
    EXPECT_FALSE(m->project().markers && !m->project().markers->isEmpty());

    QTest::mouseClick(view->shotBoard()->newShotButton(), Qt::LeftButton, {}, QPoint(12, 10));
    QDialog *sheet = view->shotBoard()->sheets().dialog();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *form = sheet->findChild<K5ShotForm *>();
    ASSERT_TRUE(form);
    form->titleField()->setFocus();
    QTest::qWait(20);
    for (char key : {'m', 'i', 'b', ' ', 'o', 'k'})
        QTest::keyClick(sheet->windowHandle(), key);
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Delete);
    EXPECT_EQ(form->titleField()->text(), u"mib ok"_s);
    EXPECT_FALSE(m->project().markers && !m->project().markers->isEmpty());
    EXPECT_EQ(m->project().clips.size(), 2) << "no editor command ran";
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->shotBoard()->board().sheet(); }));
    ASSERT_TRUE(m->project().k5Shots);
    EXPECT_EQ(m->project().k5Shots->front().title, u"mib ok"_s);
}

TEST(BoardWindow, RealWindowCases) { RealWindow::runCases(u"RealWindowBoard.*"_s, 1); }
