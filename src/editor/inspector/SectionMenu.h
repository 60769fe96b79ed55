// What an inspector section's menu offers: copy, paste, reset and remove actions, and the
// items the menu button shows for them. A plain value; main thread (the actions edit).
#pragma once

#include <QList>
#include <QString>

#include <functional>

struct SectionMenuItem {
    enum class Kind { copy, paste, separator, reset, remove };
    Kind kind = Kind::separator;
    QString text;
    bool enabled = false;
    // Paste, Reset and Remove Effect drop a half-typed value before they edit.
    bool discardsFocus = false;
    friend bool operator==(const SectionMenuItem &, const SectionMenuItem &) = default;
};

struct SectionMenu {
    std::function<void()> copy;
    std::function<void()> paste;
    bool copyable = false;
    std::function<void()> reset;
    bool resettable = false;
    std::function<void()> remove;

    // Not copyable, not resettable and nothing to remove: the menu is not shown.
    bool isEmpty() const { return !copyable && !resettable && !remove; }
    // The items in menu order for a section titled `title` (the title as written).
    QList<SectionMenuItem> items(const QString &title) const;
    // Runs the action behind an item kind, if present.
    void run(SectionMenuItem::Kind kind) const;
};
