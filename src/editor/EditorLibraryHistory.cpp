// Small library services on the current project: deleting one folder, the remembered Magic
// requests, and the export name and folder. The history and the export target are direct writes.
#include "editor/EditorModel.h"

using namespace Qt::Literals::StringLiterals;

void EditorModel::deleteFolder(const QString &path) { deleteLibraryItems({}, {path}); }

QList<MagicHistory::Entry> EditorModel::magicHistory() const {
    if (!m_project.magicHistory)
        return {};
    return QList<MagicHistory::Entry>(m_project.magicHistory->begin(),
                                      m_project.magicHistory->end());
}

void EditorModel::recordMagicRequest(const QString &text, const QString &tab) {
    auto history = MagicHistory::add(
        text, tab, m_project.magicHistory.value_or(SharedList<MagicHistory::Entry>()),
        mainLoop().now());
    if (!history)
        return;
    Project p = m_project;
    p.magicHistory = std::move(*history);
    setProject(std::move(p));
    setIsDirty(true);
}

void EditorModel::setExportTarget(const QString &name, const QString &folder) {
    if (m_project.exportName == name && m_project.exportDir == folder)
        return;
    Project p = m_project;
    p.exportName = name;
    setProject(p);
    p.exportDir = folder;
    setProject(std::move(p));
    setIsDirty(true);
}
