/*
 * Runs the real editor window under the Magic input lock and checks which input still reaches it.
 * A focused probe widget counts mouse, wheel, drop and key events, and an application-wide key spy
 * reports and swallows each key the lock let through, so no window command runs. The fixture adds
 * three solid clips, the probe and a counted Ctrl+Alt+F11 window action. lockThinking arms the
 * thinking overlay, and movePlan gives a one-move plan for a show. The tests cover held input,
 * stopping by Escape or the Magic button, keys allowed per lock mode, popups closed at lock start,
 * and a separate window left free.
 */
#include "MagicWindowFixture.h"

#include "app/MagicButton.h"

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QWheelEvent>

namespace {

// A widget inside the editor window that counts what reaches it.
class LockProbe : public QWidget {
  public:
    // Accepting drops and taking strong focus let the probe receive the drops and keys that tests
    // send it.
    explicit LockProbe(QWidget *parent) : QWidget(parent) {
        setAcceptDrops(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Tests read these counters before and after arming the lock, so an input the lock holds
    // leaves its counter unchanged.
    int presses = 0;
    int releases = 0;
    int doubleClicks = 0;
    int wheels = 0;
    int drops = 0;
    QList<int> keys;

  protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
    void mouseDoubleClickEvent(QMouseEvent *) override { ++doubleClicks; }
    void wheelEvent(QWheelEvent *) override { ++wheels; }
    void keyPressEvent(QKeyEvent *e) override { keys.append(e->key()); }
    void dragEnterEvent(QDragEnterEvent *e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent *e) override {
        ++drops;
        e->acceptProposedAction();
    }
};

void lockSendWheel(QWidget *w) {
    // A vertical angle delta of 120 at local point (10, 10), the size of one wheel step.
    QWheelEvent wheel(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
}

void lockSendDrop(QWidget *w) {
    // The MIME data lives on the stack. It outlives both events because sendEvent delivers them
    // synchronously.
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
}

// Sees what the lock let through, before the window's key commands and menu shortcuts, and
// keeps it from them (Ctrl+Q would quit, Ctrl+Z undo, Space play). A key press sent to a
// widget first goes round the shortcut map as a shortcut check: taken here, no shortcut runs.
class LockKeySpy : public QObject {
  public:
    QObject *target = nullptr;
    QList<int> seen;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // With no target the spy lets everything through, so keys sent outside lockKeyReaches
        // reach the window unchanged.
        if (!target)
            return false;
        // A ShortcutOverride check is taken on any object, so no shortcut can run. A plain
        // KeyPress is only taken on the target.
        const bool check = event->type() == QEvent::ShortcutOverride;
        if (!check && (watched != target || event->type() != QEvent::KeyPress))
            return false;
        seen.append(static_cast<QKeyEvent *>(event)->key());
        // Accepting the event and returning true consumes it, so neither the shortcut map nor the
        // widget acts on it.
        event->accept();
        return true;
    }
};

// Set in SetUp and cleared in TearDown, because the free function lockKeyReaches needs the
// fixture's spy.
LockKeySpy *lockSpy = nullptr;

// A key press straight to `w` (no shortcut map): whether the lock let it through.
bool lockKeyReaches(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods, const QString &text) {
    // The target is set only for this one send, so later QTest clicks are not swallowed.
    lockSpy->target = w;
    lockSpy->seen.clear();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    lockSpy->target = nullptr;
    // True only when the key got past the lock to the spy; a key the lock held is never seen.
    return lockSpy->seen.contains(key);
}

} // namespace

class MagicLockWindow : public MagicWindowTest {
  protected:
    void SetUp() override {
        MagicWindowTest::SetUp();
        // Installed before any lock arms: the lock, arming, puts itself in front of it.
        lockSpy = &spy;
        qApp->installEventFilter(&spy);
        // Three clips, so movePlan and the performer test always have a front clip to move.
        addSolids(3);
        probe = new LockProbe(window.get());
        probe->setGeometry(300, 400, 80, 60);
        probe->show();
        probe->raise();
        probe->setFocus();
        // A window action with a shortcut nothing else uses. Its firing count shows whether a
        // shortcut got through the lock.
        shortcut = new QAction(window.get());
        shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F11));
        window->addAction(shortcut);
        QObject::connect(shortcut, &QAction::triggered, [this] { ++fired; });
    }
    // The thinking overlay holds the window (Space passes), as a local run starts it.
    void lockThinking() {
        ASSERT_NE(MagicThinking::begin(&model(), QStringLiteral("Local"), Qt::white), nullptr);
        ASSERT_EQ(host->lock()->mode(), MagicLockFilter::Mode::thinking);
    }
    // A plan that moves the first clip: a show without performer holds the window.
    MagicPlan movePlan() {
        // Needs at least one clip. The plan moves that clip from its own start to 7.0.
        const Clip &first = model().project().clips.front();
        MagicPlan plan{model().project(), {}};
        plan.tasks.append(MagicTask(MagicEdit::move({first.id}, first.start, 7.0), {}, 0));
        return plan;
    }

    void TearDown() override {
        // The filter is removed before the base TearDown, so the spy, a fixture member, is not
        // left installed in the application.
        qApp->removeEventFilter(&spy);
        lockSpy = nullptr;
        MagicWindowTest::TearDown();
    }

    LockKeySpy spy;
    LockProbe *probe = nullptr;
    QAction *shortcut = nullptr;
    int fired = 0;
};

TEST_F(MagicLockWindow, ShortcutDoubleClickWheelAndDropAreHeld) {
    // Unlocked, each of them reaches the window.
    QTest::keyClick(probe, Qt::Key_F11, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fired, 1);
    QTest::mouseDClick(probe, Qt::LeftButton);
    EXPECT_EQ(probe->doubleClicks, 1);
    lockSendWheel(probe);
    EXPECT_EQ(probe->wheels, 1);
    lockSendDrop(probe);
    EXPECT_EQ(probe->drops, 1);

    lockThinking();
    // These are read after arming. A held double click must add neither a press nor a release.
    const int presses = probe->presses;
    const int releases = probe->releases;
    QTest::keyClick(probe, Qt::Key_F11, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fired, 1) << "the menu shortcut fired through the lock";
    QTest::mouseDClick(probe, Qt::LeftButton);
    EXPECT_EQ(probe->doubleClicks, 1);
    EXPECT_EQ(probe->presses, presses);
    EXPECT_EQ(probe->releases, releases) << "a held press still let its release through";
    lockSendWheel(probe);
    EXPECT_EQ(probe->wheels, 1);
    lockSendDrop(probe);
    EXPECT_EQ(probe->drops, 1);
    EXPECT_TRUE(MagicThinking::current()->holdsInput());
}

TEST_F(MagicLockWindow, EscapeWithModifiersAndMagicButtonStop) {
    // Escape stops the run with any modifier held. Each pass arms a fresh overlay, because
    // stopping ends the one before.
    const Qt::KeyboardModifiers modifierRows[] = {Qt::NoModifier, Qt::ShiftModifier,
                                                  Qt::ControlModifier | Qt::AltModifier};
    for (Qt::KeyboardModifiers mods : modifierRows) {
        lockThinking();
        const quint64 generation = MagicShow::generation();
        QTest::keyClick(probe, Qt::Key_Escape, mods);
        // The show generation grows by one per stop, so generation + 1 means exactly one stop took
        // place.
        EXPECT_EQ(MagicShow::generation(), generation + 1) << int(mods);
        EXPECT_TRUE(MagicThinking::current() && MagicThinking::current()->leaving());
        // The lock turns off at once, even while the overlay is still leaving.
        EXPECT_EQ(host->lock()->mode(), MagicLockFilter::Mode::off) << "input not free at once";
        EXPECT_FALSE(probe->keys.contains(Qt::Key_Escape));
    }

    lockThinking();
    auto *button = window->findChild<MagicButton *>();
    ASSERT_NE(button, nullptr);
    int prompts = 0;
    QObject::connect(button, &MagicButton::promptRequested, [&prompts] { ++prompts; });
    const QRectF face = anchorRect(QStringLiteral("magicButton"));
    const quint64 generation = MagicShow::generation();
    // The click lands at the centre of the magicButton anchor, mapped from window to button
    // coordinates.
    QTest::mouseClick(button, Qt::LeftButton, {},
                      button->mapFrom(window.get(), face.center().toPoint()));
    EXPECT_EQ(MagicShow::generation(), generation + 1);
    // The press stops the run. Its release must not also count as a click that asks for the
    // prompt.
    EXPECT_EQ(prompts, 0) << "the stopping click's release opened the prompt";
}

TEST_F(MagicLockWindow, QuitHideMinimiseAndSpacePassOnlyWhereAllowed) {
    struct KeyRow {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;
        bool thinking; // passes under the thinking overlay
        bool show;     // passes during a show
    };
    // For example, Space passes only under thinking, Ctrl+Shift+Q passes in neither mode, and a
    // lone Ctrl key passes in both.
    const KeyRow rows[] = {
        {Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"), true, true},
        {Qt::Key_H, Qt::ControlModifier, QStringLiteral("h"), true, true},
        {Qt::Key_M, Qt::ControlModifier, QStringLiteral("m"), true, true},
        // Caps Lock on: the text is upper-case, the key the same.
        {Qt::Key_Q, Qt::ControlModifier, QStringLiteral("Q"), true, true},
        {Qt::Key_M, Qt::ControlModifier, QStringLiteral("M"), true, true},
        {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("Q"), false, false},
        {Qt::Key_Z, Qt::ControlModifier, QStringLiteral("z"), false, false},
        {Qt::Key_S, Qt::ControlModifier, QStringLiteral("s"), false, false},
        {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true, false},
        {Qt::Key_Space, Qt::ShiftModifier, QStringLiteral(" "), false, false},
        {Qt::Key_Control, Qt::ControlModifier, QString(), true, true},
    };
    lockThinking();
    for (const KeyRow &row : rows)
        EXPECT_EQ(lockKeyReaches(probe, row.key, row.mods, row.text), row.thinking)
            << "thinking: " << QKeySequence(row.mods | row.key).toString().toStdString();
    // The overlay must be closed and the lock off before a show can arm show mode.
    MagicThinking::current()->close();
    ASSERT_EQ(host->lock()->mode(), MagicLockFilter::Mode::off);

    ASSERT_TRUE(MagicShow::play(movePlan(), &model()));
    ASSERT_EQ(host->lock()->mode(), MagicLockFilter::Mode::show);
    for (const KeyRow &row : rows)
        EXPECT_EQ(lockKeyReaches(probe, row.key, row.mods, row.text), row.show)
            << "show: " << QKeySequence(row.mods | row.key).toString().toStdString();
    MagicShow::stopAll();
    EXPECT_FALSE(MagicShow::isRunning());
    EXPECT_EQ(host->lock()->mode(), MagicLockFilter::Mode::off);
    // Once every show has stopped, Ctrl+Z reaches the probe again.
    EXPECT_TRUE(lockKeyReaches(probe, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("z")));
}

TEST_F(MagicLockWindow, OpenPopupClosesAtLockStart) {
    auto *menu = new QMenu(window.get());
    menu->addAction(QStringLiteral("Something"));
    menu->popup(window->mapToGlobal(QPoint(400, 300)));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    lockThinking();
    // Arming the lock closed the popup that was open.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(MagicLockWindow, SecondWindowEventsPass) {
    // A settings-like window of its own: typing and clicking there is never held, neither
    // under the thinking overlay nor during an outside agent's show.
    LockProbe other(nullptr);
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    lockThinking();
    EXPECT_TRUE(lockKeyReaches(&other, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(other.presses, 1);
    lockSendWheel(&other);
    EXPECT_EQ(other.wheels, 1);
    MagicThinking::current()->close();

    // A show with a performer arms performer mode rather than show mode.
    MagicShow::Performer performer;
    performer.name = QStringLiteral("Agent");
    performer.color = QColor(0x3D, 0x8B, 0xFD);
    const Clip first = model().project().clips.front();
    MagicShow::perform({MagicEdit::move({first.id}, first.start, 9.0)}, &model(), performer);
    ASSERT_TRUE(MagicShow::isRunning());
    ASSERT_EQ(host->lock()->mode(), MagicLockFilter::Mode::performer);
    EXPECT_TRUE(lockKeyReaches(&other, Qt::Key_B, Qt::NoModifier, QStringLiteral("b")));
    QTest::mouseClick(&other, Qt::LeftButton);
    // The presses count adds up across both locks: one under thinking, one now.
    EXPECT_EQ(other.presses, 2);
    // In the editor a key press hurries the agent's show and is swallowed.
    const double skip = MagicShow::current()->skip();
    EXPECT_FALSE(lockKeyReaches(probe, Qt::Key_B, Qt::NoModifier, QStringLiteral("b")));
    EXPECT_GT(MagicShow::current()->skip(), skip);
}
