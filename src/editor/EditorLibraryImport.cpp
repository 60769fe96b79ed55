// Importing files and folders into the library, the sequence-match offer, and the library
// selection an import or a reveal leaves behind.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "media/FFmpeg.h"
#include "media/MediaLibrary.h"
#include "media/MediaStore.h"
#include "platform/av/AvLibraries.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using editor_internal::standardized;

using namespace Qt::StringLiterals;

namespace {

// The candidate rates for nearestSequenceRate.
constexpr double sequenceRates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 100, 119.88, 120};

// Absolute, with "." and ".." resolved and no trailing slash; symbolic links stay as given.

QString frameRateLabel(double fps) {
    // A rate within 0.001 of a whole number is shown without decimals, so 24.0 gives "24 fps".
    // Others get two decimals, so 23.976 gives "23.98 fps".
    const double whole = std::round(fps);
    if (std::abs(fps - whole) <= 0.001)
        return QString::number(qint64(whole)) + " fps"_L1;
    return QString::number(fps, 'f', 2) + " fps"_L1;
}

QString failureMessage(const QStringList &failures) {
    // At most eight names are listed. With eleven failures, eight names are followed by " and 3
    // more".
    QString list = failures.mid(0, 8).join(", "_L1);
    if (failures.size() > 8)
        list += " and "_L1 + QString::number(failures.size() - 8) + " more"_L1;
    QString message = "Couldn't import "_L1 + list + u'.';
    // Without FFmpeg's libraries no movie or sound file reads: say why, once for the whole run.
    if (QString why = AvLibraries::ffmpegProblem(); !why.isEmpty()) {
        if (!why.endsWith(u'.'))
            why += u'.';
        message += u' ' + why;
    }
    // The install hint is added only when no ffmpeg executable is found.
    if (!FFmpeg::executablePath())
        message += " Install ffmpeg to import formats this computer can't decode."_L1;
    return message;
}

// Each reveal gets a fresh UUID, so revealing the same pick twice gives two distinct values.
MediaReveal revealOf(const MediaPick &pick) { return MediaReveal{pick, QUuid::createUuid()}; }

// One import run. Every step reads the model's current project: other runs, folder
// synchronisation and edits may change it while a folder is scanned or a file is read.
struct ImportRun {
    // The paths as chosen. `nextChosen` lets expandChosen resume after a folder scan returns.
    QStringList chosen;
    qsizetype nextChosen = 0;
    // The files to read. `nextPath` lets readPaths resume after an asynchronous read.
    QStringList paths;
    qsizetype nextPath = 0;
    // These are the folders this run added. They are marked as importing until finishRun clears
    // them.
    QList<MediaFolder> newFolders;
    // Set when a chosen folder was already covered by the library, and shown instead of the
    // results.
    std::optional<QString> revealPath;
    QList<MediaAsset> results;
    QStringList failures;
    bool interactive = false;
    EditorModel::ImportCompletion completion;
};
using RunPtr = std::shared_ptr<ImportRun>;
using Alive = std::weak_ptr<bool>;

void expandChosen(EditorModel *m, const Alive &alive, const RunPtr &run);
void readPaths(EditorModel *m, const Alive &alive, const RunPtr &run);
void finishRun(EditorModel *m, const RunPtr &run);

// Each settled path takes one back off the model's import count.
void takeBackOne(EditorModel *m) { m->setImportCount(m->importCount() - 1); }

void expandChosen(EditorModel *m, const Alive &alive, const RunPtr &run) {
    // When a directory is met, a background scan starts and this call returns. The scan's posted
    // callback appends the files that are not hidden and re-enters here at `nextChosen`.
    while (run->nextChosen < run->chosen.size()) {
        const QString path = standardized(run->chosen[run->nextChosen++]);
        // Linux has no packages: every directory is a folder.
        if (directoryExists(path)) {
            const EditorModel::AdoptedFolder adopted = m->adoptImportFolder(path);
            if (adopted.folder) {
                run->newFolders.append(*adopted.folder);
                IDSet importing = m->importingFolders();
                importing.insert(adopted.folder->id);
                m->setImportingFolders(importing);
            }
            // adoptImportFolder reports a path as covered when the library already has a folder
            // for it.
            if (adopted.covered)
                run->revealPath = path;
            MainLoop *loop = &m->mainLoop();
            MediaStore::runInBackground([loop, m, alive, run, path] {
                QStringList found = scanMediaFiles(path);
                loop->post([m, alive, run, found = std::move(found)] {
                    if (!alive.lock())
                        return;
                    for (const QString &file : found)
                        if (!m->project().isHidden(file))
                            run->paths.append(file);
                    expandChosen(m, alive, run);
                });
            });
            return;
        }
        // A plain file chosen directly is unhidden by dropping every hidden entry that contains
        // it.
        if (const auto &hidden = m->project().hiddenMedia) {
            QStringList kept = *hidden;
            kept.removeIf([&](const QString &entry) { return pathContains(entry, path); });
            if (kept != *hidden) {
                Project p = m->project();
                p.hiddenMedia = kept;
                m->setProject(std::move(p));
            }
        }
        run->paths.append(path);
    }
    m->setImportCount(m->importCount() + int(run->paths.size()) - 1);
    readPaths(m, alive, run);
}

void tookFile(EditorModel *m, const RunPtr &run, const QString &path,
              const std::optional<MediaAsset> &read) {
    // A failed read is remembered in the unreadable set, and the file name goes into the run's
    // failures.
    if (!read) {
        QSet<QString> unreadable = m->unreadable();
        unreadable.insert(path);
        m->setUnreadable(unreadable);
        run->failures.append(QFileInfo(path).fileName());
    } else {
        MediaAsset asset = *read;
        // The asset is written directly through setProject and marked dirty, not through
        // commitEdit.
        asset.bookmark = Bookmark::make(path);
        Project p = m->project();
        p.assets.append(asset);
        m->setProject(std::move(p));
        m->setIsDirty(true);
        run->results.append(asset);
        // offerSequenceMatch locks the settings on the first unlocked video asset, so in one run
        // only that asset can lead to an offer.
        if (run->interactive)
            m->offerSequenceMatch(asset);
    }
    // Removing the path from the pending set lets a later run import it again.
    QSet<QString> pending = m->pendingImports();
    pending.remove(path);
    m->setPendingImports(pending);
    takeBackOne(m);
}

void readPaths(EditorModel *m, const Alive &alive, const RunPtr &run) {
    while (run->nextPath < run->paths.size()) {
        const QString path = run->paths[run->nextPath++];
        // A path already in the project counts as a result without being read again. A path
        // another run is still reading is skipped and is not a result here.
        const auto &assets = m->project().assets;
        const auto known = std::find_if(assets.begin(), assets.end(),
                                        [&](const MediaAsset &a) { return a.path == path; });
        if (known != assets.end()) {
            run->results.append(*known);
            takeBackOne(m);
            continue;
        }
        if (m->pendingImports().contains(path)) {
            takeBackOne(m);
            continue;
        }
        QSet<QString> pending = m->pendingImports();
        pending.insert(path);
        m->setPendingImports(pending);

        // Images are read at once; the loop goes on without waiting (and without recursion)
        // when the answer came before makeAsset returned.
        enum class Wait { inCall, answered, returned };
        // The state is shared because the callback may run during makeAsset, which sets it to
        // answered so the loop continues, or later, when it is returned and the callback must call
        // readPaths itself.
        auto wait = std::make_shared<Wait>(Wait::inCall);
        m->media().makeAsset(path, std::nullopt,
                             [m, alive, run, path, wait](std::optional<MediaAsset> read) {
                                 if (!alive.lock())
                                     return;
                                 tookFile(m, run, path, read);
                                 if (*wait == Wait::returned)
                                     readPaths(m, alive, run);
                                 else
                                     *wait = Wait::answered;
                             });
        if (*wait == Wait::answered)
            continue;
        *wait = Wait::returned;
        return;
    }
    finishRun(m, run);
}

void finishRun(EditorModel *m, const RunPtr &run) {
    // The run's folders stop counting as importing before pruning, so folders that found no media
    // can be pruned.
    IDSet importing = m->importingFolders();
    for (const MediaFolder &f : run->newFolders)
        importing.remove(f.id);
    m->setImportingFolders(importing);

    // The folder list is saved beforehand so projectChanged is sent only when pruning changed it.
    const std::optional<SharedList<MediaFolder>> before = m->project().folders;
    Project p = m->project();
    p.pruneLibraryFolders(m->importingFolders());
    m->setProject(std::move(p));

    const auto &folders = m->project().folders;
    std::optional<QString> message;
    for (const MediaFolder &f : run->newFolders) {
        const bool kept =
            folders && std::any_of(folders->begin(), folders->end(),
                                   [&](const MediaFolder &k) { return k.id == f.id; });
        // Only the last empty-folder message is kept, and any failure message below replaces it.
        if (!kept)
            message = u"There's no media in “"_s + f.name() + u"”."_s;
    }
    if (folders != before)
        emit m->projectChanged();
    if (!run->failures.isEmpty())
        message = failureMessage(run->failures);
    if (message)
        ErrorReport::report(*m, u"Import"_s, *message);
    if (run->interactive)
        m->showImported(run->results, run->newFolders, run->revealPath);
    if (run->completion)
        run->completion(run->results);
}

} // namespace

// The panel takes files and folders, several at once, and the import is interactive.
void EditorModel::showImportPanel() {
    EditorHost::MediaPanel panel;
    panel.prompt = u"Import"_s;
    panel.files = true;
    panel.directories = true;
    panel.multiple = true;
    panel.mediaOnly = true;
    const QStringList chosen = host().chooseMedia(panel);
    if (chosen.isEmpty())
        return;
    importFiles(chosen, true);
}

void EditorModel::performImport(const QStringList &paths, bool interactive,
                                ImportCompletion completion) {
    auto run = std::make_shared<ImportRun>();
    run->chosen = paths;
    run->interactive = interactive;
    run->completion = std::move(completion);
    // The run is shared by all of its callbacks, and each checks `m_alive` before touching the
    // model.
    expandChosen(this, m_alive, run);
}

EditorModel::AdoptedFolder EditorModel::adoptImportFolder(const QString &path) {
    // Hidden entries inside this folder or containing it are dropped so its files can show.
    QStringList hidden = m_project.hiddenMedia.value_or(QStringList());
    hidden.removeIf([&](const QString &entry) {
        return pathContains(path, entry) || pathContains(entry, path);
    });
    const std::optional<QStringList> keptHidden =
        hidden.isEmpty() ? std::nullopt : std::optional<QStringList>(hidden);
    if (keptHidden != m_project.hiddenMedia) {
        Project p = m_project;
        p.hiddenMedia = keptHidden;
        setProject(std::move(p));
    }

    // A folder the library already covers adds nothing and is reported as covered.
    if (m_project.libraryFolder(path))
        return {std::nullopt, true};

    MediaFolder folder;
    folder.path = path;
    folder.bookmark = Bookmark::make(path);
    Project p = m_project;
    SharedList<MediaFolder> folders = p.folders.value_or(SharedList<MediaFolder>());
    // Library folders inside the new one are removed, because the new folder takes their place.
    folders.removeIf([&](const MediaFolder &f) { return pathContains(path, f.path); });
    folders.append(folder);
    p.folders = folders;
    setProject(std::move(p));
    setIsDirty(true);
    return {folder, false};
}

double EditorModel::nearestSequenceRate(double fps) {
    // An infinite rate would be equally far from every rate; it counts as unknown.
    if (!(fps > 1) || !std::isfinite(fps))
        return 30;
    // For example, 59 is 0.94 from 59.94 and 1 from 60, so it gives 59.94.
    double best = sequenceRates[0];
    for (double rate : sequenceRates)
        if (std::abs(rate - fps) < std::abs(best - fps))
            best = rate;
    return best;
}

void EditorModel::offerSequenceMatch(const MediaAsset &asset) {
    if (asset.kind != MediaKind::video || m_project.settingsLocked || asset.width < 1 ||
        asset.height < 1)
        return;
    const double target = nearestSequenceRate(asset.fps);
    // The settings are locked before any alert, so a project is offered a match at most once,
    // whether it is accepted, declined or not needed.
    Project locked = m_project;
    locked.settingsLocked = true;
    setProject(std::move(locked));
    if (m_project.width == asset.width && m_project.height == asset.height &&
        m_project.fps == target)
        return;

    EditorHost::Alert alert;
    alert.message = u"Match the sequence to “"_s + asset.name + u"”?"_s;
    alert.informative = QString::number(asset.width) + u" × "_s + QString::number(asset.height) +
                        u" · "_s + frameRateLabel(target) + u"\nThe sequence is currently "_s +
                        QString::number(m_project.width) + u" × "_s +
                        QString::number(m_project.height) + u" · "_s +
                        frameRateLabel(m_project.fps) + u"."_s;
    alert.buttons = {u"Match"_s, u"Keep Current"_s};
    // 1000 is the first button, "Match".
    if (host().runAlert(alert) != 1000)
        return;
    const qint64 width = asset.width;
    const qint64 height = asset.height;
    commitEdit([width, height, target](Project &p) {
        p.width = width;
        p.height = height;
        p.fps = target;
    });
}

void EditorModel::beginExternalImport() { setImportCount(m_importCount + 1); }

// The count is clamped at zero.
void EditorModel::endExternalImport() { setImportCount(std::max(0, m_importCount - 1)); }

void EditorModel::showImported(const QList<MediaAsset> &results, const QList<MediaFolder> &folders,
                               const std::optional<QString> &revealing) {
    // Nothing is shown while a mouse button is held down.
    if (host().isMouseButtonDown())
        return;
    const MediaTree tree(m_project);
    // Revealing a covered folder comes first: it is opened, and the media and folder selections
    // are cleared.
    if (revealing && tree.hasFolder(*revealing)) {
        setMediaFolder(*revealing);
        setMediaSelection({});
        setFolderSelection({});
        return;
    }

    QList<MediaFolder> kept;
    // New folders that survived pruning are kept. When any survive, the top level is shown, the
    // loose results and kept folders are selected, and the first kept folder is anchored and
    // revealed.
    if (m_project.folders) {
        for (const MediaFolder &f : folders)
            if (std::any_of(m_project.folders->begin(), m_project.folders->end(),
                            [&](const MediaFolder &k) { return k.id == f.id; }))
                kept.append(f);
    }
    if (!kept.isEmpty()) {
        setMediaFolder(std::nullopt);
        IDSet loose;
        for (const MediaAsset &a : results)
            if (!tree.folderPath(a.id))
                loose.insert(a.id);
        setMediaSelection(loose);
        QSet<QString> paths;
        for (const MediaFolder &f : kept)
            paths.insert(f.path);
        setFolderSelection(paths);
        const MediaPick pick = MediaPick::folder(kept.first().path);
        setMediaAnchor(pick);
        setMediaReveal(revealOf(pick));
        return;
    }

    // Otherwise the first result still in the project decides which folder opens, and only results
    // in that same folder are selected.
    const auto first = std::find_if(results.begin(), results.end(), [&](const MediaAsset &a) {
        return m_project.findAsset(a.id) != nullptr;
    });
    if (first == results.end())
        return;
    const std::optional<QString> folder = tree.folderPath(first->id);
    setMediaFolder(folder);
    IDSet chosen;
    for (const MediaAsset &a : results)
        if (tree.folderPath(a.id) == folder)
            chosen.insert(a.id);
    setMediaSelection(chosen);
    setFolderSelection({});
    const MediaPick pick = MediaPick::asset(first->id);
    setMediaAnchor(pick);
    setMediaReveal(revealOf(pick));
}

void EditorModel::revealInMedia(const std::optional<QUuid> &clip) {
    // A given clip's asset is used first; failing that, the selected clip with the earliest start
    // that has an asset.
    std::optional<MediaAsset> found;
    if (clip)
        if (const Clip *c = m_project.findClip(*clip))
            found = asset(*c);
    if (!found)
        found = selectedClipAsset();
    if (!found)
        return;
    const MediaTree tree(m_project);
    setMediaFolder(tree.folderPath(found->id));
    setMediaSelection({found->id});
    setFolderSelection({});
    setIncomingSelection({});
    const MediaPick pick = MediaPick::asset(found->id);
    setMediaAnchor(pick);
    setMediaReveal(revealOf(pick));
}

std::optional<MediaAsset> EditorModel::selectedClipAsset() const {
    QList<const Clip *> chosen;
    for (const Clip &c : m_project.clips)
        if (m_selection.contains(c.id))
            chosen.append(&c);
    // The stable sort keeps project order among clips with equal starts.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Clip *a, const Clip *b) { return a->start < b->start; });
    for (const Clip *c : chosen)
        if (auto found = asset(*c))
            return found;
    return std::nullopt;
}

std::optional<MediaAsset> EditorModel::asset(const Clip &clip) const {
    // A clip whose asset ID tests false has no asset.
    if (!clip.assetID)
        return std::nullopt;
    return m_project.asset(clip.assetID);
}
