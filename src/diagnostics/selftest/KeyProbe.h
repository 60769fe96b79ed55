// The shortcut check's probes: the stored overrides put in place or removed, and a synthetic
// key press turned into the combination the shortcut store would see. Main thread.
#pragma once

#include "ui/kit/KeyCombo.h"

#include <QByteArray>

#include <optional>

namespace SelfTest {

// Writes the "shortcuts" user default, or removes it for none (new stores start from the
// default bindings).
void storeShortcuts(const std::optional<QByteArray> &json);

// The combination of a key press made from a virtual key code: 49 Space, 1 S, 51 Backspace,
// 53 Escape (none); any other code reads as the character's key. None for an empty character.
std::optional<KeyCombo> keyCombo(QChar character, quint16 keyCode, Qt::KeyboardModifiers modifiers);

} // namespace SelfTest
