// Small library services on the current project: deleting one folder, the remembered Magic
// requests, and the export name and folder. The history and the export target are direct writes.
#include "editor/EditorModel.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype magicHistoryLimit = 20;

// The history with `text` recorded first; none when the trimmed text is empty.
std::optional<SharedList<MagicHistory::Entry>>
addingMagicRequest(const QString &text, const QString &tab,
                   const SharedList<MagicHistory::Entry> &history, const QDateTime &now) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    SharedList<MagicHistory::Entry> result = history;
    result.removeIf([&](const MagicHistory::Entry &e) { return e.text.trimmed() == trimmed; });
    result.insert(0, MagicHistory::Entry{trimmed, tab, MagicHistory::Entry::fromDateTime(now)});
    while (result.size() > magicHistoryLimit)
        result.removeAt(result.size() - 1);
    return result;
}

} // namespace

void EditorModel::deleteFolder(const QString &path) { deleteLibraryItems({}, {path}); }

QList<MagicHistory::Entry> EditorModel::magicHistory() const {
    if (!m_project.magicHistory)
        return {};
    return QList<MagicHistory::Entry>(m_project.magicHistory->begin(),
                                      m_project.magicHistory->end());
}

void EditorModel::recordMagicRequest(const QString &text, const QString &tab) {
    auto history = addingMagicRequest(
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
