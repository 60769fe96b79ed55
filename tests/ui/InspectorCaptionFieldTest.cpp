/*
 * Drives a CaptionTextField against a real EditorModel, with caption blocks derived from a fixed
 * four-word transcript. Typing previews corrections into the project at once without an undo step.
 * Return, tabbing away or closing the window commit the whole edit as one step, and Escape puts
 * back both project and text. Popup and window-switch focus loss leave the edit open. Focusing
 * moves the playhead into the block. An edit request focuses only the named block's field, one
 * event turn later. The last tests check how the field grows and how the eye button shows its
 * state.
 */
#include "KitFixtures.h"
#include "ScreensFolder.h"
#include "TimelineTestProjects.h"

#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "render/CaptionLayout.h"
#include "ui/inspector/CaptionTextField.h"
#include "ui/inspector/SmallFields.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A captioned sound clip whose transcript makes two blocks: "hello there" (1.0–1.9 s) and,
// after a pause, "good morning" (3.0–3.9 s). Blocks are derived by the real caption layout, so
// corrections show in them as they would in the app.
class CaptionFieldTest : public KitTest {
  protected:
    // The application must exist before the kit fixture starts, and the app root sits in the
    // fixture's directory so the model's files stay in the temporary area. Tests that loop call
    // SetUp and TearDown themselves for each case, and each SetUp builds a fresh model and
    // project.
    void SetUp() override {
        TimelineTestProjects::ensureApplication();
        KitTest::SetUp();
        AppPaths::setRootForTesting(m_dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString());
        Project p = model->project();
        MediaAsset a = TimelineTestProjects::asset(MediaKind::audio, u"talk.wav"_s, 20);
        assetID = a.id;
        p.assets.append(a);
        Clip c(p.audioTracks[0].id, ClipKind::audio, 0, 10);
        c.assetID = a.id;
        c.captioned = true;
        p.clips.append(c);
        p.captions = CaptionTrack();
        model->setProject(p);
        // The source is run again whenever blocks are asked for, and it applies the project's
        // corrections for the clip's asset, so corrections written by the field appear in the next
        // derived blocks as they would in the app.
        model->setCaptionBlockSource([](const Project &project) {
            const QList<Transcript::Word> words = {{1.0, 1.4, u"hello"_s},
                                                   {1.5, 1.9, u"there"_s},
                                                   {3.0, 3.4, u"good"_s},
                                                   {3.5, 3.9, u"morning"_s}};
            QList<CaptionBlock> out;
            for (const Clip &clip : project.captionedClips()) {
                const QUuid asset = clip.assetID.value_or(QUuid());
                const QList<CaptionFix> fixes =
                    project.captionFixes ? project.captionFixes->value(asset) : QList<CaptionFix>();
                out += CaptionLayout::blocks(clip, asset, words, fixes);
            }
            return out;
        });
        // The pause from 1.9 s to 3.0 s splits the four words into two blocks; firstID keeps the
        // id of "hello there" for the edit-request tests.
        ASSERT_EQ(model->captionBlocks().size(), 2);
        firstID = model->captionBlocks()[0].id();
    }
    void TearDown() override {
        // The window and the field in it are destroyed before the model they were built on, and
        // the test app root is cleared after both.
        window.reset();
        model.reset();
        AppPaths::setRootForTesting({});
        KitTest::TearDown();
    }
    // The field of block `index` in an active window, kept in step with the project the way a
    // section does it.
    CaptionTextField &makeField(int index = 0) {
        // Each call replaces the window, so a field made by an earlier call is destroyed with its
        // window.
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        // First in the focus chain, so the window's first focus does not start an edit.
        other = new QWidget(window.get());
        other->setFocusPolicy(Qt::StrongFocus);
        field = new CaptionTextField(*model, model->captionBlocks()[index], window.get());
        layout->addWidget(other);
        layout->addWidget(field);
        // On every project change the field is given the block at the same index again. If that
        // block no longer exists, for example after all its text was deleted, the field keeps its
        // last block.
        QObject::connect(model.get(), &EditorModel::projectChanged, field, [this, index] {
            const QList<CaptionBlock> blocks = model->captionBlocks();
            if (index < blocks.size())
                field->setBlock(blocks[index]);
        });
        window->resize(320, 200);
        window->show();
        // The window must be active, or setFocus gives no focus and no focus events reach the
        // field.
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *field;
    }
    // Select-all followed by typing replaces the whole text; empty text is entered as Backspace
    // over the selection, since typing nothing would leave the selection in place.
    void typeOver(const QString &text) {
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }
    QList<CaptionFix> fixes() const {
        const auto &all = model->project().captionFixes;
        return all ? all->value(assetID) : QList<CaptionFix>();
    }
    // The undo stack's size counts committed steps, so a live preview must leave it unchanged.
    qsizetype steps() const { return model->undoStack().size(); }

    std::unique_ptr<EditorModel> model;
    std::unique_ptr<QWidget> window;
    CaptionTextField *field = nullptr;
    QWidget *other = nullptr;
    QUuid assetID;
    QString firstID;
};

TEST_F(CaptionFieldTest, ShowsTheBlockTextAndTypingPreviewsLive) {
    CaptionTextField &f = makeField();
    EXPECT_EQ(f.text(), u"hello there"_s);
    typeOver(u"hallo thar"_s);
    EXPECT_EQ(steps(), 0);
    // Each typed word takes the place of the source word at the same position, keyed by that
    // word's start time, 1.0 s and 1.5 s.
    EXPECT_EQ(fixes(),
              (QList<CaptionFix>{{1.0, u"hallo"_s, std::nullopt}, {1.5, u"thar"_s, std::nullopt}}));
    // The re-derived block does not overwrite the typing.
    EXPECT_EQ(f.text(), u"hallo thar"_s);
}

TEST_F(CaptionFieldTest, ReturnAndFocusLossEachKeepOneUndoStep) {
    struct Case {
        const char *typed;
        bool byReturn;
        QList<CaptionFix> fixed;
        const char *shown;
    };
    const Case cases[] = {
        {"hi you", true, {{1.0, u"hi"_s, std::nullopt}, {1.5, u"you"_s, std::nullopt}}, "hi you"},
        {"hi you", false, {{1.0, u"hi"_s, std::nullopt}, {1.5, u"you"_s, std::nullopt}}, "hi you"},
        // More words than source times: the first carries the whole text, the rest merge.
        {"oh hi you", true, {{1.0, u"oh hi you"_s, std::nullopt}, {1.5, u""_s, true}}, "oh hi you"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        // Each case gets a fresh model from the SetUp just above, so start is that case's
        // untouched project.
        const Project start = model->project();
        CaptionTextField &f = makeField();
        typeOver(QString::fromUtf8(c.typed));
        if (c.byReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            other->setFocus(Qt::TabFocusReason);
        EXPECT_FALSE(f.hasFocus());
        EXPECT_FALSE(f.isEditing());
        EXPECT_EQ(steps(), 1);
        EXPECT_EQ(fixes(), c.fixed);
        EXPECT_EQ(f.text(), QString::fromUtf8(c.shown));
        // One undo returns the project exactly to start, and the field shows the source text again
        // through the projectChanged hook.
        model->undo();
        EXPECT_EQ(model->project(), start);
        EXPECT_EQ(f.text(), u"hello there"_s);
        TearDown();
    }
}

TEST_F(CaptionFieldTest, DeletingAllTextRemovesTheWordsAsOneStep) {
    const Project start = model->project();
    makeField();
    typeOver(u"x"_s);
    // Blank text sends no preview, so the corrections from typing "x" are still there when the
    // assertion runs.
    typeOver(u"   "_s); // blank text: no preview of its own
    EXPECT_EQ(fixes(), (QList<CaptionFix>{{1.0, u"x"_s, std::nullopt}, {1.5, u""_s, true}}));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(steps(), 1);
    // The single step holds the project from before any typing, so the intermediate previews were
    // not stacked as steps.
    EXPECT_EQ(model->undoStack().last(), start);
    EXPECT_EQ(fixes(), (QList<CaptionFix>{{1.0, u""_s, std::nullopt}, {1.5, u""_s, std::nullopt}}));
    // With both words emptied the first block is gone, leaving only "good morning".
    ASSERT_EQ(model->captionBlocks().size(), 1);
    EXPECT_EQ(model->captionBlocks()[0].text(), u"good morning"_s);
}

TEST_F(CaptionFieldTest, EscapeRestoresProjectAndTextWithoutAStep) {
    const Project start = model->project();
    CaptionTextField &f = makeField();
    typeOver(u"wrong words"_s);
    // Typing alone has already changed the project, which is what Escape must undo.
    ASSERT_NE(model->project(), start);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(f.hasFocus());
    EXPECT_FALSE(f.isEditing());
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(model->project(), start);
    EXPECT_EQ(f.text(), u"hello there"_s);
}

TEST_F(CaptionFieldTest, LeavingWithoutTypingAddsNoStep) {
    makeField();
    field->setFocus(Qt::MouseFocusReason);
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(steps(), 0);
    // Focus that comes and goes without typing leaves captionFixes unset, not an empty map.
    EXPECT_FALSE(model->project().captionFixes);
}

TEST_F(CaptionFieldTest, ClosingMidEditKeepsItAsOneStep) {
    makeField();
    typeOver(u"hi you"_s);
    // Destroying the window in the middle of an edit commits the preview as one step and leaves no
    // live snapshot behind.
    window.reset();
    EXPECT_EQ(steps(), 1);
    EXPECT_FALSE(model->liveSnapshot());
}

TEST_F(CaptionFieldTest, PopupAndWindowFocusLossDoNotFinishTheEdit) {
    // Focus lost to a popup or another window does not end the edit. The FocusIn with the same
    // reason then lets Return commit it as one step.
    for (const Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        SCOPED_TRACE(int(reason));
        SetUp();
        CaptionTextField &f = makeField();
        typeOver(u"hi you"_s);
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(field, &out);
        EXPECT_TRUE(f.isEditing());
        EXPECT_EQ(steps(), 0);
        QFocusEvent back(QEvent::FocusIn, reason);
        QApplication::sendEvent(field, &back);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(steps(), 1);
        TearDown();
    }
}

TEST_F(CaptionFieldTest, FocusSeeksToTheBlockMiddleWhenThePlayheadIsOutside) {
    // A block from 1 s to 2 s: whole frames, so the playhead lands on its ends exactly.
    struct Case {
        double playhead;
        bool moves;
    };
    // A playhead of 1.0 or 1.2 is inside the block and stays put. 0.5 and 5.0 are outside, and so
    // is 2.0: the end is not counted as inside. Each outside case seeks to (1 + 2) / 2 = 1.5.
    const Case cases[] = {{0.5, true}, {1.0, false}, {1.2, false}, {2.0, true}, {5.0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.playhead);
        SetUp();
        model->seek(c.playhead);
        // The seek must land exactly, or the comparison after focusing would test rounding instead
        // of the seek.
        ASSERT_DOUBLE_EQ(model->playhead(), c.playhead);
        makeField();
        CaptionBlock block = field->block();
        block.start = 1.0;
        block.end = 2.0;
        field->setBlock(block);
        field->setFocus(Qt::MouseFocusReason);
        EXPECT_DOUBLE_EQ(model->playhead(), c.moves ? 1.5 : c.playhead);
        TearDown();
    }
}

TEST_F(CaptionFieldTest, EditRequestFocusesOnlyTheNamedBlockOnTheNextTurn) {
    struct Case {
        bool named;
        bool focuses;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.named);
        SetUp();
        CaptionTextField &f = makeField(0);
        ASSERT_FALSE(f.hasFocus());
        // In the second case the request names block 1, which has no field here, so nothing takes
        // focus and the request stays pending.
        const QString id = c.named ? firstID : model->captionBlocks()[1].id();
        model->setCaptionEditRequest(id);
        EXPECT_FALSE(f.hasFocus()); // not inside the change reaction
        QCoreApplication::processEvents();
        EXPECT_EQ(f.hasFocus(), c.focuses);
        EXPECT_EQ(model->captionEditRequest(),
                  c.focuses ? std::nullopt : std::optional<QString>(id));
        TearDown();
    }
}

TEST_F(CaptionFieldTest, RequestPendingWhenTheFieldAppearsIsTaken) {
    model->setCaptionEditRequest(firstID);
    CaptionTextField &f = makeField(0);
    // A field made while a request for its block is pending takes the request at once, clearing
    // it, and only gains focus on the next event turn.
    EXPECT_FALSE(model->captionEditRequest());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.hasFocus());
}

TEST_F(CaptionFieldTest, GrowsFromOneToFourLines) {
    CaptionTextField &f = makeField();
    // The height grows with each line up to four; six lines give the same height as four.
    const int one = f.height();
    field->setPlainText(u"a\nb"_s);
    EXPECT_GT(f.height(), one);
    field->setPlainText(u"a\nb\nc\nd"_s);
    const int four = f.height();
    field->setPlainText(u"a\nb\nc\nd\ne\nf"_s);
    EXPECT_EQ(f.height(), four);

    // A focused two-line field between an eye that is on and one that is off.
    QPalette back = window->palette();
    back.setColor(QPalette::Window, Theme::panel());
    window->setPalette(back);
    window->setAutoFillBackground(true);
    field->setPlainText(u"so this is where we start and then we go on to the next part"_s);
    auto *on = new CaptionEye(true, {}, other);
    auto *off = new CaptionEye(false, {}, other);
    off->move(24, 0);
    on->show();
    off->show();
    other->setMinimumHeight(16);
    field->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        window->grab().save(QDir(screensFolder()).filePath(u"inspector-caption-field.png"_s)));
}

TEST_F(CaptionFieldTest, EyeShowsStateInSymbolAndTooltip) {
    int clicks = 0;
    // The constructor's flag sets the first state and setOn changes it: on shows "eye" with
    // "Hide", off shows "eye.slash" with "Show". The size stays 18 by 16, and one click calls the
    // callback once.
    CaptionEye eye(true, [&] { ++clicks; });
    EXPECT_EQ(eye.symbol(), u"eye"_s);
    EXPECT_EQ(eye.toolTip(), u"Hide"_s);
    eye.setOn(false);
    EXPECT_EQ(eye.symbol(), u"eye.slash"_s);
    EXPECT_EQ(eye.toolTip(), u"Show"_s);
    EXPECT_EQ(eye.size(), QSize(18, 16));
    QTest::mouseClick(&eye, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks, 1);
}

} // namespace
