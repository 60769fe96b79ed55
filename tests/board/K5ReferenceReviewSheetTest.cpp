// The reference review sheet through its window: opened from the board, a real reference
// scanned, keys and clicks sent as a user sends them (choose, drop, split, move, remove,
// consent, a candidate adopted, apply, Escape with edits, the quit question), and pictures for
// a reviewer checked at computed places.
#include "../editor/EditorFixtures.h"
#include "../k5/K5JobFixtures.h"
#include "../k5/K5ReferenceFixtures.h"
#include "../ui/KitFixtures.h"
#include "../ui/ScreensFolder.h"

#include "k5/K5Jobs.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/board/K5BoardModel.h"
#include "k5/board/K5SheetLayout.h"
#include "k5/reference/K5ReferenceReview.h"
#include "ui/board/K5BoardSheets.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/k5/K5REAHandbookSheet.h"
#include "ui/k5/K5ReferenceReviewSheet.h"
#include "ui/k5/K5RenoiseSheet.h"
#include "ui/k5/K5ReviewPlayer.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace k5reviewsheet {

// Polls `done` every 20 ms through `QTest::qWait`, which keeps the event loop running so scans,
// seeks and dialogs can progress. The default limit of 120000 ms leaves room for scanning a real
// video.
template <class F> bool waitUntil(F done, int ms = 120000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    // Checks once more after the loop, so a condition that becomes true just as the deadline
    // passes still counts as success.
    return done();
}

// Per-test project: an editor model holding one shot, saved as a `.wick` file in the fixture's
// directory and given a K5 project ID, plus a `K5Jobs` reloaded before any board is built. Members
// are built in declaration order, so `path` can read `f.dir`.
struct Tab {
    EditorFixture f;
    K5CredentialScope credentials;
    std::unique_ptr<EditorModel> m;
    std::unique_ptr<K5Jobs> jobs;
    K5BoardInputs inputs;
    // Must stay declared after `f`, because it reads `f.dir` during member initialisation.
    QString path = f.dir.filePath(u"雨夜.wick"_s);
    Tab() {
        m = f.makeModel();
        m->setNeedsRestore(false);
        // Runs the fixture loop's pending work before the project is replaced.
        f.loop.runPending();
        Project p;
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.title = u"开场：雨夜街头"_s;
        shot.prompt = u"一个人撑伞走过霓虹灯下的街道。"_s;
        // The project starts with exactly one shot, so writing four drafts later gives five shots.
        p.k5Shots = SharedList<K5Shot>{shot};
        m->setProject(p);
        EXPECT_TRUE(m->save(path));
        EXPECT_TRUE(m->ensureK5ProjectID());
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
    }
};

// A top-level window, 1180 x 760, holding only the shot board with zero margins, so the board
// fills it. It is shown and exposed before the constructor returns, so clicks and grabs land on
// painted widgets.
struct Window {
    QWidget window;
    K5ShotBoard *board;
    explicit Window(Tab &t) {
        window.resize(1180, 760);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        board = new K5ShotBoard(
            *t.m, t.inputs, [] {}, *t.jobs, &window);
        column->addWidget(board);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Scoped look for screenshots: a CJK font and the theme's widget palette. The members capture the
// previous font and palette before the constructor body runs, and the destructor puts them back.
struct Pictures {
    QFont before = QApplication::font();
    QPalette palette = QApplication::palette();
    Pictures() {
        QApplication::setFont(QFont(u"Noto Sans CJK SC"_s));
        QApplication::setPalette(ThemeStore::widgetPalette());
    }
    ~Pictures() {
        QApplication::setFont(before);
        QApplication::setPalette(palette);
    }
};

// Returns the first push button under `root` whose text matches exactly and that is visible
// relative to `root`. Hidden buttons with the same text are skipped. A null result lets callers
// check that a button is absent.
QPushButton *button(QWidget *root, const QString &text) {
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// Message boxes are separate top-level windows, so this searches all top-level widgets. It matches
// a visible box by object name rather than by its text.
QMessageBox *question(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->isVisible() && box->objectName() == name)
            return box;
    return nullptr;
}

// A fatal assertion inside this void helper returns from the helper only. The calling test keeps
// running, and later checks report the failure.
void click(QAbstractButton *b) {
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton);
}

// Whether the picture holds, inside `area`, a pixel far from `background` (text, a frame).
bool inked(const QImage &image, const QRect &area, const QColor &background) {
    // Treats a pixel as ink when its summed RGB distance from `background` exceeds 120. For
    // example, on white, grey 200 gives 3 × 55 = 165 (ink), while grey 220 gives 105 (not ink).
    // The loops include `bottom()` and `right()` because QRect's edges are inclusive.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                120)
                return true;
        }
    return false;
}

QRect areaOf(QWidget *widget, QWidget *root, qreal ratio) {
    // Maps the widget's origin into `root` coordinates, then scales by the grab's device pixel
    // ratio. For example, a widget at (10, 20) of size 100 x 30 with ratio 2 becomes (20, 40) of
    // size 200 x 60.
    const QRect r(widget->mapTo(root, QPoint(0, 0)), widget->size());
    return QRect(r.topLeft() * ratio, r.size() * ratio);
}

} // namespace k5reviewsheet

using namespace k5reviewsheet;

// Shared teardown. It clears both static hooks so later tests see no chooser or quit lambda, and
// rejects any sheet still open. It then waits for the global thread pool's work and gives queued
// events 20 ms before the base teardown.
class K5ReferenceReviewSheetViews : public KitTest {
  protected:
    void TearDown() override {
        K5ReferenceReviewSheet::choosePathForTesting = {};
        K5ReferenceReviewSheet::quit = {};
        for (K5ReferenceReviewSheet *sheet : K5ReferenceReviewSheet::openSheets())
            sheet->done(QDialog::Rejected);
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(20);
        KitTest::TearDown();
    }
};

TEST_F(K5ReferenceReviewSheetViews, ReviewAReferenceThroughTheWindow) {
    const QString video = k5FourShots();
    // `k5FourShots()` returns an empty path when it cannot build the clip, and the test is then
    // skipped.
    if (video.isEmpty())
        GTEST_SKIP() << "needs ffmpeg";
    Pictures pictures;
    Tab t;
    Window w(t);
    QPushButton *entry = w.board->findChild<QPushButton *>(u"referenceReviewButton"_s);
    ASSERT_TRUE(entry && entry->isEnabled());
    click(entry);
    ASSERT_EQ(K5ReferenceReviewSheet::openSheets().size(), 1);
    K5ReferenceReviewSheet *sheet = K5ReferenceReviewSheet::openSheets().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->width(), 750);
    EXPECT_GE(sheet->height(), 540);
    click(entry); // a second click brings the same sheet forward
    EXPECT_EQ(K5ReferenceReviewSheet::openSheets().size(), 1);
    K5ReferenceReview &review = sheet->review();

    // The start face.
    auto *heading = sheet->findChild<QLabel *>(u"reviewHeading"_s);
    ASSERT_TRUE(heading && heading->isVisible());
    EXPECT_EQ(heading->text(), u"将参考片拆成可编辑的镜头稿"_s);
    EXPECT_FALSE(button(sheet, u"语义反推…"_s)) << "absent before a video is chosen";
    EXPECT_FALSE(button(sheet, u"逐镜制作手册…"_s));
    // Lets pending layout and painting settle before the sheet is grabbed.
    QTest::qWait(50);
    const QImage start = sheet->grab().toImage();
    ASSERT_TRUE(start.save(screensFolder() + u"/k5-review-start.png"_s));
    const qreal ratio = start.devicePixelRatio();
    // Samples the background 5 pixels in from the left edge at half height, away from the heading
    // and the controls.
    const QColor startBackground = start.pixelColor(5, start.height() / 2);
    EXPECT_TRUE(inked(start, areaOf(heading, sheet, ratio), startBackground))
        << "the CJK heading is drawn";

    // A drop of two files is refused.
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(video), QUrl::fromLocalFile(t.path)});
    // The drag enter is sent first, then the drop, both straight to the sheet. The drop carries
    // two URLs, so it must come back unaccepted and leave the `oneDrop` notice.
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &enter);
    QDropEvent drop(QPointF(40, 40), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(review.notice(), K5ReferenceReview::oneDrop);

    // Choose (through the path hook) and scan the real file.
    K5ReferenceReviewSheet::choosePathForTesting = [video] { return std::optional(video); };
    click(sheet->findChild<QPushButton *>(u"reviewStartChoose"_s));
    // The heading changes as soon as the click is handled, while the scan is still running.
    EXPECT_EQ(heading->text(), u"正在本机比较参考画面"_s);
    ASSERT_TRUE(waitUntil([&] { return !review.busy(); }));
    ASSERT_TRUE(review.scan()) << review.notice().toStdString();
    auto *rows = sheet->findChild<QListWidget *>(u"reviewRows"_s);
    ASSERT_TRUE(rows && rows->isVisible());
    ASSERT_EQ(rows->count(), 4) << "four shots of 5 s";
    EXPECT_TRUE(button(sheet, u"语义反推…"_s));
    EXPECT_TRUE(button(sheet, u"更换视频…"_s));

    // Select the second row by a click, then split it at 7 s.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                      rows->visualItemRect(rows->item(1)).center());
    ASSERT_EQ(review.selectedIndex(), 1);

    // The side sheets open over the review: the handbook with every row, Renoise with the
    // selected row's range and notes.
    click(button(sheet, u"逐镜制作手册…"_s));
    auto *handbook = sheet->findChild<K5REAHandbookSheet *>();
    ASSERT_TRUE(handbook && handbook->isVisible());
    EXPECT_EQ(handbook->pane().rows().size(), 4);
    handbook->close();
    click(button(sheet, u"Renoise 云分析…"_s));
    auto *renoise = sheet->findChild<K5RenoiseSheet *>();
    ASSERT_TRUE(renoise && renoise->isVisible());
    // Renoise receives row 1's span, from its start to `rowEnd(1)`, and the review's director
    // notes.
    EXPECT_NEAR(renoise->pane().startSeconds(), review.rows()[1].start, 1e-9);
    EXPECT_NEAR(renoise->pane().endSeconds(), review.rowEnd(1), 1e-9);
    EXPECT_EQ(renoise->pane().directorNotes(), review.directorNotes());
    renoise->close();

    auto *player = dynamic_cast<K5ReviewPlayer *>(review.preview());
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->isReady(); }));
    review.seekPreview(7);
    // The seek takes effect later, so the test waits until the player reports 7 s before splitting
    // at the playhead.
    ASSERT_TRUE(waitUntil([&] { return std::abs(player->currentTime() - 7) < 1e-6; }));
    click(sheet->findChild<QPushButton *>(u"reviewSplit"_s));
    // The split happens at the playhead. Row 1 (5–10 s) becomes 5–7 s and 7–10 s, the count goes
    // from 4 to 5, and the new row at index 2 is selected.
    ASSERT_EQ(rows->count(), 5);
    EXPECT_EQ(review.selectedIndex(), 2);
    EXPECT_NEAR(review.rows()[2].start, 7, 1e-6);

    // Move the new cut by typing its start.
    auto *startField = sheet->findChild<QLineEdit *>(u"reviewStart"_s);
    ASSERT_TRUE(startField && startField->isVisible());
    EXPECT_EQ(startField->text(), u"7"_s);
    startField->setFocus();
    startField->selectAll();
    QTest::keyClicks(startField, u"7.25"_s);
    QTest::keyClick(startField, Qt::Key_Return);
    EXPECT_NEAR(review.rows()[2].start, 7.25, 1e-9);
    // Ctrl+A selects the field's text, so typing "2" replaces it. The review refuses a start of 2
    // s for this row and leaves the start at 7.25.
    QTest::keyClick(startField, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(startField, u"2"_s);
    QTest::keyClick(startField, Qt::Key_Return);
    EXPECT_EQ(review.notice(), K5ReferenceReview::moveRefused);
    EXPECT_EQ(startField->text(), u"7.25"_s) << "a refused value shows the start again";
    click(sheet->findChild<QPushButton *>(u"reviewFrameBack"_s));
    // One frame step back moves the start from 7.25 s to 7.21 s, a step of 0.04 s.
    EXPECT_NEAR(review.rows()[2].start, 7.21, 1e-9);

    // Remove that cut again: the rows merge and the notice says the shots stay.
    click(sheet->findChild<QPushButton *>(u"reviewRemoveCut"_s));
    // Removing the cut at 7.21 s merges rows 1 and 2 back into one, restoring four rows.
    EXPECT_EQ(rows->count(), 4);
    EXPECT_EQ(sheet->findChild<QLabel *>(u"reviewNotice"_s)->text(), K5ReferenceReview::merged);

    // Consent asked before a keyframe goes out; "取消" sends nothing.
    ASSERT_TRUE(t.jobs->storeKey(u"member-key"_s).ok());
    auto *generate = sheet->findChild<QToolButton *>(u"reviewGenerate"_s);
    QList<QAction *> writers = generate->menu()->actions();
    ASSERT_EQ(writers.size(), 3);
    EXPECT_TRUE(writers[1]->isEnabled());
    writers[1]->trigger();
    QMessageBox *consent = question(u"reviewConsent"_s);
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->text(), u"将本镜的一张参考画面及文字要求发送给 TRIVO 的 Qwen？"_s);
    click(button(consent, u"取消"_s));
    // After cancelling consent the phase is still empty, showing that no remote write began.
    EXPECT_TRUE(review.phase().isEmpty());

    // A local candidate, then adopted into the row.
    writers[0]->trigger();
    auto *candidate = sheet->findChild<QWidget *>(u"reviewCandidate"_s);
    ASSERT_TRUE(candidate && candidate->isVisible());
    EXPECT_EQ(sheet->findChild<QLabel *>(u"reviewCandidateTitle"_s)->text(),
              u"待采用 · 本地模板"_s);
    // Walks up the parents to the nearest scroll area, if there is one; the result can stay null.
    QScrollArea *candidateScroll = nullptr;
    for (QWidget *up = candidate->parentWidget(); up && !candidateScroll; up = up->parentWidget())
        candidateScroll = qobject_cast<QScrollArea *>(up);
    // The box is laid out on the main loop after it shows: scroll to it until its corner, its
    // title and the editor beside it are in view, the places the picture is read at.
    auto *candidateTitle = sheet->findChild<QLabel *>(u"reviewCandidateTitle"_s);
    QWidget *editor = candidate->parentWidget();
    ASSERT_TRUE(waitUntil([&] {
        if (candidateScroll)
            candidateScroll->ensureWidgetVisible(candidate);
        return candidateTitle->width() > 0 && candidate->visibleRegion().contains(QPoint(3, 3)) &&
               candidateTitle->visibleRegion() == QRegion(candidateTitle->rect()) &&
               editor->visibleRegion().contains(candidate->mapTo(editor, QPoint(-6, 3)));
    })) << "the candidate box never came into view";
    const QImage cuts = sheet->grab().toImage();
    ASSERT_TRUE(cuts.save(screensFolder() + u"/k5-review-cuts.png"_s));
    // The candidate box is tinted over the editor's background; the row list's selected row too.
    const QRect box = areaOf(candidate, sheet, ratio);
    // Compares a pixel 3 px inside the box's top-left corner with one 6 px to its left, in the
    // editor. Both offsets are scaled into device pixels.
    const int inBox = box.top() + 3 * ratio;
    const QColor boxFill = cuts.pixelColor(box.left() + 3 * ratio, inBox);
    const QColor editorFill = cuts.pixelColor(box.left() - 6 * ratio, inBox);
    EXPECT_NE(boxFill, editorFill) << "candidate box " << boxFill.name().toStdString();
    EXPECT_TRUE(inked(cuts, areaOf(candidateTitle, sheet, ratio), boxFill));
    // Adopting hides the candidate box and stamps row 1 with the local method.
    click(button(candidate, u"采用到本镜"_s));
    EXPECT_FALSE(candidate->isVisible());
    EXPECT_EQ(review.rows()[1].method, K5ReferenceDraft::localMethod);

    // A typed prompt makes the row hand-written.
    auto *prompt = sheet->findChild<QPlainTextEdit *>(u"reviewPrompt"_s);
    prompt->setFocus();
    // Any typed edit to the prompt switches the row to the hand method and marks local changes.
    QTest::keyClicks(prompt, u" more"_s);
    EXPECT_EQ(review.rows()[1].method, K5ReferenceReview::handMethod);
    EXPECT_TRUE(review.localChanges());

    // Escape with unapplied edits asks first; "取消" keeps the sheet.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QMessageBox *closing = question(u"reviewConfirmClose"_s);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->text(), u"关闭并放弃未应用的改动？"_s);
    click(button(closing, u"取消"_s));
    EXPECT_TRUE(sheet->isVisible());

    // Apply, confirmed.
    click(sheet->findChild<QPushButton *>(u"reviewApply"_s));
    QMessageBox *confirm = question(u"reviewConfirmApply"_s);
    ASSERT_TRUE(confirm);
    // All four rows are new, so the question counts 4 appended and 0 updated.
    EXPECT_EQ(confirm->informativeText(),
              u"追加 4 个，更新 0 个。现有剪辑、绑定片段、字幕和音轨保持原位。"_s);
    click(button(confirm, u"写入 4 份镜头稿"_s));
    ASSERT_TRUE(waitUntil([&] { return !review.busy(); }));
    EXPECT_EQ(review.notice(), u"已保存 4 份镜头稿，时间线未改动。"_s);
    // The one original shot plus the four written drafts gives five shots.
    EXPECT_EQ(t.m->project().k5Shots->size(), 5);
    EXPECT_FALSE(review.localChanges());

    // No unapplied rows now: Escape closes at once.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(K5ReferenceReviewSheet::openSheets().isEmpty());
}

// Opened from the board in a 1920 x 1080 window: the board's sheet, sized by the board's rule
// to that window, its empty state's hint whole.
TEST_F(K5ReferenceReviewSheetViews, ScreenOfTheEmptyStateInA1920Window) {
    Pictures pictures;
    Tab t;
    Window w(t);
    // The window is resized after construction; the short wait lets the resize reach the board
    // before the sheet opens.
    w.window.resize(1920, 1080);
    QTest::qWait(30);
    click(w.board->findChild<QPushButton *>(u"referenceReviewButton"_s));
    ASSERT_EQ(w.board->board().sheet(), BoardSheet::review);
    ASSERT_EQ(K5ReferenceReviewSheet::openSheets().size(), 1);
    K5ReferenceReviewSheet *sheet = K5ReferenceReviewSheet::openSheets().front();
    EXPECT_EQ(sheet, w.board->sheets().dialog());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The expected size comes from the board's layout rule for the review sheet. It is fitted to
    // the window's contents size and the screen's available size, using the rule's ideal and
    // minimum sizes.
    const K5SheetRow row = K5SheetLayout::board(BoardSheet::review);
    const QSize fitted =
        K5SheetLayout::fittedSize(QSizeF(w.window.contentsRect().size()),
                                  QSizeF(w.window.screen()->availableGeometry().size()), row.ideal,
                                  row.minimum)
            .toSize();
    EXPECT_EQ(sheet->size(), fitted);
    auto *hint = sheet->findChild<QLabel *>(u"reviewHint"_s);
    ASSERT_TRUE(hint && hint->isVisible());
    EXPECT_EQ(hint->text(),
              u"选择或拖入一个本地视频，在本机核对和调整切点。语义反推可另选 TRIVO 或 ACP。"_s);
    // The label's height must be at least what its text needs when wrapped at its current width,
    // so no line is cut off.
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "every line has its room";
    QTest::qWait(30);
    const QImage start = sheet->grab().toImage();
    ASSERT_TRUE(start.save(screensFolder() + u"/k5-review-empty.png"_s));
    // The hint's last line is drawn whole: ink in the bottom line's band.
    const qreal ratio = start.devicePixelRatio();
    const int line = QFontMetrics(hint->font()).lineSpacing();
    // The area is taken in logical pixels first (ratio 1), so the line spacing from the font can
    // be subtracted before scaling. For example, a bottom at 400 with a spacing of 20 gives a band
    // from 381 to 400.
    const QRect area = areaOf(hint, sheet, 1);
    const QColor background = start.pixelColor(5, start.height() / 2);
    EXPECT_TRUE(inked(start,
                      QRect(QPoint(area.left(), area.bottom() - line + 1) * ratio,
                            QSize(area.width(), line) * ratio),
                      background));
    QTest::keyClick(sheet, Qt::Key_Escape);
    // After Escape, the board reports no open sheet.
    EXPECT_FALSE(w.board->board().sheet());
    EXPECT_TRUE(K5ReferenceReviewSheet::openSheets().isEmpty());
}

TEST_F(K5ReferenceReviewSheetViews, QuitAsksTheOpenReviewFirst) {
    const QString video = k5FourShots();
    if (video.isEmpty())
        GTEST_SKIP() << "needs ffmpeg";
    Tab t;
    Window w(t);
    int quits = 0;
    // The quit hook counts one quit when `mayClose` allows closing at once, or when its callback
    // runs later after the user decides. Either way, one quit adds exactly one to `quits`.
    K5ReferenceReviewSheet::quit = [&quits] {
        if (K5ReferenceReviewSheet::mayClose([&quits] { ++quits; }))
            ++quits;
    };
    // Opened directly through `present` rather than through the board's button.
    K5ReferenceReviewSheet *sheet =
        K5ReferenceReviewSheet::present(*t.m, *t.jobs, w.window.window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    K5ReferenceReviewSheet::choosePathForTesting = [video] { return std::optional(video); };
    click(sheet->findChild<QPushButton *>(u"reviewChoose"_s));
    ASSERT_TRUE(waitUntil([&] { return !sheet->review().busy(); }));
    // Renaming row 0 leaves an unapplied edit, which makes closing ask first.
    sheet->review().setDraftText(sheet->review().rows()[0].id, K5ReferenceReview::Field::title,
                                 u"改名"_s);

    // Ctrl+Q reaches the sheet; the question comes first, and "取消" keeps everything.
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    QMessageBox *closing = question(u"reviewConfirmClose"_s);
    ASSERT_TRUE(closing);
    click(button(closing, u"取消"_s));
    // Cancelling must neither quit nor close the sheet, and must keep the rename.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->review().rows()[0].title, u"改名"_s);

    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    closing = question(u"reviewConfirmClose"_s);
    ASSERT_TRUE(closing);
    click(button(closing, u"放弃改动并关闭"_s));
    // Discarding runs the deferred callback, so `quits` reaches 1 within 5 s and no sheet remains
    // open.
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }, 5000));
    EXPECT_TRUE(K5ReferenceReviewSheet::openSheets().isEmpty());
}
