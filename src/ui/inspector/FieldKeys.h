// What a key and a lost focus mean to the inspector's typed fields, read in one place: Up and
// Down (without Ctrl, Alt or Meta) step the value, Shift a larger step; Escape, Return and
// Enter end the typing. Main thread only.
#pragma once

class QEvent;

struct FieldKey {
    bool step = false; // Up or Down
    bool up = false;
    bool large = false; // Shift held with an arrow
    bool ends = false;  // Escape, Return or Enter
    bool escape = false;

    // Reads a ShortcutOverride or KeyPress. A ShortcutOverride for one of the field's keys is
    // accepted, so that the key comes to the field instead of starting a shortcut.
    static FieldKey read(QEvent *event);
};

// A focus loss the field gets back soon (a menu popping up, such as Paste or Reset, or the
// window losing activation): committing then would apply half-typed text before the action.
bool focusComesBack(QEvent *focusOut);
