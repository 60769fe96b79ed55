/*
 * Converts between Qt key events, a stored key combination and QKeySequence. fromKey names special
 * keys through a fixed table, lower-cases printable characters, and records four modifier flags:
 * Ctrl maps to command, Alt to option and Meta to control. keySequence reverses the table. display
 * shows the native text of that sequence, or a string it builds itself when there is none. toJson
 * and fromJson carry the five fields.
 */
#include "ui/kit/KeyCombo.h"

#include <QHashFunctions>
#include <QKeyEvent>

#include <array>
#include <utility>

namespace {

struct NamedKey {
    const char *name;
    int qtKey;
};

// "delete" stands for Backspace and "forwardDelete" for the Delete key. The table serves lookups
// in both directions, and each name and each key appears in it once.
constexpr std::array<NamedKey, 13> namedKeys{{
    {"space", Qt::Key_Space},
    {"delete", Qt::Key_Backspace},
    {"forwardDelete", Qt::Key_Delete},
    {"left", Qt::Key_Left},
    {"right", Qt::Key_Right},
    {"down", Qt::Key_Down},
    {"up", Qt::Key_Up},
    {"home", Qt::Key_Home},
    {"end", Qt::Key_End},
    {"return", Qt::Key_Return},
    {"tab", Qt::Key_Tab},
    {"pageUp", Qt::Key_PageUp},
    {"pageDown", Qt::Key_PageDown},
}};

const char *nameOf(int qtKey) {
    // Keypad Enter and Backtab fold into "return" and "tab", so they give the same combination as
    // the main keys.
    if (qtKey == Qt::Key_Enter)
        qtKey = Qt::Key_Return;
    if (qtKey == Qt::Key_Backtab)
        qtKey = Qt::Key_Tab;
    for (const NamedKey &named : namedKeys)
        if (named.qtKey == qtKey)
            return named.name;
    return nullptr;
}

std::optional<int> qtKeyOf(const QString &key) {
    for (const NamedKey &named : namedKeys)
        if (key == QLatin1String(named.name))
            return named.qtKey;
    const QList<uint> points = key.toUcs4();
    if (points.size() != 1)
        return std::nullopt;
    // Upper-casing "a" gives 0x41, which is Qt::Key_A.
    const uint upper = QChar::toUpper(points.first());
    // Qt names printable keys by their upper-case code point.
    if (upper < 0x20 || upper >= 0x01000000 || (upper >= 0x7f && upper < 0xa0))
        return std::nullopt;
    return int(upper);
}

} // namespace

bool KeyCombo::isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

std::optional<KeyCombo> KeyCombo::fromKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                          const QString &text) {
    // Escape and presses of a modifier alone never form a combination.
    if (qtKey == Qt::Key_Escape || isModifierKey(qtKey))
        return std::nullopt;
    KeyCombo combo;
    combo.command = modifiers.testFlag(Qt::ControlModifier);
    // Backtab counts as Shift+Tab, so shift is set even when the modifier flag is missing.
    combo.shift = modifiers.testFlag(Qt::ShiftModifier) || qtKey == Qt::Key_Backtab;
    combo.option = modifiers.testFlag(Qt::AltModifier);
    combo.control = modifiers.testFlag(Qt::MetaModifier);
    if (const char *name = nameOf(qtKey)) {
        combo.key = QString::fromLatin1(name);
        return combo;
    }
    // Printable keys carry their character (with Shift's effect) as the key code; text() is
    // bent by Ctrl, so it is only the fallback for keys Qt does not name.
    if (qtKey > 0x20 && qtKey < 0x01000000 && QChar::isPrint(char32_t(qtKey))) {
        const char32_t point = char32_t(qtKey);
        combo.key = QString::fromUcs4(&point, 1).toLower();
        return combo;
    }
    // Reached only for codes outside the printable range that still produce printable text; that
    // whole text is lower-cased and used as the key.
    if (!text.isEmpty() && text.at(0).isPrint()) {
        combo.key = text.toLower();
        return combo;
    }
    return std::nullopt;
}

std::optional<KeyCombo> KeyCombo::fromEvent(const QKeyEvent &event) {
    return fromKey(event.key(), event.modifiers(), event.text());
}

std::optional<QKeySequence> KeyCombo::keySequence() const {
    const std::optional<int> qtKey = qtKeyOf(key);
    if (!qtKey)
        return std::nullopt;
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::ControlModifier, command);
    modifiers.setFlag(Qt::ShiftModifier, shift);
    modifiers.setFlag(Qt::AltModifier, option);
    modifiers.setFlag(Qt::MetaModifier, control);
    // For example, key "s" with command and shift gives Ctrl+Shift+S.
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(*qtKey)));
}

QString KeyCombo::display() const {
    // The fallback runs only when the key has no Qt code, such as text of several characters from
    // fromKey's last branch; it lists modifiers as Meta, Ctrl, Alt, Shift.
    if (const auto sequence = keySequence())
        return sequence->toString(QKeySequence::NativeText);
    QString shown;
    if (control)
        shown += QStringLiteral("Meta+");
    if (command)
        shown += QStringLiteral("Ctrl+");
    if (option)
        shown += QStringLiteral("Alt+");
    if (shift)
        shown += QStringLiteral("Shift+");
    return shown + key.toUpper();
}

QJsonObject KeyCombo::toJson() const {
    return QJsonObject{{QStringLiteral("key"), key},
                       {QStringLiteral("command"), command},
                       {QStringLiteral("shift"), shift},
                       {QStringLiteral("option"), option},
                       {QStringLiteral("control"), control}};
}

std::optional<KeyCombo> KeyCombo::fromJson(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue key = o.value(QStringLiteral("key"));
    if (!key.isString())
        return std::nullopt;
    KeyCombo combo;
    combo.key = key.toString();
    // All four flags must be present as booleans; a missing flag or one of another type rejects
    // the whole combination instead of defaulting to false.
    const std::pair<const char *, bool *> flags[] = {{"command", &combo.command},
                                                     {"shift", &combo.shift},
                                                     {"option", &combo.option},
                                                     {"control", &combo.control}};
    for (const auto &[name, flag] : flags) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (!v.isBool())
            return std::nullopt;
        *flag = v.toBool();
    }
    return combo;
}

size_t qHash(const KeyCombo &combo, size_t seed) {
    // Packs the four flags into the bits 1, 2, 4 and 8, so combinations that differ only in
    // modifiers hash differently; command with shift gives 3.
    const int flags = (combo.command ? 1 : 0) | (combo.shift ? 2 : 0) | (combo.option ? 4 : 0) |
                      (combo.control ? 8 : 0);
    return qHashMulti(seed, combo.key, flags);
}
