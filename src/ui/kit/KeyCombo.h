// A key combination as the shortcut store keeps it: a key ("k", "=", or one of the named keys
// "space", "delete", "forwardDelete", "left", "right", "down", "up", "home", "end", "return",
// "tab", "pageUp", "pageDown") and four modifier flags under their stored names. Command is
// Ctrl, Option is Alt, Control is Meta here; shown the Linux way ("Ctrl+Shift+D").
#pragma once

#include <QJsonObject>
#include <QKeySequence>
#include <QString>

#include <optional>

class QKeyEvent;

struct KeyCombo {
    QString key;
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;

    friend bool operator==(const KeyCombo &, const KeyCombo &) = default;

    // From a key press: none for Escape, a lone modifier key and a key without characters.
    // Other keys are their character with the effect of Shift kept, lower-cased (Shift+A is
    // "a" with shift, Shift+= on a US keyboard is "+"); Shift+Tab is "tab" with shift.
    static std::optional<KeyCombo> fromEvent(const QKeyEvent &event);
    static std::optional<KeyCombo> fromKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                           const QString &text = {});
    // The key is a modifier on its own (Shift, Ctrl, ...), which never ends a recording.
    static bool isModifierKey(int qtKey);

    // The combination as a Qt key sequence, none for a key Qt cannot name.
    std::optional<QKeySequence> keySequence() const;
    // The shown form: "Ctrl+Shift+D", "Space", "Shift+Backspace".
    QString display() const;

    // {"key", "command", "shift", "option", "control"}; reading needs all five.
    QJsonObject toJson() const;
    static std::optional<KeyCombo> fromJson(const QJsonValue &value);
};

size_t qHash(const KeyCombo &combo, size_t seed = 0);
