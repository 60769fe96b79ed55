// The shot board in the main window: a fresh configuration opens on it, the surface switch
// moves between it and the editor (the board starts afresh each time it comes back), keys
// typed into its shot form stay in the form, and a newcomer's round in a 1920 x 1080 window
// (long titles and prompts, the new-shot sheet twice, the director and the reference review
// at the board's sheet sizes), in a real X window.
#include "RealWindow.h"
#include "WindowFixture.h"

#include "app/SurfacePicker.h"
#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardSheets.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/board/K5ShotForm.h"
#include "ui/board/K5ShotList.h"
#include "ui/k5/K5DirectorPane.h"
#include "ui/k5/K5ReferenceReviewSheet.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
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

namespace {

// The board and its sheets as pictures of the real window, for a reviewer.
void boardWindowPicture(QWidget *widget, const QString &name) {
    ASSERT_TRUE(widget->grab().save(RealWindow::screensFolder() + u'/' + name));
}

// Waits until the board's sheet host shows a dialog, and returns it.
QDialog *boardWindowSheet(K5ShotBoard *board) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return board->sheets().dialog() != nullptr; }, 10000));
    QDialog *sheet = board->sheets().dialog();
    if (sheet)
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::qWait(50);
    return sheet;
}

// Escape closes the open sheet; waits until the board has no sheet.
void boardWindowEscape(K5ShotBoard *board, QDialog *sheet) {
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !board->board().sheet(); }, 10000));
    QTest::qWait(50);
}

} // namespace

TEST(RealWindowBoard1920, ANewcomerMeetsTheBoardAndItsSheets) {
    LUMO_REAL_WINDOW_ONLY();
    WindowFixture f(WindowFixture::Surface::none);
    SavedDocument doc;
    const QList<std::pair<QString, QString>> texts{
        {u"第一镜的标题很长很长，会折成好几行显示在镜头列表里，多出的部分省略"_s,
         u"一个人撑伞走过霓虹灯下的街道。"_s},
        {u"第二镜：雨夜街头的长镜头"_s,
         QString(u"一个人撑伞走过霓虹灯下的街道，镜头缓慢推近。"_s).repeated(4546)},
        {u"雨夜的城市街头"_s,
         u"雨夜的城市街头，一个人撑着黑伞走过霓虹灯下的积水路面，镜头从背后缓慢推近。"_s},
    };
    SharedList<K5Shot> shots;
    for (const auto &[title, prompt] : texts) {
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.title = title;
        shot.prompt = prompt;
        shots.append(shot);
    }
    doc.project.k5Shots = shots;
    const QString path = f.dir.filePath(u"雨夜.wick"_s);
    ASSERT_TRUE(doc.write(path, SavedDocument::Layout::pretty));
    f.ws().open(path);
    QTest::qWait(50);
    f.window->setGeometry(QRect(QPoint(0, 0), QSize(1920, 1080)));
    f.showActive();
    QTest::qWait(100);
    ContentView *view = f.window->activeContentView();
    K5ShotBoard *board = view->shotBoard();
    ASSERT_TRUE(board);
    K5ShotListView *list = board->shotList();
    ASSERT_EQ(list->rows()->rowCount(), 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->rows()->index(1)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->tintMoving(shots[1].id); }, 10000));
    EXPECT_EQ(board->board().selectedShot()->id, shots[1].id);
    auto *prompt = board->findChild<QLabel *>(u"promptPreview"_s);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->height(), prompt->heightForWidth(prompt->width()));
    boardWindowPicture(f.window.get(), u"k5-window-board-1920.png"_s);

    // "+ 新增镜头" twice: one size for one content.
    QToolButton *add = board->newShotButton();
    QSize first;
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(12, add->height() / 2));
        QDialog *sheet = boardWindowSheet(board);
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->findChild<K5ShotForm *>());
        if (round == 0)
            first = sheet->size();
        EXPECT_EQ(sheet->size(), first) << "round " << round;
        EXPECT_EQ(sheet->width(), 455);
        boardWindowPicture(sheet, u"k5-window-new-shot-%1.png"_s.arg(round + 1));
        boardWindowEscape(board, sheet);
    }

    // The director pane: the board's sheet, at its ideal size in this window.
    QAction *split = nullptr;
    for (QAction *action : add->menu()->actions())
        if (action->text() == u"从创意或剧本拆镜…"_s)
            split = action;
    ASSERT_TRUE(split);
    split->trigger();
    QDialog *director = boardWindowSheet(board);
    ASSERT_TRUE(qobject_cast<K5DirectorPane *>(director));
    EXPECT_EQ(director->size(), QSize(685, 580));
    boardWindowPicture(director, u"k5-window-director.png"_s);
    boardWindowEscape(board, director);

    // The reference review: the board's sheet, at its ideal size in this window.
    QTest::mouseClick(board->findChild<QPushButton *>(u"referenceReviewButton"_s), Qt::LeftButton);
    QDialog *review = boardWindowSheet(board);
    ASSERT_TRUE(qobject_cast<K5ReferenceReviewSheet *>(review));
    EXPECT_EQ(review->size(), QSize(880, 620));
    auto *hint = review->findChild<QLabel *>(u"reviewHint"_s);
    ASSERT_TRUE(hint);
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    boardWindowPicture(review, u"k5-window-review.png"_s);
    boardWindowEscape(board, review);
}

TEST(BoardWindow, RealWindowCases) { RealWindow::runCases(u"RealWindowBoard.*"_s, 1); }

// The newcomer's round needs a 1920 x 1080 screen (the shared runner's is 1600 x 1000).
TEST(BoardWindow, RealWindowCasesAt1920) {
    RealWindow::runCases(u"RealWindowBoard1920.*"_s, 1, {1920, 1080});
}
