// Saving the tab's document, the autosave tick, recovery drafts, the per-tab session keys
// and the flush at termination.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/ShotDrafts.h"

#include "model/JsonCoding.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include <sys/stat.h>

using editor_internal::fileName;

using namespace Qt::Literals::StringLiterals;

// Named, not anonymous: DocumentStampBook holds it, and in a unity batch GCC warns of that.
namespace EditorModelDocumentDetail {

// What tells a file changed by someone else: size, modification time and file identity
// (an atomic replacement gets a new inode even within one timestamp tick).
struct FileStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

} // namespace EditorModelDocumentDetail
using EditorModelDocumentDetail::FileStamp;

namespace {

const QString untitledSession = u"untitled"_s;

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

std::optional<QString> storedString(const QString &key) {
    const QVariant v = UserDefaults::value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

// The standardised path with symlinks resolved as far as the file or its folder exists.
QString resolvedPath(const QString &path) {
    const QFileInfo info(path);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    if (const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        !folder.isEmpty())
        return folder + u'/' + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

// The archive's transcripts are kept as raw JSON and written as they are, so a NaN in them
// would become null in the file; they are checked here as the typed records are checked by
// their coding.
bool opaqueRecordsAreFinite(const Project &project) {
    if (!project.k5Archive)
        return true;
    for (const QJsonObject &transcript : project.k5Archive->transcripts)
        if (json::hasNonFinite(transcript))
            return false;
    return true;
}

// Encodes into the file as it writes, atomically; false leaves the file as it was, with why
// in `why` when the file system refused it.
bool writeDocument(const QString &path, const Project &project, SavedDocument::Layout layout,
                   QString *why = nullptr) {
    if (!opaqueRecordsAreFinite(project))
        return false;
    SavedDocument document;
    document.project = project;
    // The file layer keeps the system's error number of the step that failed.
    errno = 0;
    const bool written = document.write(path, layout);
    if (!written && why)
        *why = ErrorReport::writeFailure(errno);
    return written;
}

std::optional<FileStamp> stampOf(const QString &path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp{qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     quint64(st.st_ino), quint64(st.st_dev)};
}

// A free name in `folder`: the name itself, else a number before the extension.
QString freeTarget(const QString &folder, const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString target = folder + u'/' + name;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = folder + u'/' + stem + u' ' + QString::number(n) + extension;
    return target;
}

// A file by device and inode: the same file whatever path, "..", or symlink reaches it.
using FileKey = std::pair<quint64, quint64>;

std::optional<FileKey> fileKey(const QString &path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileKey{quint64(st.st_dev), quint64(st.st_ino)};
}

// The files that really lie inside the staging folder (symlinks there that lead out of it
// excluded), by identity, with their resolved paths. Listing the folder first keeps the
// common case, nothing received, free of a file system call per asset.
QHash<FileKey, QString> stagedFiles(const QString &staging) {
    QHash<FileKey, QString> files;
    QDirIterator it(staging, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString resolved = QFileInfo(it.next()).canonicalFilePath();
        if (!resolved.startsWith(staging + u'/'))
            continue;
        if (const auto key = fileKey(resolved))
            files.insert(*key, resolved);
    }
    return files;
}

} // namespace

struct EditorModel::DocumentStampBook {
    std::mutex lock;
    QString path; // resolved
    std::optional<FileStamp> stamp;

    void note(const QString &document) {
        const auto now = stampOf(document);
        std::lock_guard guard(lock);
        path = resolvedPath(document);
        stamp = now;
    }
    // False when the file is no longer as this tab last read or wrote it. A file the tab has
    // no record of counts as unchanged: there is nothing to compare with.
    bool unchanged(const QString &document) {
        const QString resolved = resolvedPath(document);
        std::lock_guard guard(lock);
        if (resolved != path || !stamp)
            return true;
        return stampOf(document) == stamp;
    }
    // True only when the tab has a record of this file and the file still matches it.
    bool asLastSeen(const QString &document) {
        const QString resolved = resolvedPath(document);
        std::lock_guard guard(lock);
        return resolved == path && stamp && stampOf(document) == stamp;
    }
};

std::shared_ptr<EditorModel::DocumentStampBook> EditorModel::stampBook() {
    if (!m_stampBook)
        m_stampBook = std::make_shared<DocumentStampBook>();
    return m_stampBook;
}

bool EditorModel::documentIsAsLastSeen(const QString &path) {
    return stampBook()->asLastSeen(path);
}

void EditorModel::noteDocumentStamp(const QString &path) {
    stampBook()->note(path);
    m_autosaveToDraft = false;
    m_documentProject = m_project;
}

bool EditorModel::writeAtomically(const QString &path, const QByteArray &bytes) {
    return writeFileAtomically(path, bytes);
}

void EditorModel::changeDocumentOnQueue(const QString &path, const std::function<void()> &change) {
    const auto book = stampBook();
    autosaveQueue().sync([&] {
        const bool unchanged = book->unchanged(path);
        change();
        if (unchanged)
            book->note(path);
    });
}

void EditorModel::setOpeningDocument(bool value) {
    if (m_openingDocument == value)
        return;
    m_openingDocument = value;
    emit openingDocumentChanged();
}

bool EditorModel::autosaveEnabled() { return storedFlag(QString::fromLatin1(autosaveKey)); }

bool EditorModel::writesSessionKeys() const {
    const QStringList args = host().arguments();
    return !args.contains(u"--open"_s) && !args.contains(u"--selftest"_s);
}

QString EditorModel::slotKey(const QString &base) const {
    return m_slot.isEmpty() ? base : base + u'.' + m_slot;
}

void EditorModel::setLastSession(const std::optional<QString> &path) {
    if (!writesSessionKeys())
        return;
    const QString key = slotKey(u"lastSession"_s);
    // A bookmark never outlives the path it was made for.
    if (storedString(key) != path)
        UserDefaults::remove(slotKey(u"sessionBookmark"_s));
    if (path)
        UserDefaults::setValue(key, *path);
    else
        UserDefaults::remove(key);
}

void EditorModel::setRecoveryFor(const std::optional<QString> &path) {
    if (!writesSessionKeys())
        return;
    if (path)
        UserDefaults::setValue(slotKey(u"recoveryFor"_s), *path);
    else
        UserDefaults::remove(slotKey(u"recoveryFor"_s));
}

QString EditorModel::recoveryURL() const {
    const QString folder = AppPaths::folder(AppPaths::Kind::state, u"Recovery"_s);
    QString name;
    if (!writesSessionKeys())
        name = u"Untitled (test).wick"_s;
    else if (m_slot.isEmpty())
        name = u"Untitled.wick"_s;
    else
        name = u"Untitled "_s + m_slot + u".wick"_s;
    return folder + u'/' + name;
}

void EditorModel::assignProject(Project value) {
    setProject(std::move(value));
    setLastEdit(mainLoop().mediaTime());
}

void EditorModel::movePhotosMedia(const QString &folder) {
    const QString staging = QFileInfo(photosHoldingFolder()).canonicalFilePath();
    if (staging.isEmpty())
        return;
    const auto staged = stagedFiles(staging);
    if (staged.isEmpty())
        return;
    QList<std::pair<qsizetype, FileKey>> hits;
    for (qsizetype i = 0; i < m_project.assets.size(); ++i)
        if (const auto key = fileKey(m_project.assets[i].path); key && staged.contains(*key))
            hits.append({i, *key});
    if (hits.isEmpty())
        return;
    const QString destination = folder + u"/From Photos"_s;
    if (!QDir().mkpath(destination))
        return;
    QHash<FileKey, QString> moved; // empty when the move failed
    IDSet movedIDs;
    for (const auto &[i, key] : hits) {
        if (!moved.contains(key)) {
            const QString source = staged.value(key);
            const QString target =
                QDir::cleanPath(freeTarget(destination, QFileInfo(source).fileName()));
            moved.insert(key, QFile::rename(source, target) ? target : QString());
        }
        if (const QString target = moved.value(key); !target.isEmpty()) {
            setAssetPath(i, target);
            movedIDs.insert(m_project.assets[i].id);
        }
    }
    if (movedIDs.isEmpty())
        return;
    setLastEdit(mainLoop().mediaTime());
    reloadAssetsOnMainThread(movedIDs);
}

struct EditorModel::SaveJob {
    QString path;
    Project before;  // the tab's project when the save began
    Project written; // what goes into the file (paths absolute)
    std::function<void()> saved;
    std::atomic<bool> done{false};
    bool ok = false; // read once `done`
    QString why;     // read once `done`
};

Project EditorModel::projectToWrite(const Project &project, const QString &path) const {
    Project written = project;
    // A save under another name makes a new project for the generation features.
    const bool otherFile = m_fileURL && resolvedPath(*m_fileURL) != resolvedPath(path);
    if (!written.k5ProjectID || otherFile) {
        written.k5ProjectID = QUuid::createUuid();
        rebindK5DirectorPlan(written);
    }
    return written;
}

void EditorModel::adoptSavedDocument(const QString &path, const Project &written,
                                     bool editedSince) {
    Project live = m_project;
    live.k5ProjectID = written.k5ProjectID;
    assignProject(live);
    live = m_project;
    live.k5DirectorPlan = written.k5DirectorPlan;
    assignProject(live);

    if (!m_fileURL || storedString(slotKey(u"recoveryFor"_s)))
        QFile::remove(recoveryURL());
    setRecoveryFor(std::nullopt);
    advanceDraftEpoch();
    m_autosaveToDraft = false;
    setLastRecovered(std::nullopt);
    setFileURL(path);
    setIsDirty(editedSince);
    setLastSession(path);
    m_documentProject = editedSince ? written : m_project;
}

bool EditorModel::save(const QString &path, const std::function<void(Project &)> &adjusting) {
    settleSave();
    settleLease();
    commitLiveEdit();
    const QString folder = folderOf(path);
    movePhotosMedia(folder);

    Project adjusted = m_project;
    if (adjusting) {
        adjusting(adjusted);
        adjusted.normalize();
    }
    const Project written = projectToWrite(adjusted, path);

    bool ok = false;
    QString why;
    const auto book = stampBook();
    // Queued autosave writes finish first; the main thread waits.
    autosaveQueue().sync([&] {
        Project relative = written;
        relative.relativizePaths(folder);
        ok = writeDocument(path, relative, SavedDocument::Layout::pretty, &why);
        if (ok)
            book->note(path);
    });
    if (!ok) {
        ErrorReport::report(*this, u"Save"_s, u"Couldn't save to "_s + fileName(path) + u'.', why);
        return false;
    }

    // The change itself, not the copy it was written from: nothing else may ride along.
    if (adjusting)
        commitEdit(adjusting);
    adoptSavedDocument(path, written, false);
    return true;
}

void EditorModel::saveDocument(const QString &path, std::function<void()> saved) {
    if (m_saveJob && m_saveJob->path == path) {
        m_saveAgain = true;
        return;
    }
    settleSave();
    commitLiveEdit();
    if (m_project.clips.size() + m_project.assets.size() <= saveInCallItems) {
        if (save(path) && saved)
            saved();
        return;
    }
    const QString folder = folderOf(path);
    movePhotosMedia(folder);

    auto job = std::make_shared<SaveJob>();
    job->path = path;
    job->before = m_project;
    job->written = projectToWrite(m_project, path);
    job->saved = std::move(saved);
    m_saveJob = job;
    emit savingDocumentChanged();

    const auto book = stampBook();
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *loop = &mainLoop();
    // Behind any queued autosave write; autosave itself waits while the job is on the tab.
    autosaveQueue().async([=, this] {
        Project relative = job->written;
        relative.relativizePaths(folder);
        job->ok = writeDocument(path, relative, SavedDocument::Layout::pretty, &job->why);
        if (job->ok)
            book->note(path);
        job->done.store(true, std::memory_order_release);
        loop->post([=, this] {
            if (const auto a = alive.lock(); !a || !*a)
                return;
            if (m_saveJob != job)
                return; // already taken by a close, quit or another write
            const bool again = std::exchange(m_saveAgain, false);
            settleSave();
            if (again && m_isDirty && m_fileURL == path)
                saveDocument(path);
        });
    });
}

void EditorModel::settleSave() {
    if (!m_saveJob)
        return;
    const auto job = std::exchange(m_saveJob, nullptr);
    m_saveAgain = false;
    if (!job->done.load(std::memory_order_acquire))
        autosaveQueue().sync([] {});
    emit savingDocumentChanged();
    if (!job->ok) {
        ErrorReport::report(*this, u"Save"_s, u"Couldn't save to "_s + fileName(job->path) + u'.',
                            job->why);
        return;
    }
    adoptSavedDocument(job->path, job->written, !(m_project == job->before));
    if (job->saved)
        job->saved();
}

void EditorModel::autosaveTick() {
    if (!m_isDirty || m_liveSnapshot || m_needsRestore || m_pendingSessionPath ||
        m_autosaveInFlight || m_saveJob)
        return;
    // Strictly more than 2.0 s of quiet.
    if (!(mainLoop().mediaTime() - m_lastEdit > 2.0))
        return;

    if (!m_fileURL) {
        if (isNewProject(m_project)) {
            // The draft goes, and with it the record of what it held: an undo back to that
            // state must write it again.
            advanceDraftEpoch();
            setLastRecovered(std::nullopt);
            const QString recovery = recoveryURL();
            autosaveQueue().async([recovery] { QFile::remove(recovery); });
            if (storedString(slotKey(u"lastSession"_s)) == untitledSession)
                setLastSession(std::nullopt);
            return;
        }
        writeDraftInBackground(std::nullopt);
        return;
    }
    const QString document = *m_fileURL;
    if (!autosaveEnabled() || m_autosaveToDraft) {
        writeDraftInBackground(document);
        return;
    }

    const QString folder = folderOf(document);
    movePhotosMedia(folder);
    const Project snapshot = m_project;
    const bool draftNamed = storedString(slotKey(u"recoveryFor"_s)).has_value();
    // A failed write in place falls back to the draft, unless it already holds this state.
    const bool draftCurrent = m_lastRecovered == snapshot;
    const QString recovery = recoveryURL();
    const auto book = stampBook();
    const auto epochNow = m_draftEpoch;
    const int epoch = *epochNow;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *loop = &mainLoop();
    setAutosaveInFlight(true);
    autosaveQueue().async([=, this] {
        bool changedOnDisk = false;
        bool ok = false;
        bool drafted = false;
        if (epoch != *epochNow) {
            // Saved, discarded or replaced since: this state is no longer the tab's to write.
        } else if (!book->unchanged(document)) {
            // Another program wrote the document since this tab read or wrote it: keep our
            // state in the draft rather than overwrite theirs.
            changedOnDisk = true;
            ok = writeDocument(recovery, snapshot, SavedDocument::Layout::compact);
        } else {
            Project relative = snapshot;
            relative.relativizePaths(folder);
            ok = writeDocument(document, relative, SavedDocument::Layout::pretty);
            if (ok) {
                book->note(document);
                if (draftNamed)
                    QFile::remove(recovery);
            } else if (!draftCurrent) {
                // A full disk or a folder gone read-only: the draft keeps the work meanwhile.
                drafted = writeDocument(recovery, snapshot, SavedDocument::Layout::compact);
            }
        }
        loop->post([=, this] {
            if (const auto a = alive.lock(); !a || !*a)
                return;
            setAutosaveInFlight(false);
            if (epoch != *m_draftEpoch || m_fileURL != document)
                return;
            if (changedOnDisk) {
                saveDraftInstead(document, ok ? std::optional(snapshot) : std::nullopt);
                return;
            }
            if (drafted) {
                setLastRecovered(snapshot);
                setRecoveryFor(document);
                setLastSession(document);
            }
            if (!ok)
                return;
            setRecoveryFor(std::nullopt);
            setLastRecovered(std::nullopt);
            setLastSession(document);
            m_documentProject = snapshot;
            if (m_project == snapshot)
                setIsDirty(false);
        });
    });
}

void EditorModel::saveDraftInstead(const QString &document, const std::optional<Project> &draft) {
    if (draft) {
        setLastRecovered(*draft);
        setRecoveryFor(document);
        setLastSession(document);
    }
    if (!m_autosaveToDraft) {
        m_autosaveToDraft = true;
        ErrorReport::report(
            *this, u"Autosave"_s,
            u"“"_s + fileName(document) +
                u"” was changed by another program, so autosave did not overwrite it; "
                "your changes are kept in a recovery draft until you save."_s);
    }
}

void EditorModel::writeDraftInBackground(const std::optional<QString> &document) {
    if (m_lastRecovered == m_project)
        return;
    const Project snapshot = m_project;
    const QString recovery = recoveryURL();
    const auto epochNow = m_draftEpoch;
    const int epoch = *epochNow;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *loop = &mainLoop();
    setAutosaveInFlight(true);
    autosaveQueue().async([=, this] {
        // A draft of work that was saved, discarded or replaced since is not written.
        const bool ok =
            epoch == *epochNow && writeDocument(recovery, snapshot, SavedDocument::Layout::compact);
        loop->post([=, this] {
            if (const auto a = alive.lock(); !a || !*a)
                return;
            setAutosaveInFlight(false);
            // A tab that was saved, discarded or loaded meanwhile keeps its keys.
            if (!ok || epoch != *m_draftEpoch || !m_isDirty || m_fileURL != document)
                return;
            setLastRecovered(snapshot);
            if (document) {
                setRecoveryFor(*document);
                setLastSession(*document);
            } else {
                setRecoveryFor(std::nullopt);
                setLastSession(untitledSession);
            }
        });
    });
}

bool EditorModel::writeDraftNow() {
    bool ok = false;
    const QString recovery = recoveryURL();
    const bool recorded = m_lastRecovered == m_project;
    // Written after any queued autosave, so an older draft can't land on top of this one. A
    // draft recorded as holding this state counts only while its file is there.
    autosaveQueue().sync([&] {
        ok = (recorded && QFileInfo(recovery).isFile()) ||
             writeDocument(recovery, m_project, SavedDocument::Layout::compact);
    });
    if (!ok)
        return false;
    setLastRecovered(m_project);
    if (m_fileURL) {
        setRecoveryFor(*m_fileURL);
        setLastSession(*m_fileURL);
    } else {
        setRecoveryFor(std::nullopt);
        setLastSession(untitledSession);
    }
    return true;
}

EditorModel::FlushResult EditorModel::flushToDisk() {
    // A tab still waiting for its restore has nothing in memory; its draft stays as it is.
    if (m_needsRestore || m_pendingSessionPath)
        return FlushResult::clean;
    settleSave();
    settleLease();
    commitLiveEdit();

    if (!m_fileURL && isNewProject(m_project)) {
        advanceDraftEpoch();
        setLastRecovered(std::nullopt);
        const QString recovery = recoveryURL();
        autosaveQueue().sync([&] { QFile::remove(recovery); });
        if (storedString(slotKey(u"lastSession"_s)) == untitledSession)
            setLastSession(std::nullopt);
        return FlushResult::clean;
    }
    if (!m_isDirty)
        return FlushResult::clean;

    if (m_fileURL && autosaveEnabled()) {
        const QString document = *m_fileURL;
        bool unchanged = false;
        if (!m_autosaveToDraft) {
            const auto book = stampBook();
            autosaveQueue().sync([&] { unchanged = book->unchanged(document); });
        }
        if (unchanged) {
            if (save(document)) {
                setLastSession(document);
                return FlushResult::saved;
            }
            // The save said why in importError; the draft keeps the work instead.
            return writeDraftNow() ? FlushResult::drafted : FlushResult::failed;
        }
        const bool ok = writeDraftNow();
        saveDraftInstead(document, ok ? std::optional(m_project) : std::nullopt);
        return ok ? FlushResult::drafted : FlushResult::failed;
    }
    return writeDraftNow() ? FlushResult::drafted : FlushResult::failed;
}

bool EditorModel::flushForQuit() {
    // Work the user chose not to keep is not written; it goes when the quit does.
    if (m_discardAtQuit || flushToDisk() != FlushResult::failed)
        return true;
    host().runAlert({u"Your changes to “"_s + documentName() + u"” couldn't be kept."_s,
                     u"They could not be written to the document or to a recovery draft, so "
                     "lumo-k5 did not quit. Make room on the disk or use Save As, then quit "
                     "again."_s,
                     {u"OK"_s}});
    return false;
}

void EditorModel::forgetSession() {
    setIsBackground(true);
    setRestoreTicket(std::nullopt);
    setSessionAccess(nullptr);
    advanceDraftEpoch();
    // Removed under "--open" and "--selftest" too.
    UserDefaults::remove(slotKey(u"sessionBookmark"_s));
    const QString recovery = recoveryURL();
    autosaveQueue().async([recovery] { QFile::remove(recovery); });
    UserDefaults::remove(slotKey(u"lastSession"_s));
    UserDefaults::remove(slotKey(u"recoveryFor"_s));
    mainLoop().cancel(m_autosaveTimer);
}
