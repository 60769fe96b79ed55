/*
 * Builds a section menu's items from which of its actions and flags are set, and dispatches a
 * chosen item kind back to its action.
 */
#include "editor/inspector/SectionMenu.h"

using MenuKind = SectionMenuItem::Kind;

QList<SectionMenuItem> SectionMenu::items(const QString &title) const {
    QList<SectionMenuItem> out;
    if (copyable) {
        // Copy and Paste always appear for a copyable section but are enabled only when their
        // action is set.
        out.append({MenuKind::copy, QStringLiteral("Copy ") + title, bool(copy), false});
        out.append({MenuKind::paste, QStringLiteral("Paste ") + title, bool(paste), true});
        // The separator is added only when a Reset or Remove item follows it.
        if (resettable || remove)
            out.append({MenuKind::separator, {}, false, false});
    }
    if (resettable)
        out.append({MenuKind::reset, QStringLiteral("Reset"), bool(reset), true});
    if (remove)
        out.append({MenuKind::remove, QStringLiteral("Remove Effect"), true, true});
    return out;
}

void SectionMenu::run(MenuKind kind) const {
    const std::function<void()> *action = nullptr;
    switch (kind) {
    case MenuKind::copy:
        action = &copy;
        break;
    case MenuKind::paste:
        action = &paste;
        break;
    case MenuKind::reset:
        action = &reset;
        break;
    case MenuKind::remove:
        action = &remove;
        break;
    case MenuKind::separator:
        return;
    }
    // An item whose action is unset does nothing.
    if (*action)
        (*action)();
}
