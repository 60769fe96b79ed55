/*
 * Probes for the shortcut check. storeShortcuts writes or removes the user default under the
 * shortcut store's defaults key. keyCombo builds a synthetic key press from a key code, a
 * character and modifiers, and hands it to KeyCombo::fromEvent to get the combination.
 */
#include "diagnostics/selftest/KeyProbe.h"

#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"

#include <QKeyEvent>

namespace SelfTest {

void storeShortcuts(const std::optional<QByteArray> &json) {
    const QString key = QString::fromLatin1(ShortcutStore::defaultsKey);
    if (json)
        UserDefaults::setValue(key, *json);
    else
        UserDefaults::remove(key);
}

std::optional<KeyCombo> keyCombo(QChar character, quint16 keyCode,
                                 Qt::KeyboardModifiers modifiers) {
    int key = 0;
    switch (keyCode) {
    case 49:
        key = Qt::Key_Space;
        break;
    case 1:
        key = Qt::Key_S;
        break;
    case 51:
        key = Qt::Key_Backspace;
        break;
    case 53:
        key = Qt::Key_Escape;
        break;
    default:
        if (character.isNull())
            return std::nullopt;
        // Any other code takes its key from the upper-cased character, so 'a' gives Qt::Key_A.
        key = QKeySequence(QString(character).toUpper())[0].key();
        break;
    }
    // Backspace and Escape carry no text, and code 49 always carries a single space whatever the
    // character is.
    const QString text = key == Qt::Key_Backspace || key == Qt::Key_Escape
                             ? QString()
                             : (keyCode == 49 ? QStringLiteral(" ") : QString(character));
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return KeyCombo::fromEvent(event);
}

} // namespace SelfTest
