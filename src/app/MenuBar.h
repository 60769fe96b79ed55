// The menu bar built from the menu tables. Titles, enabled states and check marks are worked
// out when a menu opens; key equivalents come from the shortcut store and follow its changes.
// Every action is also added to the main window, so its shortcut works with the bar hidden.
// Main thread only.
#pragma once

#include "app/MenuTable.h"

#include <QList>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class ShortcutStore;

class MenuBar : public QObject {
    Q_OBJECT
  public:
    MenuBar(Workspace &workspace, const MenuCommands &commands, QMenuBar *bar, QWidget *window);

    // The lines "--dump-menu" prints: "MENU <menu>", then "MENU    <title> [<key> <modifiers>]
    // <name>" with " (off)" for a disabled item; the key is Qt's portable name, the modifiers
    // Qt's modifier bits.
    static QStringList dump(const QList<MenuSpec> &menus, Workspace &workspace,
                            const ShortcutStore &store);

    // The item titled so in the named menu (tests).
    QAction *action(const QString &menu, const QString &title) const;
    QMenu *menu(const QString &title) const;
    const QList<MenuSpec> &specs() const { return m_specs; }

  private:
    struct Item {
        QAction *action;
        MenuEntry entry;
    };
    void evaluate(QMenu *menu);
    void fillRecent(QMenu *menu);
    void applyShortcuts();

    Workspace &m_workspace;
    QList<MenuSpec> m_specs;
    QList<QMenu *> m_menus;
    QList<QList<Item>> m_items; // per menu
};
