/*
 * Checks MagicLock::verdict, which takes one input event, the window geometry and whether Space
 * may pass, and answers whether the event stops the run, is blocked or passes. Key events come
 * from lockKey with its modifier flags, and pointer, wheel, gesture and drop events from lockEvent
 * with a point and whether they fall in the editor. A table pairs each event with its expected
 * verdict. A second test covers a window without a Magic button and no window at all.
 */
#include "magic/MagicLock.h"

#include <Qt>

#include <gtest/gtest.h>

namespace {

using LockKind = MagicLock::Event::Kind;
using MagicLock::Verdict;

// One case: a name printed on failure, the event, the allowSpace argument given to verdict, and
// the verdict it must return.
struct LockRow {
    const char *name;
    MagicLock::Event event;
    bool allowSpace;
    Verdict expected;
};

// Every modifier defaults to off, so lockKey(Qt::Key_Q, true) is Ctrl+Q with nothing else held.
MagicLock::Event lockKey(int key, bool ctrl = false, bool shift = false, bool alt = false,
                         bool meta = false) {
    MagicLock::Event e;
    e.kind = LockKind::key;
    e.key = key;
    e.ctrl = ctrl;
    e.shift = shift;
    e.alt = alt;
    e.meta = meta;
    return e;
}

// inEditor defaults to true, so only rows that pass false describe input in another window.
MagicLock::Event lockEvent(LockKind kind, QPointF point = {}, bool inEditor = true) {
    MagicLock::Event e;
    e.kind = kind;
    e.point = point;
    e.inEditor = inEditor;
    return e;
}

} // namespace

// A 1480 × 940 window whose Magic button sits in the top strip at (1200, 12, 90, 28).
TEST(MagicLockVerdict, TableOfEvents) {
    // The button spans x 1200 to 1290 and y 12 to 40. So (1240, 25) and the edge point (1200, 25)
    // count as hits, while (300, 20) and (1400, 20) lie in the same strip but beside it.
    const MagicLock::Geometry g{QSizeF(1480, 940), QRectF(1200, 12, 90, 28)};
    const LockRow rows[] = {
        {"click on the Magic button", lockEvent(LockKind::leftPress, {1240, 25}), true,
         Verdict::stop},
        {"click on the button's left edge", lockEvent(LockKind::leftPress, {1200, 25}), false,
         Verdict::stop},
        {"click in the top strip left of the button (tab strip)",
         lockEvent(LockKind::leftPress, {300, 20}), true, Verdict::blocked},
        {"click in the top strip right of the button (Export)",
         lockEvent(LockKind::leftPress, {1400, 20}), true, Verdict::blocked},
        {"click on the timeline", lockEvent(LockKind::leftPress, {600, 700}), true,
         Verdict::blocked},
        {"right click", lockEvent(LockKind::otherPress, {1240, 25}), true, Verdict::blocked},
        {"wheel", lockEvent(LockKind::wheel, {600, 700}), true, Verdict::blocked},
        {"pinch", lockEvent(LockKind::gesture), true, Verdict::blocked},
        {"drop", lockEvent(LockKind::drop, {600, 700}), true, Verdict::blocked},
        {"click in another window", lockEvent(LockKind::leftPress, {1240, 25}, false), true,
         Verdict::pass},
        {"wheel in another window", lockEvent(LockKind::wheel, {}, false), false, Verdict::pass},
        {"Escape", lockKey(Qt::Key_Escape), false, Verdict::stop},
        {"Ctrl+Shift+Alt+Escape", lockKey(Qt::Key_Escape, true, true, true), false, Verdict::stop},
        {"Meta+Escape", lockKey(Qt::Key_Escape, false, false, false, true), true, Verdict::stop},
        {"Ctrl+Q", lockKey(Qt::Key_Q, true), false, Verdict::pass},
        {"Ctrl+H", lockKey(Qt::Key_H, true), false, Verdict::pass},
        {"Ctrl+M", lockKey(Qt::Key_M, true), true, Verdict::pass},
        {"Ctrl+Shift+Q", lockKey(Qt::Key_Q, true, true), true, Verdict::blocked},
        {"Ctrl+Alt+M", lockKey(Qt::Key_M, true, false, true), true, Verdict::blocked},
        {"Meta+Q", lockKey(Qt::Key_Q, false, false, false, true), true, Verdict::blocked},
        {"Q alone", lockKey(Qt::Key_Q), true, Verdict::blocked},
        {"Ctrl+Z", lockKey(Qt::Key_Z, true), true, Verdict::blocked},
        {"Ctrl+S", lockKey(Qt::Key_S, true), true, Verdict::blocked},
        {"Space while thinking", lockKey(Qt::Key_Space), true, Verdict::pass},
        {"Space during a show", lockKey(Qt::Key_Space), false, Verdict::blocked},
        {"Shift+Space while thinking", lockKey(Qt::Key_Space, false, true), true, Verdict::blocked},
        {"Ctrl+Space while thinking", lockKey(Qt::Key_Space, true), true, Verdict::blocked},
        {"Delete", lockKey(Qt::Key_Backspace), true, Verdict::blocked},
    };
    // verdict is called a second time only to print the name of the wrong answer when a row fails.
    for (const LockRow &row : rows)
        EXPECT_EQ(MagicLock::verdict(row.event, g, row.allowSpace), row.expected)
            << row.name << ": got "
            << MagicLock::verdictName(MagicLock::verdict(row.event, g, row.allowSpace));
}

TEST(MagicLockVerdict, WithoutButtonOrWindow) {
    // No Magic button shown: a click can only be held, never stop the run.
    const MagicLock::Geometry bare{QSizeF(1480, 940), std::nullopt};
    // With no button rectangle, a point in the top strip cannot hit the button, so a left press
    // there is only blocked. Escape still stops the run.
    EXPECT_EQ(MagicLock::verdict(lockEvent(LockKind::leftPress, {1340, 20}), bare, true),
              Verdict::blocked);
    EXPECT_EQ(MagicLock::verdict(lockKey(Qt::Key_Escape), bare, true), Verdict::stop);
    // No window: everything passes, Escape included.
    EXPECT_EQ(MagicLock::verdict(lockKey(Qt::Key_Escape), std::nullopt, true), Verdict::pass);
    // With no geometry, a wheel outside the editor passes even with allowSpace false.
    EXPECT_EQ(MagicLock::verdict(lockEvent(LockKind::wheel), std::nullopt, false), Verdict::pass);
}
