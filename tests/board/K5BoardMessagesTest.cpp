// What the board says: platform and file failures in the board's own language around the
// system's reason (a save under the form on a disk that refuses the write, the problem alert),
// notices that clear once read, and the timing of a take finished before any look saw it run.
#include "K5BoardFixtures.h"

#include "k5/board/K5JobView.h"

#include <QMessageBox>

using namespace k5board;

TEST(K5BoardText, FailuresAreSaidInTheSurfacesLanguage) {
    const QString saving = u"镜头未成功保存到目标工程。"_s;
    const struct {
        const char *name;
        QString text, sentence, expected;
    } rows[] = {
        {"our own sentence stays", u"请先打开并保存目标工程。"_s, saving,
         u"请先打开并保存目标工程。"_s},
        {"the system's words become the reason", u"Input/output error."_s, saving,
         u"镜头未成功保存到目标工程。系统原因：Input/output error."_s},
        {"the editor's own English reason is said in Chinese", u"The folder is read-only."_s,
         saving, u"镜头未成功保存到目标工程。原因：目标文件夹只读。"_s},
        {"every one of them", u"The disk is full."_s, K5BoardText::failedAction,
         u"操作未能完成。原因：磁盘已满。"_s},
        {"a sentence that only looks like one stays the system's",
         u"The folder is read-only. (EROFS)"_s, saving,
         u"镜头未成功保存到目标工程。系统原因：The folder is read-only. (EROFS)"_s},
        {"a file name alone is no sentence of ours", u"original.mp4: Permission denied"_s,
         K5BoardText::failedAction, u"操作未能完成。系统原因：original.mp4: Permission denied"_s},
        {"mixed text with a CJK character is ours", u"TRIVO 返回 HTTP 500。"_s, saving,
         u"TRIVO 返回 HTTP 500。"_s},
        {"nothing at all", u"  "_s, saving, saving},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardText::failure(row.text, row.sentence), row.expected) << row.name;
    EXPECT_EQ(K5BoardText::withReason(saving, u" \n"_s), saving) << "no reason, no colon";
    EXPECT_TRUE(K5BoardText::revealFailed(u"/m/original.mp4"_s).endsWith(u"/m/original.mp4"_s));
    EXPECT_TRUE(K5BoardText::inSurfaceLanguage(K5BoardText::revealFailed(u"/x"_s)));
}

// The write of the document fails (a file size limit stands in for a full or read-only disk):
// the form says so in Chinese, the editor's own reason in Chinese too, and the window's English
// alert is not raised beside it.
TEST(K5BoardMessages, ASaveThatFailsUnderTheFormIsSaidInChinese) {
    BoardTab t(1);
    auto b = t.board();
    const QByteArray before = [&] {
        QFile file(t.path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    b->editDraft(t.live(0));
    b->setPrompt(QString(u"新的镜头文字"_s).repeated(40));
    {
        FileSizeLimit limit(64);
        EXPECT_FALSE(b->saveForm(true));
    }
    EXPECT_EQ(b->editMessage(), u"镜头未成功保存到目标工程。原因：文件超出此磁盘允许的大小。"_s);
    EXPECT_FALSE(t.m->importError()) << "said once, on the board";
    QFile file(t.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "the document is untouched";
    // A save that works afterwards says nothing of the old failure.
    ASSERT_TRUE(b->saveForm(true)) << b->editMessage().toStdString();
    EXPECT_FALSE(t.m->importError());
}

TEST(K5BoardMessages, AnotherAlertPendingIsLeftToTheWindow) {
    BoardTab t(1);
    auto b = t.board();
    t.m->setImportError(u"Couldn't open clip.mov."_s);
    b->editDraft(t.live(0));
    b->setTitle(u" "_s);
    EXPECT_FALSE(b->saveForm(true));
    EXPECT_TRUE(K5BoardText::inSurfaceLanguage(b->editMessage())) << b->editMessage().toStdString();
    EXPECT_EQ(t.m->importError(), u"Couldn't open clip.mov."_s)
        << "an alert raised before the save is not the save's";
}

TEST(K5JobView, ATakeFinishedAtTheFirstLookShowsSubmissionToCompletion) {
    const struct {
        const char *name;
        QString phase;
        std::optional<double> started, finished, receipt;
        double created;
        std::optional<QString> text;
    } rows[] = {
        {"from the recorded submission", u"ready"_s, {}, 465.2, {}, 400, u"提交至完成 1 分 5 秒"_s},
        {"the official receipt is the submission",
         u"ready"_s,
         {},
         470,
         430,
         400,
         u"提交至完成 40 秒"_s},
        {"no completion seen", u"ready"_s, {}, {}, {}, 400, u"执行用时未知"_s},
        {"a completion before the submission", u"ready"_s, {}, 390, {}, 400, u"执行用时未知"_s},
        {"still downloading", u"downloading"_s, {}, 450, {}, 400, u"执行用时未知"_s},
        {"a start seen wins", u"ready"_s, 420, 450, {}, 400, u"执行用时 30 秒"_s},
    };
    for (const auto &row : rows) {
        K5Job job = k5MemberJob(u"/p.wick"_s);
        job.phase = row.phase;
        job.createdAt = row.created;
        job.startedAt = row.started;
        job.finishedAt = row.finished;
        if (row.receipt) {
            job.officialQuerySchedule = K5OfficialQuerySchedule{};
            job.officialQuerySchedule->receiptTime = row.receipt;
        }
        EXPECT_EQ(K5JobView::runTiming(job, 1000).text, row.text) << row.name;
    }
}

class K5BoardMessageViews : public KitTest {};

TEST_F(K5BoardMessageViews, NoticesClearOnceRead) {
    const struct {
        QString text;
        int milliseconds;
    } rows[] = {
        {u"成员凭据已保存。"_s, 6000},
        {QString(30, u'字'), 7000},
        {QString(400, u'字'), 20000},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5ShotBoard::noticeMilliseconds(row.text), row.milliseconds) << row.text.size();

    BoardTab t(1);
    BoardWindow w(t);
    w.board().setNotification(u"成员凭据已保存。"_s);
    ASSERT_TRUE(w.view->notificationBar()->isVisible());
    EXPECT_TRUE(w.view->noticeTimer()->isActive());
    EXPECT_EQ(w.view->noticeTimer()->interval(), 6000);
    // Closed by hand: nothing is left to clear.
    auto *close = w.view->notificationBar()->findChild<IconButton *>();
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(w.view->noticeTimer()->isActive());
    // Left alone: it goes by itself (the time shortened for the test).
    w.board().setNotification(u"已绑定时间线所选画面。"_s);
    ASSERT_TRUE(w.view->noticeTimer()->isActive());
    w.view->noticeTimer()->start(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.board().notification(); }, 10000));
    EXPECT_FALSE(w.view->notificationBar()->isVisible());
}

TEST_F(K5BoardMessageViews, TheProblemAlertSaysThePlatformsWordsInChinese) {
    BoardTab t(1);
    BoardWindow w(t);
    QString shown;
    whenAlertShown([&](QMessageBox &box) {
        shown = box.informativeText();
        box.accept();
    });
    w.board().setProblem(u"Cannot read “original.mp4”: Permission denied"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.board().problem(); }, 10000));
    EXPECT_EQ(shown, u"操作未能完成。系统原因：Cannot read “original.mp4”: Permission denied"_s);
}

// A shot edit writes the document at once: an undo back to what the document holds leaves no
// unsaved mark on the tab, one to any other state does, and a file another program wrote since
// is never taken for this tab's.
TEST(K5BoardMessages, UndoBackToTheWrittenDocumentLeavesNoMark) {
    BoardTab t(1);
    auto b = t.board();
    b->editDraft(t.live(0));
    b->setPrompt(u"改过的镜头文字"_s);
    ASSERT_TRUE(b->saveForm(true)) << b->editMessage().toStdString();
    EXPECT_FALSE(t.m->isDirty()) << "the edit is in the document";
    ASSERT_TRUE(t.m->addK5Shot(u"未写入的镜头"_s, u"p"_s, std::nullopt));
    EXPECT_TRUE(t.m->isDirty());
    t.m->undo();
    EXPECT_FALSE(t.m->isDirty()) << "back at what the document holds";
    EXPECT_FALSE(t.m->hasUnsavedWork());
    t.m->undo();
    EXPECT_TRUE(t.m->isDirty()) << "before the shot edit: the document holds the edit";
    t.m->redo();
    t.m->redo();
    EXPECT_TRUE(t.m->isDirty()) << "the unwritten shot again";

    // Another program writes the document: its state is no longer this tab's.
    QFile file(t.path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n");
    file.close();
    t.m->undo();
    EXPECT_TRUE(t.m->isDirty());
}
