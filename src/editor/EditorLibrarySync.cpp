// Keeping the library in step with the disk: library folders and files followed when moved,
// files gone from a library folder dropped, new ones imported, and media files changed in
// place read again once they have stopped changing.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/LibrarySteps.h"
#include "media/MediaLibrary.h"
#include "media/MediaStore.h"
#include "playback/SourcePreviewState.h"

#include <QFileInfo>

#include <functional>
#include <memory>
#include <utility>

using editor_internal::isGone;

using LibrarySteps::assetIndex;
using LibrarySteps::InTurn;
using LibrarySteps::nearestShownFolder;

namespace {

// Length of one settling round. With 60 rounds, a watch gives up after about a minute of waiting,
// plus the time the refreshes take.
constexpr double settleRoundSeconds = 1.0;
constexpr int maxSettleRounds = 60;

using Alive = std::weak_ptr<bool>;

QList<MediaAsset> assetList(const Project &p) {
    return QList<MediaAsset>(p.assets.begin(), p.assets.end());
}

// The scan-and-import end of one synchronisation: library folders are scanned one at a time
// off the main thread, each result filtered against the project as it is when it arrives.
struct FolderScan : std::enable_shared_from_this<FolderScan> {
    // Raw pointer; every callback checks `alive` before using it.
    EditorModel *model = nullptr;
    Alive alive;
    // Scanned in list order; `nextFolder` is the index of the next one to take.
    QStringList folders;
    qsizetype nextFolder = 0;
    // Collected across all folders and imported in one call at the end.
    QStringList imports;
    // Paths already queued, so a file reached through two folders (one inside the other) is
    // imported once.
    QSet<QString> offered;
    std::function<void()> done;

    // Skips folders that do not exist. It then scans the first one that does in the background and
    // returns. The posted answer calls take and then next again, so folders are scanned one at a
    // time. Past the last folder it imports, clears syncingFolders and runs `done`.
    void next() {
        while (nextFolder < folders.size()) {
            const QString folder = folders[nextFolder++];
            if (!directoryExists(folder))
                continue;
            MainLoop *loop = &model->mainLoop();
            // The scan keeps itself alive through the background work and the posted answer.
            auto self = shared_from_this();
            MediaStore::runInBackground([loop, self, folder]() mutable {
                QStringList scanned = scanMediaFiles(folder);
                // Handed over whole, so the run is never released on this thread.
                loop->post([self = std::move(self), scanned = std::move(scanned)] {
                    if (isGone(self->alive))
                        return;
                    self->take(scanned);
                    self->next();
                });
            });
            return;
        }
        if (!imports.isEmpty())
            model->importFiles(imports, false);
        model->setSyncingFolders(false);
        if (done)
            std::exchange(done, {})();
    }

    // Built from the project as it is when this folder's answer arrives. A path is skipped when
    // the project holds it, an earlier folder queued it, the project hides it, an import of it is
    // pending, or it is marked unreadable.
    void take(const QStringList &scanned) {
        const Project &p = model->project();
        QSet<QString> known;
        for (const MediaAsset &a : p.assets)
            known.insert(a.path);
        for (const QString &path : scanned) {
            if (known.contains(path) || offered.contains(path) || p.isHidden(path) ||
                model->pendingImports().contains(path) || model->unreadable().contains(path))
                continue;
            offered.insert(path);
            imports.append(path);
        }
    }
};

// The watch over media files changed in place: rounds of one second until every changed file
// has kept its stamp for a whole round, or the rounds run out.
struct ChangeWatch : std::enable_shared_from_this<ChangeWatch> {
    using Stamps = QHash<QUuid, MediaStore::FileStamp>;
    EditorModel *model = nullptr;
    Alive alive;
    // Stamps of the files reported changed at the start of the current round.
    Stamps before;
    int round = 1;

    // The media store's stamps, keyed by asset id, for the assets it reports changed among the
    // project's current assets.
    Stamps changed() const { return model->media().changedStamps(assetList(model->project())); }

    // With nothing changed, checkingDisk is cleared at once and no round is waited.
    void start() {
        before = changed();
        if (before.isEmpty())
            return model->setCheckingDisk(false);
        wait();
    }

    void wait() {
        auto self = shared_from_this();
        model->mainLoop().after(settleRoundSeconds, [self] {
            if (!isGone(self->alive))
                self->compare();
        });
    }

    // An id counts as settled when it is still reported with the same stamp as at the round's
    // start. Example: before {A:s1, B:s2} and now {A:s1, B:s3} give settled {A} and `all` false,
    // so A is refreshed and B gets another round.
    void compare() {
        const Stamps now = changed();
        IDSet settled;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const auto same = now.constFind(it.key());
            if (same != now.cend() && *same == it.value())
                settled.insert(it.key());
        }
        // Decided before the refresh, so the refresh's own effects do not change whether this was
        // the last round.
        const bool all = settled.size() == before.size();
        if (settled.isEmpty())
            return afterRefresh(all);
        auto self = shared_from_this();
        model->refreshMedia(settled, [self, all] {
            if (!isGone(self->alive))
                self->afterRefresh(all);
        });
    }

    // Stops when every file settled or round 60 is reached. Otherwise the stamps are taken anew
    // and the next round starts; an empty set also stops it.
    void afterRefresh(bool all) {
        if (all || round >= maxSettleRounds)
            return model->setCheckingDisk(false);
        ++round;
        before = changed();
        if (before.isEmpty())
            return model->setCheckingDisk(false);
        wait();
    }
};

} // namespace

// While a sync runs, a second call only runs its `done`. The flag is cleared at the end of
// FolderScan::next. The order is: reload moved assets, adopt replacement files, drop files gone
// from library folders, then scan and import. Replacements come before dropping, so an asset with
// a same-named replacement gets the new path, exists again, and is not dropped.
void EditorModel::syncMediaFolders(std::function<void()> done) {
    if (m_syncingFolders) {
        if (done)
            done();
        return;
    }
    setSyncingFolders(true);

    Project copy = m_project;
    IDSet moved;
    // A copy of the list, because moveFolder changes `copy.folders` inside the loop.
    const QList<MediaFolder> startFolders =
        copy.folders ? QList<MediaFolder>(copy.folders->begin(), copy.folders->end())
                     : QList<MediaFolder>();
    for (const MediaFolder &folder : startFolders) {
        if (directoryExists(folder.path))
            continue;
        const std::optional<QString> resolved = Bookmark::resolve(folder.bookmark);
        if (!resolved || !directoryExists(*resolved))
            continue;
        // Assets are matched against the folder's old path, before moveFolder rewrites them.
        for (const MediaAsset &a : copy.assets)
            if (pathContains(folder.path, a.path))
                moved.insert(a.id);
        copy.moveFolder(folder.path, *resolved);
    }

    for (qsizetype i = 0; i < copy.assets.size(); ++i) {
        const MediaAsset &asset = copy.assets[i];
        if (QFileInfo::exists(asset.path))
            continue;
        const std::optional<QString> resolved = Bookmark::resolve(asset.bookmark);
        // A bookmark that resolves to the same missing path gives nothing new.
        if (!resolved || *resolved == asset.path)
            continue;
        // The name follows the file only when it was still the file's base name. "beach" for
        // ".../beach.mov" moved to ".../beach2.mov" becomes "beach2"; an asset renamed "Opening"
        // keeps its name.
        const bool nameFollowsFile = asset.name == QFileInfo(asset.path).completeBaseName();
        MediaAsset &changed = copy.assets.edit(i);
        if (nameFollowsFile)
            changed.name = QFileInfo(*resolved).completeBaseName();
        changed.path = *resolved;
        moved.insert(changed.id);
    }

    // All changes are worked out on `copy`, and the model is touched only when one of the three
    // parts differs.
    if (copy.assets != m_project.assets || copy.folders != m_project.folders ||
        copy.hiddenMedia != m_project.hiddenMedia) {
        // A gesture in progress is committed first, then the copy's parts are set one at a time on
        // the current project. Each setProject call runs its observers.
        commitLiveEdit();
        Project p = m_project;
        p.assets = copy.assets;
        setProject(p);
        p.folders = copy.folders;
        setProject(p);
        p.hiddenMedia = copy.hiddenMedia;
        setProject(std::move(p));
        setIsDirty(true);
        // A move can take away the folder the library is showing; the nearest one still shown is
        // taken instead.
        if (m_mediaFolder) {
            const MediaTree tree(m_project);
            if (!tree.hasFolder(*m_mediaFolder))
                setMediaFolder(nearestShownFolder(tree, *m_mediaFolder));
        }
    }

    auto scan = std::make_shared<FolderScan>();
    scan->model = this;
    scan->alive = m_alive;
    scan->done = std::move(done);
    Alive alive = m_alive;

    // Every step after a wait reads the project again: it may have changed meanwhile.
    auto dropGone = [this, alive, scan] {
        if (isGone(alive))
            return;
        IDSet used;
        for (const Clip &c : m_project.clips)
            if (c.assetID)
                used.insert(*c.assetID);
        IDSet gone;
        for (const MediaAsset &a : m_project.assets) {
            if (used.contains(a.id) || QFileInfo::exists(a.path))
                continue;
            const std::optional<MediaFolder> folder = m_project.libraryFolder(a.path);
            if (folder && directoryExists(folder->path))
                gone.insert(a.id);
        }
        if (!gone.isEmpty()) {
            commitLiveEdit();
            Project p = m_project;
            p.assets.removeIf([&](const MediaAsset &a) { return gone.contains(a.id); });
            setProject(std::move(p));
            setDroppedFromDisk(m_droppedFromDisk | gone);
            setMediaSelection(m_mediaSelection - gone);
            setIsDirty(true);
            if (m_mediaFolder) {
                const MediaTree tree(m_project);
                if (!tree.hasFolder(*m_mediaFolder))
                    setMediaFolder(nearestShownFolder(tree, *m_mediaFolder));
            }
        }
        // Folders are listed from the project after the drop, so a folder moved above is scanned
        // at its new path.
        if (m_project.folders)
            for (const MediaFolder &f : *m_project.folders)
                scan->folders.append(f.path);
        scan->next();
    };

    auto adoptThenDrop = [this, alive, dropGone] {
        if (isGone(alive))
            return;
        adoptReplacementFiles(dropGone);
    };
    if (moved.isEmpty())
        adoptThenDrop();
    else
        reloadAssets(moved, adoptThenDrop);
}

// Only ids in the set whose files exist are taken, in the project's order. `refreshed` holds every
// id the store answered for, and `changed` whether any answer altered the project.
void EditorModel::refreshMedia(const IDSet &ids, std::function<void()> done) {
    QList<QUuid> order;
    for (const MediaAsset &a : m_project.assets)
        if (ids.contains(a.id) && QFileInfo::exists(a.path))
            order.append(a.id);

    struct Outcome {
        IDSet refreshed;
        bool changed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    Alive alive = m_alive;
    auto steps = std::make_shared<InTurn>();
    steps->count = order.size();
    steps->step = [this, alive, order, outcome](qsizetype i, std::function<void()> next) {
        const std::optional<qsizetype> at = assetIndex(m_project, order[i]);
        if (!at)
            return next();
        // A copy: the answer may replace the project's element before refresh returns.
        const MediaAsset current = m_project.assets[*at];
        media().refresh(current, [this, alive, outcome, next](std::optional<MediaAsset> fresh) {
            if (isGone(alive))
                return;
            if (fresh) {
                if (const auto found = assetIndex(m_project, fresh->id)) {
                    outcome->refreshed.insert(fresh->id);
                    // Only the media facts are taken from the answer. Name, path, bookmark and the
                    // rest stay as the project has them now.
                    MediaAsset merged = m_project.assets[*found];
                    merged.playablePath = fresh->playablePath;
                    merged.duration = fresh->duration;
                    merged.width = fresh->width;
                    merged.height = fresh->height;
                    merged.fps = fresh->fps;
                    merged.hasAudio = fresh->hasAudio;
                    // An unchanged answer makes no edit but still counts as refreshed.
                    if (!(merged == m_project.assets[*found])) {
                        commitLiveEdit();
                        // Looked up a third time, since committing the live edit may have moved
                        // the asset.
                        if (const auto now = assetIndex(m_project, merged.id)) {
                            Project p = m_project;
                            p.assets.replace(*now, merged);
                            setProject(std::move(p));
                            outcome->changed = true;
                        }
                    }
                }
            }
            next();
        });
    };
    // Clips are fitted for every refreshed id, not only those that changed. A projectChanged
    // signal and a rebuild follow any answer at all.
    steps->finished = [this, alive, outcome, done = std::move(done)] {
        if (isGone(alive))
            return;
        if (!outcome->refreshed.isEmpty()) {
            sourcePreview().clear();
            if (outcome->changed) {
                setIsDirty(true);
                fitClipsToMedia(outcome->refreshed);
            }
            emit projectChanged();
            scheduleRebuild();
        }
        if (done)
            done();
    };
    steps->run();
}

// The sync runs first, so moved and new files are in the project before the assets under `path`
// are refreshed, as the media tree shows them after the sync.
void EditorModel::reloadFolder(const QString &path, std::function<void()> done) {
    Alive alive = m_alive;
    syncMediaFolders([this, alive, path, done = std::move(done)]() mutable {
        if (isGone(alive))
            return;
        const MediaTree tree(m_project);
        IDSet ids;
        for (const MediaAsset &a : tree.assetsUnder(path, m_project.assets))
            ids.insert(a.id);
        refreshMedia(ids, std::move(done));
    });
}

// The local pointer goes out of scope at once; the pending timer and refresh callbacks keep the
// watch alive until it stops.
void EditorModel::settleChangedMedia() {
    auto watch = std::make_shared<ChangeWatch>();
    watch->model = this;
    watch->alive = m_alive;
    watch->start();
}
