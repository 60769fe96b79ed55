/*
 * Builds the Qt menu bar from the menu tables and keeps it in step with the workspace's active
 * tab. The constructor turns each MenuSpec into a QMenu and each action or toggle entry into a
 * QAction, kept as an Item beside its entry; m_items holds one list per menu in the same order as
 * m_menus and m_specs, and every lookup relies on that index match. Opening a menu recomputes
 * titles, enabled states and check marks, and closing it re-enables every item so keys still reach
 * the triggered handler, which asks the enable rule itself. dump renders the same tables as text
 * without any widgets.
 */
#include "app/MenuBar.h"

#include "app/settings/SettingsWindow.h"
#include "app/settings/Updates.h"
#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "ui/kit/ShortcutStore.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// Menu texts treat "&" as a mnemonic mark; names from outside keep theirs.
QString actionText(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

// An entry with no shortcut action falls back to its fixed key, and an empty fixed key gives no
// key at all. An entry naming a shortcut action gets whatever the store maps that action to, or no
// key when the raw name is not a known action. Quit, with no shortcut name and a fixed Ctrl+Q,
// takes the first branch.
std::optional<QKeySequence> menuKey(const ShortcutStore &store, const MenuEntry &entry) {
    if (entry.shortcut.isEmpty())
        return entry.fixedKey.isEmpty() ? std::nullopt : std::optional(entry.fixedKey);
    const auto action = ShortcutActions::fromRaw(entry.shortcut);
    return action ? store.menuShortcut(*action) : std::nullopt;
}

// The updates command is always replaced here, so whatever the caller put in checkForUpdates is
// ignored and the item calls the shared Updates instance.
MenuCommands withUpdates(MenuCommands commands) {
    commands.checkForUpdates = [] { Updates::shared().checkNow(); };
    return commands;
}

} // namespace

// The bar is the QObject parent, so this object lives as long as the bar. Separators and recent
// submenus get no Item, so m_items holds only action and toggle entries.
MenuBar::MenuBar(Workspace &workspace, const MenuCommands &commands, QMenuBar *bar, QWidget *window)
    : QObject(bar), m_workspace(workspace), m_specs(MenuTable::mainMenus(withUpdates(commands))) {
    for (const MenuSpec &spec : m_specs) {
        QMenu *menu = bar->addMenu(spec.title);
        m_menus.append(menu);
        QList<Item> items;
        for (const MenuEntry &entry : spec.entries) {
            if (entry.kind == MenuEntry::Kind::separator) {
                menu->addSeparator();
                continue;
            }
            // The submenu is rebuilt on every opening, so it lists the active tab's recent
            // projects as they are at that moment.
            if (entry.kind == MenuEntry::Kind::recent) {
                QMenu *recent = menu->addMenu(entry.title);
                connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillRecent(recent); });
                continue;
            }
            QAction *action = menu->addAction(actionText(entry.title));
            // Only toggles show a check mark; evaluate sets it from the active tab each time the
            // menu opens.
            action->setCheckable(entry.kind == MenuEntry::Kind::toggle);
            // A window shortcut: it works while the main window is the active window.
            window->addAction(action);
            // The entry is captured by value, so the handler keeps its own copy of the closures
            // after the loop's reference is gone.
            connect(action, &QAction::triggered, this, [this, entry] {
                // The rule is asked again: a key may fire an item the menu last showed enabled.
                if (entry.isEnabled(m_workspace))
                    entry.run(m_workspace);
            });
            items.append({action, entry});
        }
        // Appended once per menu, including a menu with no items, so m_items[i] always belongs to
        // m_menus[i].
        m_items.append(items);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { evaluate(menu); });
        connect(menu, &QMenu::aboutToHide, this, [this, menu] {
            // Keys are checked when they fire; a stale disabled state must not block them.
            for (const Item &item : m_items[m_menus.indexOf(menu)])
                item.action->setEnabled(true);
        });
    }
    // The desktop's settings item, which the other system puts in its application menu: not a
    // table entry, so "--dump-menu" lists the main menus only.
    if (QMenu *edit = menu(QStringLiteral("Edit"))) {
        // The Settings action stays out of m_items, so applyShortcuts and evaluate never touch its
        // fixed Ctrl+Comma key or its enabled state.
        edit->addSeparator();
        QAction *settings = edit->addAction(QStringLiteral("Settings…"));
        settings->setObjectName(QStringLiteral("showSettings"));
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        settings->setMenuRole(QAction::PreferencesRole);
        window->addAction(settings);
        connect(settings, &QAction::triggered, this, [] { SettingsWindow::open(); });
    }
    // Run once here so the keys are set before the store first reports a change.
    applyShortcuts();
    connect(&ShortcutStore::shared(), &ShortcutStore::shortcutsChanged, this,
            &MenuBar::applyShortcuts);
}

// An unbound entry gets an empty sequence, which clears a key it held before the store changed.
void MenuBar::applyShortcuts() {
    const ShortcutStore &store = ShortcutStore::shared();
    for (const QList<Item> &items : m_items)
        for (const Item &item : items)
            item.action->setShortcut(menuKey(store, item.entry).value_or(QKeySequence()));
}

// A menu not built by this object (index -1) is ignored. Titles pass through actionText, so an
// ampersand in a dynamic title such as the captions command stays literal.
void MenuBar::evaluate(QMenu *menu) {
    const qsizetype i = m_menus.indexOf(menu);
    if (i < 0)
        return;
    for (const Item &item : m_items[i]) {
        item.action->setText(actionText(item.entry.titleFor(m_workspace)));
        item.action->setEnabled(item.entry.isEnabled(m_workspace));
        if (item.entry.kind == MenuEntry::Kind::toggle)
            item.action->setChecked(item.entry.isOn(*m_workspace.active()));
    }
}

// Cleared first so repeated openings do not stack actions. With no recent paths the menu holds
// only a disabled Clear Menu and no separator. Each action captures its path and opens it through
// whichever tab is active when it fires.
void MenuBar::fillRecent(QMenu *menu) {
    menu->clear();
    const QStringList recent = m_workspace.active()->recentProjects();
    for (const QString &path : recent) {
        QAction *a = menu->addAction(actionText(MenuTable::recentTitle(path)));
        connect(a, &QAction::triggered, this,
                [this, path] { m_workspace.active()->openRecent(path); });
    }
    if (!recent.isEmpty())
        menu->addSeparator();
    QAction *clear = menu->addAction(QStringLiteral("Clear Menu"));
    clear->setEnabled(!recent.isEmpty());
    connect(clear, &QAction::triggered, this,
            [this] { m_workspace.active()->clearRecentProjects(); });
}

// Matches the table title, not the text shown, so an item whose title follows the selection is
// still found under its fixed title. Both sizes are checked, though after construction they are
// equal.
QAction *MenuBar::action(const QString &menu, const QString &title) const {
    for (qsizetype i = 0; i < m_specs.size() && i < m_items.size(); ++i) {
        if (m_specs[i].title != menu)
            continue;
        for (const Item &item : m_items[i])
            if (item.entry.title == title)
                return item.action;
    }
    return nullptr;
}

// Returns the first menu with that title, or null; the constructor uses it to find Edit.
QMenu *MenuBar::menu(const QString &title) const {
    for (QMenu *m : m_menus)
        if (m->title() == title)
            return m;
    return nullptr;
}

// Only the first combination of a key sequence is printed, split into the bare key and the
// modifier bits. For Quit the line is "MENU    Quit [Q 67108864] quit", 67108864 being
// Qt::ControlModifier; an item without a key prints "[ 0]". Recent entries count as enabled;
// titles come from titleFor, so dynamic titles need an active tab.
QStringList MenuBar::dump(const QList<MenuSpec> &menus, Workspace &workspace,
                          const ShortcutStore &store) {
    QStringList lines;
    for (const MenuSpec &spec : menus) {
        lines.append(QStringLiteral("MENU ") + spec.title);
        for (const MenuEntry &e : spec.entries) {
            if (e.kind == MenuEntry::Kind::separator) {
                lines.append(QStringLiteral("MENU     [ 0] -"));
                continue;
            }
            QString key;
            quint64 mask = 0;
            if (const auto seq = menuKey(store, e); seq && !seq->isEmpty()) {
                const QKeyCombination combo = (*seq)[0];
                key = QKeySequence(combo.key()).toString(QKeySequence::PortableText);
                mask = quint64(combo.keyboardModifiers().toInt());
            }
            const bool on = e.kind == MenuEntry::Kind::recent || e.isEnabled(workspace);
            lines.append(QStringLiteral("MENU    %1 [%2 %3] %4%5")
                             .arg(e.titleFor(workspace), key, QString::number(mask),
                                  e.name.isEmpty() ? QStringLiteral("-") : e.name,
                                  on ? QString() : QStringLiteral(" (off)")));
        }
    }
    return lines;
}
