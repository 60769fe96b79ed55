// The main menus as tables: every item's title, the shortcut action whose key it shows, its
// enabled rule and what it does, always on the workspace's active tab at the moment it is
// asked. The menu bar and "--dump-menu" are both built from these tables, so a test reads
// the menus without a window.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class EditorModel;
class Workspace;

struct MenuEntry {
    enum class Kind { action, toggle, recent, separator };
    Kind kind = Kind::action;
    QString title;
    // The shortcut action (raw value) whose first combination the item shows; empty for none.
    QString shortcut;
    // The key of an item that no shortcut action names (Quit's Ctrl+Q); the user cannot rebind
    // it.
    QKeySequence fixedKey;
    // A stable name for the item's command, shown by "--dump-menu".
    QString name;
    // None: always enabled.
    std::function<bool(Workspace &)> enabled;
    std::function<void(Workspace &)> run;
    // Toggles read and write one switch of the active tab.
    std::function<bool(EditorModel &)> isOn;
    std::function<void(EditorModel &, bool)> setOn;
    // The caption item's title follows the selection.
    std::function<QString(Workspace &)> dynamicTitle;

    QString titleFor(Workspace &ws) const { return dynamicTitle ? dynamicTitle(ws) : title; }
    bool isEnabled(Workspace &ws) const { return !enabled || enabled(ws); }
};

struct MenuSpec {
    QString title;
    QList<MenuEntry> entries;
};

// What the menus call outside the workspace.
struct MenuCommands {
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
};

namespace MenuTable {

// The menus in bar order: File, Edit, View, Clip, Mark, Window, Help.
QList<MenuSpec> mainMenus(const MenuCommands &commands);

// "Trip" for ".../Trip.wick".
QString recentTitle(const QString &path);

} // namespace MenuTable
