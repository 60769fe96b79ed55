// Per-tab connections kept in step with a workspace's tabs. A tab that opens gets the
// connections `attach` makes (which may take a first look at it too); a tab that closes loses
// them, and `detach` drops what the owner kept for it. Main thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>

#include <functional>

class EditorModel;
class QObject;
class Workspace;

class TabWatch {
  public:
    using Attach = std::function<QList<QMetaObject::Connection>(EditorModel *)>;
    using Detach = std::function<void(EditorModel *)>;

    explicit TabWatch(Workspace &workspace) : m_workspace(workspace) {}
    ~TabWatch();
    TabWatch(const TabWatch &) = delete;
    TabWatch &operator=(const TabWatch &) = delete;

    // Attaches to the tabs open now and follows the workspace from then on; `context` is the
    // owner, whose slots the connections reach.
    void start(QObject *context, Attach attach, Detach detach);

  private:
    void sync();

    Workspace &m_workspace;
    Attach m_attach;
    Detach m_detach;
    QMetaObject::Connection m_tabsChanged;
    QHash<EditorModel *, QList<QMetaObject::Connection>> m_watches;
};
