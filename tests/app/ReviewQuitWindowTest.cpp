// The reference review sheet in the main window, in a real X window: Ctrl+Q typed while the
// sheet holds unapplied rows asks "关闭并放弃未应用的改动？" first, and "取消" keeps the window,
// the sheet and the rows.
#include "RealWindow.h"
#include "WindowFixture.h"

#include "../k5/K5ReferenceFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/reference/K5ReferenceReview.h"
#include "ui/k5/K5ReferenceReviewSheet.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Runs only in the Xvfb child, and is skipped when the four-shot reference video cannot be made.
TEST(RealWindowReview, CtrlQWithUnappliedRowsAsksFirst) {
    LUMO_REAL_WINDOW_ONLY();
    const QString video = k5FourShots();
    if (video.isEmpty())
        GTEST_SKIP() << "needs ffmpeg";
    WindowFixture f(WindowFixture::Surface::none);
    f.ws().open(f.project(u"雨夜"_s, 1));
    // The short wait lets the opened project settle before the window is shown.
    QTest::qWait(50);
    f.showActive();
    EditorModel *m = f.ws().active();
    K5ReferenceReviewSheet *sheet =
        K5ReferenceReviewSheet::present(*m, K5Jobs::shared(), f.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    K5ReferenceReview &review = sheet->review();
    review.chooseSource(video);
    // Choosing a source starts background work; scanning waits until it is no longer busy, for up
    // to 120 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !review.busy(); }, 120000));
    ASSERT_TRUE(review.scan());
    // Editing a draft title leaves a row unapplied, which is what makes quitting ask first.
    review.setDraftText(review.rows()[0].id, K5ReferenceReview::Field::title, u"改名"_s);

    // The key goes to the sheet's window handle, so it travels through the window system.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QMessageBox *ask = nullptr;
    // Polls the top-level widgets until a visible message box appears; if several are visible, the
    // last one found is kept.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                ask = box;
        return ask != nullptr;
    }));
    EXPECT_EQ(ask->text(), u"关闭并放弃未应用的改动？"_s);
    for (QAbstractButton *b : ask->buttons())
        if (b->text() == u"取消"_s)
            QTest::mouseClick(b, Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    // The draft edit survives the cancel.
    EXPECT_EQ(review.rows()[0].title, u"改名"_s);
    // Rejecting the sheet closes it before the fixture is torn down.
    sheet->done(QDialog::Rejected);
}

// The parent starts the child under Xvfb and expects exactly one case to pass.
TEST(ReviewQuitWindow, RealWindowCases) { RealWindow::runCases(u"RealWindowReview.*"_s, 1); }
