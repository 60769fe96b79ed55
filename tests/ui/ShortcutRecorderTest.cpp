/*
 * Tests ShortcutRecorder together with a ShortcutStore, inside a window that has a focused line
 * edit and an action bound to Ctrl+N. After start, the next key combination that is not a lone
 * modifier is written to the store for the given action, kept away from both the field and the
 * window's shortcuts, and ends the recording. A combination taken from another action removes it
 * from that action and sets a note that a single-shot timer clears after six seconds. Escape
 * cancels without changing anything, and a second start switches the recording to another action.
 */
#include "KitFixtures.h"

#include "ui/kit/ShortcutRecorder.h"
#include "ui/kit/ShortcutStore.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// A window with a menu command on Ctrl+N and a text field that has the focus.
class RecorderTest : public KitTest {
  protected:
    // The window must be active and the field focused, so the baseline keys reach the field and
    // the action's shortcut.
    void SetUp() override {
        KitTest::SetUp();
        window = std::make_unique<QWidget>();
        field = new QLineEdit(window.get());
        menuCommand = new QAction(u"New"_s, window.get());
        menuCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        window->addAction(menuCommand);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
    }
    void TearDown() override {
        // The window is deleted before the base class tears down, and with it the field and the
        // action it owns.
        window.reset();
        KitTest::TearDown();
    }

    ShortcutStore store;
    std::unique_ptr<QWidget> window;
    // Both are owned by window and are only valid between SetUp and TearDown.
    QLineEdit *field = nullptr;
    QAction *menuCommand = nullptr;
};

TEST_F(RecorderTest, TheFirstKeyIsRecordedAndGoesNowhereElse) {
    QSignalSpy fired(menuCommand, &QAction::triggered);
    // Not recording: keys are never touched.
    QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
    // Baseline without a recorder: Ctrl+N fires the action once, and a plain key types into the
    // field.
    EXPECT_EQ(fired.count(), 1);
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), u"a"_s);

    ShortcutRecorder recorder(&store);
    recorder.start(ShortcutAction::importMedia);
    EXPECT_EQ(store.recording(), ShortcutAction::importMedia);
    // A lone modifier press does not end the recording.
    QTest::keyPress(field, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(recorder.isRecording());
    QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
    QTest::keyRelease(field, Qt::Key_Control);
    // The count stays at 1 and the field still reads "a", so the recorded Ctrl+N went nowhere
    // else.
    EXPECT_EQ(fired.count(), 1) << "Ctrl+N reached the menu command while recording";
    EXPECT_EQ(field->text(), u"a"_s);
    // The first flag is the Control modifier: this combination records "n" with Control set.
    EXPECT_EQ(store.combos(ShortcutAction::importMedia),
              QList<KeyCombo>{(KeyCombo{u"n"_s, true, false, false, false})});
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(store.recording(), std::nullopt);
    // Ctrl+N was New's first combination: New keeps Ctrl+T.
    EXPECT_EQ(store.combos(ShortcutAction::new_),
              QList<KeyCombo>{(KeyCombo{u"t"_s, true, false, false, false})});
    EXPECT_EQ(recorder.note(), u"Ctrl+N was New's shortcut, so New no longer has it."_s);

    // Recording is over: the next keys go where they always went.
    QTest::keyClick(field, Qt::Key_B);
    EXPECT_EQ(field->text(), u"ab"_s);
}

TEST_F(RecorderTest, EscapeCancels) {
    ShortcutRecorder recorder(&store);
    recorder.start(ShortcutAction::loop);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(recorder.isRecording());
    // Escape is neither stored nor noted.
    EXPECT_FALSE(store.isChanged(ShortcutAction::loop));
    EXPECT_TRUE(recorder.note().isEmpty());
}

TEST_F(RecorderTest, ATakenShortcutIsNotedForSixSeconds) {
    ShortcutRecorder recorder(&store);
    auto *timer = recorder.findChild<QTimer *>(u"noteTimer"_s);
    ASSERT_NE(timer, nullptr);

    recorder.start(ShortcutAction::loop);
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    // Ctrl+K was Split at Playhead's only combination, so its list is now empty.
    EXPECT_EQ(store.combos(ShortcutAction::split), QList<KeyCombo>{});
    EXPECT_EQ(recorder.note(),
              u"Ctrl+K was Split at Playhead's shortcut, so Split at Playhead no longer has it."_s);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 6000);

    // A second displacement replaces the note and starts the six seconds again.
    recorder.start(ShortcutAction::stepBack);
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(recorder.note(), u"Ctrl+S was Save's shortcut, so Save no longer has it."_s);
    // Above 5000 ms left on a 6000 ms timer shows it was restarted by the second note.
    EXPECT_EQ(timer->remainingTime() > 5000, true);

    QSignalSpy cleared(&recorder, &ShortcutRecorder::noteChanged);
    // Restarting with zero makes the timer fire on the next loop pass rather than after six
    // seconds, and QTRY_VERIFY runs the loop until the note is cleared.
    timer->start(0);
    QTRY_VERIFY(recorder.note().isEmpty());
    // Clearing the note emits noteChanged exactly once.
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(RecorderTest, StartingAnotherActionSwitchesWithOneMonitor) {
    ShortcutRecorder recorder(&store);
    QSignalSpy recordingChanged(&store, &ShortcutStore::recordingChanged);
    recorder.start(ShortcutAction::loop);
    // Calling start while already recording switches the target action without an explicit stop in
    // between.
    recorder.start(ShortcutAction::skimming);
    EXPECT_EQ(store.recording(), ShortcutAction::skimming);
    QTest::keyClick(field, Qt::Key_J);
    EXPECT_EQ(store.combos(ShortcutAction::skimming),
              QList<KeyCombo>{(KeyCombo{u"j"_s, false, false, false, false})});
    EXPECT_FALSE(store.isChanged(ShortcutAction::loop));
    // An empty field means a single key monitor took the J. If two monitors were active, the key
    // would not have been captured by only one of them.
    EXPECT_EQ(field->text(), QString()) << "one monitor swallowed the key";
    recorder.stop(); // safe when idle
    EXPECT_EQ(store.recording(), std::nullopt);
    // At least three changes are expected: starting loop, switching to skimming, and ending after
    // the key.
    EXPECT_GE(recordingChanged.count(), 3);
}

} // namespace
