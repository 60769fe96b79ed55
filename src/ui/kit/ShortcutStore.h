// The user's key bindings: overrides of the actions' defaults, kept in the user defaults under
// "shortcuts" as compact JSON ({"split": [{"key": "k", "command": true, ...}], ...}). Menus,
// the window's key commands, tooltips and the settings page all ask it. One shared store;
// tests and diagnostics may make more, each loading the same stored value. Main thread only.
#pragma once

#include "ui/kit/ShortcutAction.h"

#include <QHash>
#include <QObject>

class ShortcutStore : public QObject {
    Q_OBJECT

  public:
    static constexpr const char *defaultsKey = "shortcuts";

    // Loads the stored overrides: a value that is not JSON, not an object, or holds a
    // combination without all five members is ignored as a whole; unknown action names are
    // dropped.
    explicit ShortcutStore(QObject *parent = nullptr);
    static ShortcutStore &shared();

    // The overrides; an empty list means the action has no shortcut at all.
    const QHash<ShortcutAction, QList<KeyCombo>> &changed() const { return m_changed; }
    // The action whose combination the settings page is recording, if any.
    std::optional<ShortcutAction> recording() const { return m_recording; }
    void setRecording(std::optional<ShortcutAction> action);

    // The override when there is one (possibly empty), else the defaults.
    QList<KeyCombo> combos(ShortcutAction action) const;
    bool isChanged(ShortcutAction action) const { return m_changed.contains(action); }
    // The key its menu item shows: the first combination, when it has Ctrl, Meta or Alt, or is
    // a single character, or the action is a delete. Others are left to the key commands.
    std::optional<QKeySequence> menuShortcut(ShortcutAction action) const;
    // The first action, in declaration order, holding the combination.
    std::optional<ShortcutAction> action(const KeyCombo &combo) const;
    // A key without Ctrl or Meta that a menu item's first combination would take, so a focused
    // text field gets it instead.
    bool isPlainMenuKey(const KeyCombo &combo) const;

    // Binds the combination to the action alone, taking it from every other action; returns
    // the last action (in declaration order) that lost it.
    std::optional<ShortcutAction> assign(const KeyCombo &combo, ShortcutAction action);
    void clear(ShortcutAction action);
    void reset(ShortcutAction action);
    void resetAll();
    void save();

    // The stored form, and the overrides a stored text holds (none when it is rejected).
    static QByteArray encode(const QHash<ShortcutAction, QList<KeyCombo>> &overrides);
    static std::optional<QHash<ShortcutAction, QList<KeyCombo>>> decode(const QByteArray &json);

  signals:
    // The overrides changed (any of assign, clear, reset, resetAll).
    void shortcutsChanged();
    void recordingChanged();

  private:
    QHash<ShortcutAction, QList<KeyCombo>> m_changed;
    std::optional<ShortcutAction> m_recording;
};
