// Round trips on the board: a copy that arrived as a handoff package lists its takes in the
// candidates column and previews them side by side; every way a sheet closes leaves the sheet
// host free for the next sheet; a written shot edit undone and redone is saved again.
#include "K5BoardFixtures.h"

#include "../platform/MediaFixtures.h"

#include "ui/board/K5TakePlayer.h"
#include "ui/k5/K5HandoffTakes.h"

#include <QPushButton>
#include <QToolButton>

using namespace k5board;

namespace {

QString handoffBoardTake(const QString &name, int frequency) {
    return makeMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-f",
                            "lavfi", "-i", u"sine=frequency=%1:duration=1"_s.arg(frequency), "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                            "-shortest"});
}

QPushButton *visibleButton(QWidget *root, const QString &text) {
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisibleTo(root))
            return button;
    return nullptr;
}

} // namespace

class K5BoardRoundTrip : public KitTest {};

TEST_F(K5BoardRoundTrip, TheCopysTakesAreListedAndComparedSideBySide) {
    CJKFont font;
    BoardTab t(1);
    K5PortableArchive archive;
    const int tones[] = {440, 660};
    for (int i = 0; i < 2; ++i) {
        const QString file = handoffBoardTake(u"handoff-board-take-%1.mp4"_s.arg(i + 1), tones[i]);
        ASSERT_FALSE(file.isEmpty());
        K5PortableArchive::Take take;
        take.id = QUuid::createUuid();
        take.shotID = t.live(0).id;
        take.path = file;
        take.checksum = QString(64, u'a');
        take.label = u"Standard · %1"_s.arg(i + 1);
        take.created = 1000 + i;
        archive.takes.append(take);
    }
    Project p = t.m->project();
    p.k5Archive = archive;
    t.m->setProject(p);
    BoardWindow w(t);
    K5HandoffTakes *takes = w.view->handoffTakes();
    ASSERT_TRUE(takes);
    ASSERT_TRUE(takes->isVisibleTo(w.view)) << "the copy's takes have no job and still show";
    auto *title = takes->findChild<QToolButton *>();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), u"随包原片 · 本地 2"_s);
    QTest::mouseClick(title, Qt::LeftButton);
    QPushButton *preview = visibleButton(takes, u"预览"_s);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(visibleButton(takes, u"插入镜头"_s));
    ASSERT_TRUE(w.save(w.view->grab().toImage(), "k5-board-handoff-takes.png"));

    QTest::mouseClick(preview, Qt::LeftButton);
    QDialog *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (sheet = w.window.findChild<QDialog *>(u"handoffTakePreview"_s)); }, 5000));
    auto *player = sheet->findChild<K5TakePlayer *>();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->primary().toLocalFile(), archive.takes[0].path);
    ASSERT_TRUE(player->secondary());
    EXPECT_EQ(player->secondary()->toLocalFile(), archive.takes[1].path) << "the other take beside";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !player->primaryPicture()->frame().isNull() && player->secondaryPicture() &&
                   !player->secondaryPicture()->frame().isNull();
        },
        20000))
        << "both takes show a picture";
    EXPECT_EQ(player->primaryPicture()->caption(), u"B · 随包本地原片 · Standard · 1"_s);
    EXPECT_EQ(player->secondaryPicture()->caption(), u"A · 随包本地原片 · Standard · 2"_s);
    ASSERT_TRUE(sheet->grab().save(screensFolder() + u"/k5-board-handoff-compare.png"_s));
    const QPointer<QDialog> alive(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 5000)) << "Escape closes the preview";
}

// However a sheet goes (Escape, its own close button, the window manager's close, a hide or a
// deletion by another hand), the board's state and its host are free for the next sheet, the
// same one included.
TEST_F(K5BoardRoundTrip, EveryWayASheetClosesLeavesTheHostFree) {
    struct Way {
        const char *name;
        std::function<void(QDialog *)> close;
    };
    const QList<Way> ways{
        {"Escape", [](QDialog *sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"its close button",
         [](QDialog *sheet) {
             QTest::mouseClick(visibleButton(sheet, u"关闭"_s), Qt::LeftButton);
         }},
        {"the window manager", [](QDialog *sheet) { sheet->close(); }},
        {"hidden by another hand", [](QDialog *sheet) { sheet->hide(); }},
        {"deleted by another hand", [](QDialog *sheet) { delete sheet; }},
    };
    BoardTab t(1);
    BoardWindow w(t);
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        for (int round = 0; round < 2; ++round) {
            w.view->accountButton()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheet() && w.sheet()->isVisible(); }, 5000));
            ASSERT_EQ(w.board().sheet(), BoardSheet::account);
            way.close(w.sheet());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.board().sheet() && !w.sheet(); }, 5000));
        }
        // Another sheet opens as well.
        w.view->editDraftButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheet() && w.sheet()->isVisible(); }, 5000));
        EXPECT_EQ(w.board().sheet(), BoardSheet::editShot);
        w.board().setSheet(std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.sheet(); }, 5000));
    }
}

// A shot edit is written at once: undoing it leaves the tab unsaved, redoing it is back at what
// the document holds, also after the quiet time in which the undone state was kept (in place
// or in the draft).
TEST(K5ShotFormSave, ARedoBackToTheWrittenEditIsSaved) {
    for (const bool autosave : {false, true}) {
        SCOPED_TRACE(autosave ? "autosave in place" : "draft only");
        BoardTab t(1);
        UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), autosave);
        auto b = t.board();
        b->editDraft(t.live(0));
        b->setPrompt(u"改过的镜头文字"_s);
        ASSERT_TRUE(b->saveForm(true)) << b->editMessage().toStdString();
        ASSERT_FALSE(t.m->hasUnsavedWork());
        t.m->undo();
        EXPECT_TRUE(t.m->hasUnsavedWork());
        t.m->redo();
        EXPECT_FALSE(t.m->hasUnsavedWork()) << "redone at once";
        // The quiet time passes and the tab keeps what it holds (queued writes waited for).
        const auto quiet = [&t] {
            t.m->setLastEdit(t.f.loop.mediaTime() - 10);
            t.m->autosaveTick();
            t.m->autosaveQueue().sync([] {});
            t.f.loop.runPending();
        };
        t.m->undo();
        quiet();
        t.m->redo();
        if (!autosave)
            EXPECT_FALSE(t.m->hasUnsavedWork()) << "redone after the draft was kept";
        quiet();
        EXPECT_FALSE(t.m->hasUnsavedWork()) << "and once quiet again";
        EXPECT_EQ(t.live(0).prompt, u"改过的镜头文字"_s);
    }
}
