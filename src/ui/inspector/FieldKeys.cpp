/*
 * Turns Qt key and focus-out events into the few facts the inspector's fields act on, and claims
 * the arrow and ending keys while Qt is deciding on shortcuts.
 */
#include "ui/inspector/FieldKeys.h"

#include <QFocusEvent>
#include <QKeyEvent>

FieldKey FieldKey::read(QEvent *event) {
    auto *key = static_cast<QKeyEvent *>(event);
    const auto mods = key->modifiers();
    FieldKey k;
    k.step = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
             !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    k.up = key->key() == Qt::Key_Up;
    k.large = mods.testFlag(Qt::ShiftModifier);
    k.escape = key->key() == Qt::Key_Escape;
    k.ends = k.escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only a ShortcutOverride is accepted here; a KeyPress is left untouched, so the caller still
    // decides whether to consume it.
    if (event->type() == QEvent::ShortcutOverride && (k.step || k.ends))
        event->accept();
    return k;
}

bool focusComesBack(QEvent *focusOut) {
    const auto reason = static_cast<QFocusEvent *>(focusOut)->reason();
    return reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
}
