// A menu item that runs a stored function: the item of the context menus the timeline,
// inspector and Magic prompt build. Its enabled and checked states are the ones given (menus
// compute them when they are about to show); the title is shown as plain text ("&" is kept).
#pragma once

#include <QAction>

#include <functional>

class ActionItem : public QAction {
    Q_OBJECT

  public:
    ActionItem(const QString &title, bool enabled, bool checked, std::function<void()> handler,
               QObject *parent = nullptr);

    // "Copy & Paste" as a menu shows it ("&&": no mnemonic).
    static QString menuText(const QString &title);

  private:
    std::function<void()> m_handler;
};
