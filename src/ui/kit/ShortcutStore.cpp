/*
 * Keeps per-action overrides of the default key combinations in m_changed. They are loaded once in
 * the constructor and written back through save() after each assign, clear, reset or resetAll,
 * each of which then emits shortcutsChanged. Lookups go through combos(), so an override, even an
 * empty one, wins over the defaults. The recording action is held here so the recorder and the
 * settings page share it; changing it emits recordingChanged.
 */
#include "ui/kit/ShortcutStore.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString storedKey() { return QString::fromLatin1(ShortcutStore::defaultsKey); }

} // namespace

ShortcutStore::ShortcutStore(QObject *parent) : QObject(parent) {
    const QVariant stored = UserDefaults::value(storedKey());
    QByteArray json;
    // The value may come back as text or as raw bytes; any other type leaves json empty and the
    // defaults in force.
    if (stored.typeId() == QMetaType::QString)
        json = stored.toString().toUtf8();
    else if (stored.typeId() == QMetaType::QByteArray)
        json = stored.toByteArray();
    if (!json.isEmpty())
        m_changed = decode(json).value_or(QHash<ShortcutAction, QList<KeyCombo>>{});
}

ShortcutStore &ShortcutStore::shared() {
    // Created on first use and never deleted.
    static ShortcutStore *const store = new ShortcutStore;
    return *store;
}

void ShortcutStore::setRecording(std::optional<ShortcutAction> action) {
    if (action == m_recording)
        return;
    m_recording = action;
    emit recordingChanged();
}

QList<KeyCombo> ShortcutStore::combos(ShortcutAction action) const {
    const auto it = m_changed.constFind(action);
    // An empty override list is returned as is; it does not bring back the defaults.
    return it != m_changed.cend() ? *it : ShortcutActions::defaults(action);
}

std::optional<QKeySequence> ShortcutStore::menuShortcut(ShortcutAction action) const {
    const QList<KeyCombo> list = combos(action);
    if (list.isEmpty())
        return std::nullopt;
    const KeyCombo &first = list.first();
    // For example, a first combination whose key text has two or more characters and only Shift is
    // not shown, unless the action is delete_ or rippleDelete.
    const bool shown = first.command || first.control || first.option || first.key.size() < 2 ||
                       action == ShortcutAction::delete_ || action == ShortcutAction::rippleDelete;
    if (!shown)
        return std::nullopt;
    return first.keySequence();
}

std::optional<ShortcutAction> ShortcutStore::action(const KeyCombo &combo) const {
    for (ShortcutAction a : ShortcutActions::all())
        if (combos(a).contains(combo))
            return a;
    return std::nullopt;
}

bool ShortcutStore::isPlainMenuKey(const KeyCombo &combo) const {
    if (combo.command || combo.control)
        return false;
    for (ShortcutAction a : ShortcutActions::all()) {
        if (!ShortcutActions::hasMenuItem(a))
            continue;
        const QList<KeyCombo> list = combos(a);
        if (list.isEmpty())
            continue;
        const KeyCombo &first = list.first();
        // Command and Control were ruled out for combo above, so only a first combination without
        // them can match, with key, Shift and Option all equal.
        if (!first.command && !first.control && first.key == combo.key &&
            first.shift == combo.shift && first.option == combo.option)
            return true;
    }
    return false;
}

std::optional<ShortcutAction> ShortcutStore::assign(const KeyCombo &combo, ShortcutAction action) {
    std::optional<ShortcutAction> loser;
    for (ShortcutAction other : ShortcutActions::all()) {
        if (other == action)
            continue;
        QList<KeyCombo> list = combos(other);
        if (!list.contains(combo))
            continue;
        // An action still on its defaults gets the reduced default list as an override, so
        // isChanged() turns true for it.
        list.removeAll(combo);
        m_changed.insert(other, list);
        loser = other;
    }
    // Replaces every earlier combination of action with this one, even if the action had several.
    m_changed.insert(action, {combo});
    save();
    emit shortcutsChanged();
    return loser;
}

void ShortcutStore::clear(ShortcutAction action) {
    // An empty list differs from reset(): the action keeps no shortcut instead of returning to its
    // defaults.
    m_changed.insert(action, {});
    save();
    emit shortcutsChanged();
}

void ShortcutStore::reset(ShortcutAction action) {
    m_changed.remove(action);
    save();
    emit shortcutsChanged();
}

void ShortcutStore::resetAll() {
    m_changed.clear();
    save();
    emit shortcutsChanged();
}

void ShortcutStore::save() {
    // With no overrides the key is removed instead of storing an empty object.
    if (m_changed.isEmpty())
        UserDefaults::remove(storedKey());
    else
        UserDefaults::setValue(storedKey(), QString::fromUtf8(encode(m_changed)));
}

QByteArray ShortcutStore::encode(const QHash<ShortcutAction, QList<KeyCombo>> &overrides) {
    QJsonObject object;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        QJsonArray list;
        for (const KeyCombo &combo : it.value())
            list.append(combo.toJson());
        object.insert(ShortcutActions::rawValue(it.key()), list);
    }
    // Member order follows the hash's iteration order, so two saves of equal overrides may differ
    // in text.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QHash<ShortcutAction, QList<KeyCombo>>>
ShortcutStore::decode(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    // Every member must decode, known name or not, before any is taken.
    QHash<ShortcutAction, QList<KeyCombo>> overrides;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One member that is not an array, or one combination that fails, rejects the whole value.
        if (!it.value().isArray())
            return std::nullopt;
        QList<KeyCombo> list;
        for (const QJsonValue &v : it.value().toArray()) {
            const auto combo = KeyCombo::fromJson(v);
            if (!combo)
                return std::nullopt;
            list.append(*combo);
        }
        if (const auto action = ShortcutActions::fromRaw(it.key()))
            overrides.insert(*action, list);
    }
    return overrides;
}
