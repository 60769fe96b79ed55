#include "ui/kit/ActionItem.h"

ActionItem::ActionItem(const QString &title, bool enabled, bool checked,
                       std::function<void()> handler, QObject *parent)
    : QAction(menuText(title), parent), m_handler(std::move(handler)) {
    setEnabled(enabled);
    // Only a ticked item is checkable: an unchecked checkable item draws an empty box.
    setCheckable(checked);
    setChecked(checked);
    connect(this, &QAction::triggered, this, [this] {
        if (m_handler)
            m_handler();
    });
}

QString ActionItem::menuText(const QString &title) {
    QString text = title;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}
