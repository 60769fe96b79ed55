/*
 * m_watches maps each watched tab to its connections; sync first cuts and detaches tabs the
 * workspace no longer lists, then attaches new ones, and the destructor cuts every connection
 * still held.
 */
#include "editor/TabWatch.h"

#include "editor/Workspace.h"

TabWatch::~TabWatch() {
    QObject::disconnect(m_tabsChanged);
    for (const QList<QMetaObject::Connection> &connections : std::as_const(m_watches))
        for (const QMetaObject::Connection &connection : connections)
            QObject::disconnect(connection);
}

void TabWatch::start(QObject *context, Attach attach, Detach detach) {
    m_attach = std::move(attach);
    m_detach = std::move(detach);
    m_tabsChanged =
        QObject::connect(&m_workspace, &Workspace::tabsChanged, context, [this] { sync(); });
    sync();
}

void TabWatch::sync() {
    const QList<EditorModel *> tabs = m_workspace.tabs();
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (tabs.contains(it.key())) {
            ++it;
            continue;
        }
        for (const QMetaObject::Connection &connection : it.value())
            QObject::disconnect(connection);
        EditorModel *closed = it.key();
        // Erased before detach runs, so detach sees the tab already unwatched.
        it = m_watches.erase(it);
        m_detach(closed);
    }
    for (EditorModel *tab : tabs) {
        if (m_watches.contains(tab))
            continue;
        // Held before the first look, which may itself change the tabs.
        m_watches.insert(tab, {});
        const QList<QMetaObject::Connection> connections = m_attach(tab);
        // attach may change the tabs and re-enter sync through tabsChanged; if that dropped this
        // tab's entry, the fresh connections are cut instead of kept for a closed tab.
        if (auto it = m_watches.find(tab); it != m_watches.end())
            it->append(connections);
        else
            for (const QMetaObject::Connection &connection : connections)
                QObject::disconnect(connection);
    }
}
