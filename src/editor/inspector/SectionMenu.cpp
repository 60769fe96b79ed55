#include "editor/inspector/SectionMenu.h"

using Kind = SectionMenuItem::Kind;

QList<SectionMenuItem> SectionMenu::items(const QString &title) const {
    QList<SectionMenuItem> out;
    if (copyable) {
        out.append({Kind::copy, QStringLiteral("Copy ") + title, bool(copy), false});
        out.append({Kind::paste, QStringLiteral("Paste ") + title, bool(paste), true});
        if (resettable || remove)
            out.append({Kind::separator, {}, false, false});
    }
    if (resettable)
        out.append({Kind::reset, QStringLiteral("Reset"), bool(reset), true});
    if (remove)
        out.append({Kind::remove, QStringLiteral("Remove Effect"), true, true});
    return out;
}

void SectionMenu::run(Kind kind) const {
    const std::function<void()> *action = nullptr;
    switch (kind) {
    case Kind::copy:
        action = &copy;
        break;
    case Kind::paste:
        action = &paste;
        break;
    case Kind::reset:
        action = &reset;
        break;
    case Kind::remove:
        action = &remove;
        break;
    case Kind::separator:
        return;
    }
    if (*action)
        (*action)();
}
