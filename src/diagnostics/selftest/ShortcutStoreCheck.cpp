/*
 * Exercises ShortcutStore in a fixed order: key lookup on the defaults, reassigning and taking
 * over combos, reading them back from a fresh store, resetting, and menu shortcuts. The value held
 * under the store's defaults key is saved, cleared for the run and put back by a scope guard on
 * every exit. The caller's midway function runs after the edits and before the fresh stores read
 * them back.
 */
#include "diagnostics/selftest/ShortcutStoreCheck.h"

#include "diagnostics/ReportText.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QScopeGuard>

using namespace Qt::Literals::StringLiterals;

namespace {

std::optional<KeyCombo> shortcutsKeyCombo(int qtKey, Qt::KeyboardModifiers modifiers,
                                          const QString &text) {
    // A real key press event is built so that the probes go through KeyCombo::fromEvent.
    const QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, text);
    return KeyCombo::fromEvent(event);
}

KeyCombo shortcutsPlain(const QString &key, bool shift = false) {
    KeyCombo combo;
    combo.key = key;
    combo.shift = shift;
    return combo;
}

bool shortcutsMenuKey(const ShortcutStore &store, ShortcutAction action, int qtKey,
                      Qt::KeyboardModifiers modifiers) {
    // Passes only for a one-key sequence whose key and modifiers both equal the given ones
    // exactly.
    const std::optional<QKeySequence> key = store.menuShortcut(action);
    return key && key->count() == 1 && (*key)[0].key() == Qt::Key(qtKey) &&
           (*key)[0].keyboardModifiers() == modifiers;
}

} // namespace

namespace SelfTest {

CheckLine shortcutsCheck(const std::function<void()> &midway) {
    const QString key = QString::fromLatin1(ShortcutStore::defaultsKey);
    const QVariant held = UserDefaults::value(key);
    // Whatever happens below, the value found is what stays.
    const auto restore = qScopeGuard([&] {
        if (held.isValid())
            UserDefaults::setValue(key, held);
        else
            UserDefaults::remove(key);
    });
    UserDefaults::remove(key);

    ShortcutStore s1;
    const struct {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        QString text;
        ShortcutAction expected;
    } probes[] = {
        {Qt::Key_Space, Qt::NoModifier, u" "_s, ShortcutAction::playPause},
        {Qt::Key_S, Qt::ShiftModifier, u"S"_s, ShortcutAction::audioScrubbing},
        {Qt::Key_S, Qt::ControlModifier, u"s"_s, ShortcutAction::save},
        {Qt::Key_Backspace, Qt::ShiftModifier, QString(QChar(0x7f)), ShortcutAction::rippleDelete},
    };
    bool find = true;
    for (const auto &probe : probes) {
        const std::optional<KeyCombo> combo =
            shortcutsKeyCombo(probe.qtKey, probe.modifiers, probe.text);
        find = find && combo && s1.action(*combo) == probe.expected;
    }

    const KeyCombo p = shortcutsPlain(u"p"_s), s = shortcutsPlain(u"s"_s);
    const KeyCombo shiftS = shortcutsPlain(u"s"_s, true);
    s1.assign(p, ShortcutAction::snapping);
    // Assigning plain s to loop displaces nothing, so move expects no action back.
    const std::optional<ShortcutAction> d = s1.assign(s, ShortcutAction::loop);
    const bool move =
        s1.action(p) == ShortcutAction::snapping && s1.action(s) == ShortcutAction::loop && !d;
    // Shift+S starts as audioScrubbing's combo in the find probes, so giving it to loop must
    // return audioScrubbing and leave that action with no combos.
    const std::optional<ShortcutAction> d2 = s1.assign(shiftS, ShortcutAction::loop);
    const bool steal =
        d2 == ShortcutAction::audioScrubbing && s1.combos(ShortcutAction::audioScrubbing).isEmpty();
    if (midway)
        midway();

    ShortcutStore s2;
    // s2 is built after the edits, so it can read p for snapping only if s1's assignments reached
    // UserDefaults.
    const bool saved = s2.combos(ShortcutAction::snapping) == QList<KeyCombo>{p};
    s2.resetAll();
    // s3 is built after s2.resetAll, so reset checks what was persisted, not just what s2 holds in
    // memory.
    ShortcutStore s3;
    const bool reset =
        s3.combos(ShortcutAction::snapping) == ShortcutActions::defaults(ShortcutAction::snapping);
    // playPause must have no menu shortcut, while delete, rippleDelete and save map to Backspace,
    // Shift+Backspace and Ctrl+S.
    const bool menu =
        !s2.menuShortcut(ShortcutAction::playPause) &&
        shortcutsMenuKey(s2, ShortcutAction::delete_, Qt::Key_Backspace, Qt::NoModifier) &&
        shortcutsMenuKey(s2, ShortcutAction::rippleDelete, Qt::Key_Backspace, Qt::ShiftModifier) &&
        shortcutsMenuKey(s2, ShortcutAction::save, Qt::Key_S, Qt::ControlModifier);

    const bool passed = find && move && steal && saved && reset && menu;
    using ReportText::flag;
    return {passed, u"SHORTCUTS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" find="_s + flag(find) +
                        u" move="_s + flag(move) + u" steal="_s + flag(steal) + u" saved="_s +
                        flag(saved) + u" reset="_s + flag(reset) + u" menu="_s + flag(menu)};
}

} // namespace SelfTest
