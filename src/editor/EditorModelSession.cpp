// Bringing documents into a tab: opening a file, the launch restore of the tab's last
// document, reconciling an opened file with a recovery draft, and loading a project.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/SessionDocumentAccess.h"
#include "model/K5PortableArchivePaths.h"
#include "platform/WorkPool.h"

#include "media/MediaLibrary.h"
#include "media/MediaStore.h"
#include "model/SavedDocument.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "playback/PlaybackEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

using editor_internal::fileName;

using namespace Qt::Literals::StringLiterals;

namespace {

// The stored lastSession value that stands for a tab whose last work had no file.
// restoreLastSession reads the recovery draft for it, and documentName, documentPath and
// hasUnsavedWork treat it as having no document name or path.
const QString untitledSession = u"untitled"_s;

// The last path component without its extension; a leading dot is part of the name.
QString baseName(const QString &path) {
    const QString name = fileName(path);
    // lastIndexOf gives -1 when there is no dot and 0 for a leading one, so only a dot past the
    // first character splits. "Cut.v2.wick" gives "Cut.v2", and ".hidden" or "notes" come back
    // whole.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

// Copies the project's asset container into the QList form that the media store's markOpening and
// open take.
QList<MediaAsset> assetList(const Project &project) {
    QList<MediaAsset> list;
    list.reserve(project.assets.size());
    for (const MediaAsset &a : project.assets)
        list.append(a);
    return list;
}

// A missing path, a path that isn't local and absolute, and a path with nothing on disk all count
// as absent. missingMedia relies on this.
bool fileExists(const std::optional<QString> &path) {
    return path && isLocalAbsolutePath(*path) && QFileInfo::exists(*path);
}

} // namespace

// For these launches, keepSessionAccess leaves the stored session bookmark as it is.
bool EditorModel::isTestLaunch() const {
    const QStringList args = host().arguments();
    return args.contains(u"--open"_s) || args.contains(u"--selftest"_s);
}

std::optional<QString> EditorModel::storedSessionValue(const QString &base) const {
    // A key that was never written, or one holding null, reads as no value. Anything else is
    // returned as its string form.
    const QVariant v = UserDefaults::value(slotKey(base));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

const QStringList &EditorModel::projectExtensions() {
    // The extensions are lower case and have no dot. isProjectFile lowercases the suffix before
    // comparing, and chooseSessionFile offers these to the panel.
    static const QStringList extensions{u"wick"_s, u"spoolet"_s};
    return extensions;
}

bool EditorModel::isProjectFile(const QString &path) {
    // suffix() is only the part after the last dot, so "Show.Final.WICK" gives "WICK", which
    // lowercases to "wick" and matches.
    return projectExtensions().contains(QFileInfo(path).suffix().toLower());
}

void EditorModel::open(const QString &path, bool scoped) {
    // Every later step uses this cleaned absolute form. From /home/u/p, "../x/./a.wick" becomes
    // "/home/u/x/a.wick".
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A scoped open asks for a session access for the file. adoptDocument keeps it only when the
    // document is adopted, so a refused open drops it.
    auto access = scoped ? std::make_shared<SessionDocumentAccess>(file) : nullptr;
    const QString openFailure = u"Couldn't open "_s + fileName(file) + u'.';
    // The file is only read: a refused one stays as it was. The detail says why it was refused.
    struct Read {
        std::optional<SavedDocument> document;
        QString detail;
    };
    // Captures only the path, so the same read can run either on a worker or inline.
    const auto readFile = [file] {
        Read read;
        read.document = SavedDocument::read(file, nullptr, &read.detail);
        return read;
    };
    const auto adopt = [this, file, openFailure](const Read &read,
                                                 std::shared_ptr<SessionDocumentAccess> access) {
        const std::optional<SavedDocument> &document = read.document;
        if (!document) {
            ErrorReport::report(*this, u"Open"_s, openFailure, read.detail);
            return;
        }
        // A restore waiting for the user to pick the file supplies the expected path first.
        // Otherwise, if a launch restore is still due and this file is the stored last session,
        // the file expects itself. With neither, no recovery draft is considered.
        std::optional<QString> expected;
        if (m_pendingSessionPath)
            expected = m_pendingSessionPath;
        else if (m_needsRestore && storedSessionValue(u"lastSession"_s) == file)
            expected = file;
        const auto failure = openDecoded(document->project, file, std::move(access), expected);
        if (failure)
            ErrorReport::report(*this, u"Open"_s,
                                failure->isProblem ? failure->description : openFailure);
    };
    // Each open takes a new ticket, and a worker result whose ticket is no longer the latest is
    // dropped. If a large A takes ticket 5 and then B takes 6, A's read lands, sees 5 ≠ 6, and
    // nothing is adopted.
    const quint64 ticket = ++m_openTicket;
    // A large document is read and decoded on a worker, so the window stays live; the tab
    // says it is opening meanwhile.
    if (QFileInfo(file).size() > SavedDocument::readInCallBytes) {
        setOpeningDocument(true);
        // The posted result checks this flag before touching the model. A tab that is gone, or has
        // marked itself dead, ignores the read.
        std::weak_ptr<bool> alive = m_alive;
        MainLoop *loop = &mainLoop();
        workPool().start([this, alive, loop, ticket, access, adopt, readFile] {
            auto document = std::make_shared<const Read>(readFile());
            // Its clips' hashes too: the first rebuild's keys would hash them all on the main
            // thread.
            auto hashes = std::make_shared<RebuildKeys::ClipHashes::Ahead>();
            // Hashes are computed only for a document that decoded. A failed read passes an empty
            // set along with its detail.
            if (document->document)
                *hashes = RebuildKeys::ClipHashes::hashAhead(document->document->project.clips);
            loop->post([this, alive, ticket, document, hashes, access, adopt] {
                const auto living = alive.lock();
                if (!living || !*living || ticket != m_openTicket)
                    return;
                setOpeningDocument(false);
                // The hashes reach the engine before adopt loads the project, so the rebuild that
                // load schedules finds them ready.
                engine().takeClipHashes(std::move(*hashes));
                adopt(*document, access);
            });
        });
        return;
    }
    // Clears the opening indicator that an earlier large open may have set. Its result will be
    // dropped, because the ticket has already moved on.
    setOpeningDocument(false);
    adopt(readFile(), std::move(access));
}

// Returns nothing on success. Every refusal returns before load, so a failed adoption leaves the
// tab's current project and stored session untouched.
std::optional<EditorModel::AdoptFailure>
EditorModel::adoptDocument(Project project, const QString &path,
                           std::shared_ptr<SessionDocumentAccess> access,
                           const std::optional<QString> &expectedPath, bool viaBookmark) {
    bool fromDraft = false;
    // The draft is considered only when the stored recoveryFor names the expected path, so a draft
    // kept for another document is never applied. An existing regular file that can't be read is
    // passed over.
    if (expectedPath && storedSessionValue(u"recoveryFor"_s) == *expectedPath) {
        const QString draftPath = recoveryURL();
        // A draft that is not a regular file is refused below rather than skipped.
        if (const QFileInfo draftInfo(draftPath);
            draftInfo.exists() && (!draftInfo.isFile() || RegularFile::isReadable(draftPath))) {
            QString error;
            const auto bytes = SavedDocument::readBytes(draftPath, &error);
            const auto draft = bytes ? SavedDocument::decode(*bytes, &error) : std::nullopt;
            // An unreadable or undecodable draft refuses the open with the read error, flagged
            // false.
            if (!draft)
                return AdoptFailure{error, false};
            const auto &draftID = draft->project.k5ProjectID;
            // Both IDs must be present and differ for this refusal. A project or draft without an
            // ID passes this check.
            if (draftID && project.k5ProjectID && *draftID != *project.k5ProjectID)
                return AdoptFailure{u"所选工程与未保存的恢复稿不一致。请重新选择原工程。"_s, true};
            // Without a bookmark, picking a path other than the expected one is accepted only when
            // the draft carries an ID equal to the project's. If the draft has no ID, a different
            // path is refused and the draft is kept.
            if (!viaBookmark && path != *expectedPath &&
                !(draftID && draftID == project.k5ProjectID))
                return AdoptFailure{u"所选文件与上次工程不一致。恢复稿已保留。"_s, true};
            // The draft's project replaces what was read from the file.
            project = draft->project;
            fromDraft = true;
        }
    }
    // A handed-off project names its package's files relative to the document's folder; a
    // reference that breaks the package rule refuses the whole document.
    if (const auto problem = K5Handoff::resolveArchivePaths(project, folderOf(path), true))
        return AdoptFailure{problem->errorDescription, true};
    // Archive paths are checked and resolved before ordinary relative paths, both against the
    // document's folder.
    project.resolveRelativePaths(folderOf(path));
    // load clears dirty state and the draft flag. That is why the draft marks below come after it
    // and not before.
    load(std::move(project), path, true);
    if (fromDraft) {
        // The file on disk may hold another program's write that the draft never saw: it is
        // not taken as this tab's own, so autosave keeps to the draft until the user saves.
        m_autosaveToDraft = true;
        setLastRecovered(m_project);
        setRecoveryFor(path);
        setIsDirty(true);
    } else {
        noteDocumentStamp(path);
    }
    noteRecentProject(path);
    setLastSession(path);
    // Access is handed over only here, after every check has passed.
    if (access)
        keepSessionAccess(std::move(access));
    return std::nullopt;
}

void EditorModel::keepSessionAccess(std::shared_ptr<SessionDocumentAccess> access) {
    // With no bookmark, from either a null access or one that has none, the stored bookmark is
    // removed, so a later restore can't resolve a stale one.
    const std::optional<QByteArray> bookmark = access ? access->bookmarkJSON() : std::nullopt;
    setSessionAccess(std::move(access));
    if (isTestLaunch())
        return;
    if (bookmark)
        UserDefaults::setValue(slotKey(u"sessionBookmark"_s), *bookmark);
    else
        UserDefaults::remove(slotKey(u"sessionBookmark"_s));
}

void EditorModel::load(Project project, const std::optional<QString> &path,
                       bool alertMissingMedia) {
    // A save still writing the tab's previous work finishes with it, not with this.
    settleSave();
    // The restore state is cleared first. finishBookmarkRestore compares against the ticket and
    // pending path, so a bookmark result still in flight is discarded once another document loads.
    setNeedsRestore(false);
    setRestoreTicket(std::nullopt);
    setPendingSessionPath(std::nullopt);
    // Writes queued for the tab's previous work don't land in this one's draft or keys.
    advanceDraftEpoch();
    m_autosaveToDraft = false;
    // An access is kept only when it is for the very path being loaded.
    if (m_sessionAccess && !(path && m_sessionAccess->path() == *path))
        setSessionAccess(nullptr);
    if (m_isPlaying)
        pause();
    // A live edit is committed against the outgoing project before undo history and the project
    // are replaced, so it can't attach to the new one.
    commitLiveEdit();
    setUndoStack({});
    setRedoStack({});
    setRedoKnown({});
    setSelection({});
    setMediaSelection({});
    setFolderSelection({});
    setMediaFolder(std::nullopt);
    setPlayhead(0);
    media().k5Archive = project.k5Archive;
    // Font files a handoff archive carries are registered by the window when the path changes.
    media().markOpening(assetList(project));
    // Minimal bookmarks of media files are a sandbox feature with no counterpart here; the
    // stored path and its relative form are what finds media again.
    setProject(std::move(project));
    setLastEdit(mainLoop().mediaTime());
    setFileURL(path);
    setIsDirty(false);

    // A project with content is zoomed to fit. An empty one gets a fixed view and no pending
    // initial fit.
    if (m_project.duration() > 0) {
        view().needsInitialFit = true;
        zoomToFit();
    } else {
        view().needsInitialFit = false;
        setTimelineView(80.0, 0.0);
    }
    fitRows();
    scheduleRebuild();

    std::weak_ptr<bool> alive = m_alive;
    // afterLoad runs on a later turn of the loop with this copy as loaded, so edits that arrive in
    // between don't change what is opened.
    const Project loaded = m_project;
    mainLoop().after(0, [this, alive, loaded, alertMissingMedia] {
        if (const auto a = alive.lock(); a && *a)
            afterLoad(loaded, alertMissingMedia);
    });
}

void EditorModel::afterLoad(const Project &loaded, bool alertMissingMedia) {
    std::weak_ptr<bool> alive = m_alive;
    // The store reports a map from asset ID to playable path. Only assets whose entry differs from
    // their current playablePath are rewritten, and assets absent from the map stay as they are.
    media().open(assetList(loaded),
                 [this, alive, alertMissingMedia](const QHash<QUuid, QString> &playable) {
                     if (const auto a = alive.lock(); !a || !*a)
                         return;
                     if (!playable.isEmpty()) {
                         Project p = m_project;
                         for (qsizetype i = 0; i < p.assets.size(); ++i) {
                             const auto it = playable.constFind(p.assets[i].id);
                             if (it != playable.constEnd() && p.assets[i].playablePath != *it)
                                 p.assets.edit(i).playablePath = *it;
                         }
                         setProject(std::move(p));
                         setLastEdit(mainLoop().mediaTime());
                     }
                     // Even an empty map still emits projectChanged and schedules a rebuild.
                     emit projectChanged();
                     scheduleRebuild();
                     // After the folders are synced, held photos are swept unless this is a
                     // self-test, and the alert appears only when the caller asked for it and
                     // something is still missing.
                     syncMediaFolders([this, alive, alertMissingMedia] {
                         if (const auto a = alive.lock(); !a || !*a)
                             return;
                         // The self-test runs keep received files for the checks that follow.
                         if (!host().arguments().contains(u"--selftest"_s))
                             sweepHeldPhotos();
                         if (alertMissingMedia && !missingMedia().isEmpty())
                             showMissingMediaAlert();
                     });
                 });
}

QList<MediaAsset> EditorModel::missingMedia() const {
    QList<MediaAsset> missing;
    // Each asset is checked at its playable path when it has one, else at its own path.
    for (const MediaAsset &a : m_project.assets)
        if (!fileExists(a.playablePath.value_or(a.path)))
            missing.append(a);
    return missing;
}

void EditorModel::showMissingMediaAlert() {
    const QList<MediaAsset> missing = missingMedia();
    if (missing.isEmpty())
        return;
    const QStringList buttons{u"Locate…"_s, u"Not Now"_s};
    // The first missing folder that holds at least one missing asset gets the only alert and the
    // method returns. The per-file alert comes only when no folder qualifies.
    if (m_project.folders) {
        for (const MediaFolder &folder : *m_project.folders) {
            if (directoryExists(folder.path))
                continue;
            // Assets are counted by their own path inside the folder, not by their playable path.
            const qsizetype inside =
                std::count_if(missing.begin(), missing.end(), [&](const MediaAsset &a) {
                    return pathContains(folder.path, a.path);
                });
            if (inside == 0)
                continue;
            EditorHost::Alert alert;
            alert.message = u"The folder “"_s + folder.name() + u"” is missing"_s;
            alert.informative =
                QString::number(inside) +
                (inside == 1 ? u" item in it can't"_s : u" items in it can't"_s) +
                u" be found. Locate the folder and everything in it is found again."_s;
            alert.buttons = buttons;
            if (host().runAlert(alert) == 1000)
                locateFolder(folder.id);
            return;
        }
    }
    const qsizetype n = missing.size();
    EditorHost::Alert alert;
    alert.message =
        n == 1 ? u"1 media file is missing"_s : QString::number(n) + u" media files are missing"_s;
    QStringList names;
    // Lists at most six names, and an ellipsis line marks more. With nine missing, six names
    // appear, then "…".
    for (qsizetype i = 0; i < std::min<qsizetype>(n, 6); ++i)
        names.append(fileName(missing[i].path));
    alert.informative = names.join(u'\n') + (n > 6 ? u"\n…"_s : QString()) +
                        u"\n\nLocate one and any others in the same folder are found too."_s;
    alert.buttons = buttons;
    if (host().runAlert(alert) == 1000)
        locateFile(missing.first().id, true);
}

void EditorModel::restoreIfNeeded() {
    if (!m_needsRestore)
        return;
    // The flag is cleared before restoring, so a second call made during the restore does nothing.
    setNeedsRestore(false);
    restoreLastSession();
}

void EditorModel::restoreLastSession() {
    const std::optional<QString> last = storedSessionValue(u"lastSession"_s);
    if (!last)
        return;
    if (*last == untitledSession) {
        // An untitled session comes back only from its recovery draft. If the draft can't be read,
        // the tab is left as it is.
        const auto draft = SavedDocument::read(recoveryURL());
        if (!draft)
            return;
        load(draft->project, std::nullopt, true);
        setLastRecovered(m_project);
        // Set after load, which clears it, so the recovered draft counts as unsaved work with no
        // file.
        setIsDirty(true);
        return;
    }
    // The pending path is set even when no bookmark is stored. The tab then waits for
    // chooseSessionFile to pick the file.
    setPendingSessionPath(*last);
    const QVariant stored = UserDefaults::value(slotKey(u"sessionBookmark"_s));
    if (!stored.isValid() || stored.isNull())
        return;
    // A fresh ticket for this restore. finishBookmarkRestore ignores a result whose ticket is no
    // longer current.
    const QUuid ticket = QUuid::createUuid();
    setRestoreTicket(ticket);
    const QByteArray bookmark = stored.toByteArray();
    const QString path = *last;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *loop = &mainLoop();
    // Resolving the bookmark and reading the document stay off the main thread; only the
    // result comes back to it.
    workPool().start([this, alive, loop, ticket, bookmark, path] {
        // A failed resolve leaves both access and project empty, and the result is still posted so
        // the ticket gets cleared.
        auto opened = SessionDocumentAccess::open(bookmark, path);
        std::shared_ptr<SessionDocumentAccess> access;
        std::optional<Project> project;
        if (opened) {
            access = std::move(opened->first);
            project = std::move(opened->second);
        }
        loop->post([this, alive, ticket, path, access, project] {
            const auto living = alive.lock();
            if (!living || !*living)
                return;
            finishBookmarkRestore(ticket, path, access, project);
        });
    });
}

void EditorModel::finishBookmarkRestore(const QUuid &ticket, const QString &path,
                                        std::shared_ptr<SessionDocumentAccess> access,
                                        std::optional<Project> project) {
    // The result is stale once the ticket was replaced or cleared, or the pending path changed, as
    // load and chooseSessionFile both do.
    if (m_restoreTicket != ticket || m_pendingSessionPath != path)
        return;
    setRestoreTicket(std::nullopt);
    // A failed resolve clears the ticket but keeps the pending path, so the user can still choose
    // the file by hand.
    if (!project || !access)
        return;
    const QString file = access->path();
    // The resolved file may sit at a different path than the stored one. Passing true as
    // viaBookmark skips the draft's same-path check, while the ID checks still apply.
    const auto failure = adoptDocument(std::move(*project), file, std::move(access), path, true);
    if (failure)
        ErrorReport::report(*this, u"Open"_s, failure->description);
}

void EditorModel::chooseSessionFile() {
    if (!m_pendingSessionPath)
        return;
    // Clearing the ticket first means a bookmark result arriving later is dropped, whatever the
    // user picks.
    setRestoreTicket(std::nullopt);
    const QString pending = *m_pendingSessionPath;
    EditorHost::DocumentPanel panel;
    panel.title = u"继续上次工程"_s;
    panel.message = u"请选择上次的工程文件："_s + fileName(pending);
    panel.extensions = projectExtensions();
    panel.folder = folderOf(pending);
    const std::optional<QString> chosen = host().chooseDocument(panel);
    // open sees the pending path still set and uses it as the expected path for draft
    // reconciliation.
    if (chosen)
        open(*chosen, true);
}

QString EditorModel::documentName() const {
    // The precedence runs: pending path, then the stored last session while a restore is due, then
    // the open file, then "Untitled". A pending "/p/Show.wick" gives "Show", while the untitled
    // sentinel falls through.
    std::optional<QString> remembered = m_pendingSessionPath;
    if (!remembered && m_needsRestore)
        remembered = storedSessionValue(u"lastSession"_s);
    if (remembered && *remembered != untitledSession)
        return baseName(*remembered);
    return m_fileURL ? baseName(*m_fileURL) : u"Untitled"_s;
}

// Same precedence as documentName, but only the open file's path is cleaned before it is returned.
std::optional<QString> EditorModel::documentPath() const {
    if (m_pendingSessionPath)
        return m_pendingSessionPath;
    if (m_needsRestore) {
        const auto last = storedSessionValue(u"lastSession"_s);
        if (last && *last != untitledSession)
            return last;
    }
    if (m_fileURL)
        return QDir::cleanPath(*m_fileURL);
    return std::nullopt;
}

bool EditorModel::hasUnsavedWork() const {
    std::optional<QString> remembered = m_pendingSessionPath;
    if (!remembered && m_needsRestore)
        remembered = storedSessionValue(u"lastSession"_s);
    // While a document is remembered but not yet loaded, its unsaved work is either the untitled
    // draft or a draft recorded for that same path.
    if (remembered)
        return *remembered == untitledSession ||
               storedSessionValue(u"recoveryFor"_s) == *remembered;
    return m_isDirty;
}

bool EditorModel::isBlank() const {
    // A tab with a file or a pending restore is never blank, even when its project is empty.
    if (m_needsRestore || m_pendingSessionPath || m_fileURL)
        return false;
    return m_project.clips.isEmpty() && m_project.assets.isEmpty() &&
           (!m_project.folders || m_project.folders->isEmpty());
}

void EditorModel::openOrImport(const QStringList &paths) {
    QStringList media;
    // Each project file is opened on its own through the host. Every other path is gathered and
    // imported in one call.
    for (const QString &path : paths) {
        if (isProjectFile(path))
            host().openDocument(path);
        else
            media.append(path);
    }
    if (!media.isEmpty())
        importFiles(media, true);
    host().activateApplication();
}
