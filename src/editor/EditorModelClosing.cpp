// Between the user and the tab's document file: the close dialog, Save and Save As, the
// open panel, resetting the last tab, and the recent projects.
#include "editor/CloseQuestions.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/SessionDocumentAccess.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int firstButton = 1000;
constexpr int thirdButton = 1002;

QString quoted(const QString &name) { return u"“"_s + name + u"”"_s; }

} // namespace

bool EditorModel::confirmClose(bool quitting) {
    using Question = CloseQuestions::State;
    CloseQuestions &questions = CloseQuestions::shared();
    questions.set(this, Question::open);
    const bool closing = [this, quitting] {
        // A save still writing decides first whether there is anything left to ask about.
        settleSave();
        if (m_pendingSessionPath && storedSessionValue(u"recoveryFor"_s) == *m_pendingSessionPath) {
            if (quitting)
                return true;
            EditorHost::Alert alert{u"关闭待恢复工程？"_s,
                                    quoted(documentName()) + u" 有尚未写入工程的修改。"_s,
                                    {u"保留"_s, u"放弃恢复稿并关闭"_s}};
            return host().runAlert(alert) == firstButton + 1;
        }
        // A tab with a document file is saved or asked about even without clips or shots: its
        // library, markers and format are part of the document too.
        if (autosaveEnabled()) {
            if (quitting || !m_isDirty)
                return true;
            if (m_fileURL) {
                // The tab closes at once only when its work is in the document. Otherwise (the
                // document changed on disk, its folder is gone, the write failed) the work is in
                // the draft at best, which closing would delete: ask.
                const FlushResult flushed = flushToDisk();
                if (flushed == FlushResult::clean || flushed == FlushResult::saved)
                    return true;
                return askToSave(quitting);
            }
            // Media, markers and names are work too; only a new project has none.
            if (isNewProject(m_project))
                return true;
            EditorHost::Alert alert{u"Discard unsaved changes?"_s,
                                    u"Your changes to "_s + quoted(documentName()) +
                                        u" will be lost."_s,
                                    {u"Discard"_s, u"Cancel"_s}};
            if (host().runAlert(alert) != firstButton)
                return false;
            discardUnsavedChanges();
            return true;
        }
        commitLiveEdit();
        if (!m_isDirty)
            return true;
        if (!m_fileURL && isNewProject(m_project))
            return true;
        return askToSave(quitting);
    }();
    // A quit is decided by every tab's answer: endQuit settles it.
    if (!quitting)
        questions.set(this, closing ? Question::closed : Question::none);
    return closing;
}

bool EditorModel::askToSave(bool quitting) {
    EditorHost::Alert alert{u"Save changes to "_s + quoted(documentName()) + u"?"_s,
                            u"Your changes will be lost if you don't save them."_s,
                            {u"Save"_s, u"Cancel"_s, u"Don't Save"_s}};
    switch (host().runAlert(alert)) {
    case firstButton:
        save();
        settleSave();
        return !m_isDirty;
    case thirdButton:
        // A quit can still be called off by a later tab's answer or a failed write: the
        // work stays until it goes through.
        if (quitting)
            m_discardAtQuit = true;
        else
            discardUnsavedChanges();
        return true;
    default:
        return false;
    }
}

void EditorModel::endQuit(bool wentAhead) {
    if (std::exchange(m_discardAtQuit, false) && wentAhead)
        discardUnsavedChanges();
    CloseQuestions::shared().set(this, wentAhead ? CloseQuestions::State::closed
                                                 : CloseQuestions::State::none);
}

bool EditorModel::isNewProject(const Project &project) {
    Project fresh;
    const auto sameTracks = [](SharedList<Track> &made, const SharedList<Track> &given) {
        if (made.size() != given.size())
            return false;
        for (qsizetype i = 0; i < made.size(); ++i)
            made.edit(i).id = given[i].id;
        return true;
    };
    return sameTracks(fresh.videoTracks, project.videoTracks) &&
           sameTracks(fresh.audioTracks, project.audioTracks) && fresh == project;
}

void EditorModel::discardUnsavedChanges() {
    removeDraft();
    if (!isTestLaunch())
        UserDefaults::remove(slotKey(u"recoveryFor"_s));
    setLastRecovered(std::nullopt);
    setIsDirty(false);
    if (!m_fileURL && storedSessionValue(u"lastSession"_s) == u"untitled"_s)
        setLastSession(std::nullopt);
}

void EditorModel::removeDraft() {
    advanceDraftEpoch();
    const QString recovery = recoveryURL();
    // On the queue, after any write already there, so no queued draft comes back after it.
    autosaveQueue().sync([&recovery] { QFile::remove(recovery); });
}

bool EditorModel::resetToNewProject() {
    restoreIfNeeded();
    // A blank tab may still hold markers or names of its own; only a new project goes unasked.
    if (isBlank() && isNewProject(m_project))
        return true;
    if (!confirmClose(false))
        return false;
    load(Project(), std::nullopt, false);
    // Whatever waited on the question was told its project closed; the tab is new now.
    CloseQuestions::shared().set(this, CloseQuestions::State::none);
    removeDraft();
    if (!isTestLaunch())
        UserDefaults::remove(slotKey(u"recoveryFor"_s));
    setLastRecovered(std::nullopt);
    setLastSession(std::nullopt);
    return true;
}

void EditorModel::openNewTab() { host().newTab(); }

void EditorModel::save() {
    if (!m_fileURL) {
        saveAs();
        return;
    }
    const QString file = *m_fileURL;
    saveDocument(file);
    noteRecentProject(file);
}

void EditorModel::saveAs() {
    if (m_pendingSessionPath) {
        chooseSessionFile();
        return;
    }
    std::optional<QString> chosen =
        host().chooseFileToSave(u"Save As"_s, documentName() + u".wick"_s);
    if (!chosen)
        return;
    // The panel allows only "wick": a name typed without it, or with another, gets it added.
    QString target = *chosen;
    if (QFileInfo(target).suffix().toLower() != u"wick"_s)
        target += u".wick"_s;
    auto access = std::make_shared<SessionDocumentAccess>(target);
    saveDocument(target, [this, access, target]() mutable {
        keepSessionAccess(std::move(access));
        noteRecentProject(target);
    });
}

void EditorModel::showOpenPanel() {
    EditorHost::DocumentPanel panel;
    panel.title = u"Open"_s;
    panel.extensions = projectExtensions();
    if (const auto chosen = host().chooseDocument(panel))
        host().openDocument(*chosen);
}

void EditorModel::noteRecentProject(const QString &path) {
    if (isTestLaunch())
        return;
    host().noteRecentDocument(path);
    setRecentProjects(host().recentDocuments());
}

void EditorModel::clearRecentProjects() {
    host().clearRecentDocuments();
    setRecentProjects({});
}

void EditorModel::openRecent(const QString &path) {
    for (EditorModel *tab : host().tabs()) {
        if (!tab || tab->fileURL())
            continue;
        QString awaited = tab->pendingSessionPath().value_or(QString());
        if (awaited.isEmpty() && tab->needsRestore()) {
            awaited = tab->storedSessionValue(u"lastSession"_s).value_or(QString());
            if (awaited == u"untitled"_s)
                awaited.clear();
        }
        if (awaited.isEmpty() || awaited != path)
            continue;
        host().activate(tab);
        tab->restoreIfNeeded();
        if (tab->pendingSessionPath())
            tab->chooseSessionFile();
        return;
    }
    if (QFileInfo::exists(path)) {
        host().openDocument(path);
        return;
    }
    ErrorReport::report(*this, u"Open"_s,
                        u"“"_s + QFileInfo(path).fileName() +
                            u"” can't be found. It may have been moved or deleted."_s);
}
