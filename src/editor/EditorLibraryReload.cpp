// Reading library assets again in place, taking same-named replacements of missing files, and
// pointing an asset at a new path. Assets keep their ids, so clips stay linked.
#include "editor/EditorModel.h"
#include "editor/LibrarySteps.h"
#include "media/MediaLibrary.h"
#include "media/MediaStore.h"
#include "playback/SourcePreviewState.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using LibrarySteps::assetIndex;
using LibrarySteps::InTurn;

// Each id is read again from the project when its turn comes, so the set may name assets deleted
// since the call. Every path through a step calls next(), except a result arriving after the model
// is gone, which ends the run without `finished`.
void EditorModel::reloadAssets(const IDSet &ids, std::function<void()> done) {
    // A fixed list, so index i names the same id in every step, whatever order the set iterates
    // in.
    const QList<QUuid> order(ids.begin(), ids.end());
    std::weak_ptr<bool> alive = m_alive;
    auto sequence = std::make_shared<InTurn>();
    sequence->count = order.size();
    sequence->step = [this, alive, order](qsizetype i, std::function<void()> next) {
        // A removed asset or one whose file is absent at this moment is skipped, not read.
        const std::optional<MediaAsset> old = m_project.asset(order[i]);
        if (!old || !QFileInfo::exists(old->path))
            return next();
        // The old asset goes along with its path, and the result is matched back by id.
        media().makeAsset(old->path, old, [this, alive, next](std::optional<MediaAsset> read) {
            if (!alive.lock())
                return;
            if (read) {
                // Found again by id, since the project may have changed while the file was read. A
                // result for an asset deleted meanwhile is dropped.
                if (const auto at = assetIndex(m_project, read->id)) {
                    MediaAsset fresh = *read;
                    // The bookmark is made again for the path just read. The relative path is the
                    // project's current one, not the reader's.
                    fresh.bookmark = Bookmark::make(fresh.path);
                    fresh.relativePath = m_project.assets[*at].relativePath;
                    Project p = m_project;
                    p.assets.replace(*at, fresh);
                    setProject(std::move(p));
                }
            }
            // Also after a failed read, so one unreadable file does not hold up the rest.
            next();
        });
    };
    // Runs whether or not anything changed: the preview is cleared and a rebuild asked for in
    // every case.
    sequence->finished = [this, alive, done = std::move(done)] {
        if (!alive.lock())
            return;
        sourcePreview().clear();
        emit projectChanged();
        scheduleRebuild();
        if (done)
            done();
    };
    sequence->run();
}

// The ids are copied into the posted task, which does nothing when the model is gone before it
// runs.
void EditorModel::reloadAssetsOnMainThread(const IDSet &ids) {
    std::weak_ptr<bool> alive = m_alive;
    mainLoop().post([this, alive, ids] {
        if (alive.lock())
            reloadAssets(ids);
    });
}

// `known` holds every path in use when the call starts. `claimed` is shared by all steps, so two
// missing assets never take the same file.
void EditorModel::adoptReplacementFiles(std::function<void()> done) {
    QSet<QString> known;
    for (const MediaAsset &a : m_project.assets)
        known.insert(a.path);
    // A snapshot: later steps still see the missing asset's old path, even after an earlier step
    // changed the project.
    const QList<MediaAsset> assets(m_project.assets.begin(), m_project.assets.end());
    auto claimed = std::make_shared<QSet<QString>>();
    // With every file in place there is nothing for views to notice: a tab switch then costs
    // no rebuild and no full redraw.
    auto anyMissing = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = m_alive;
    auto sequence = std::make_shared<InTurn>();
    sequence->count = assets.size();
    sequence->step = [this, alive, assets, known, claimed, anyMissing](qsizetype i,
                                                                       std::function<void()> next) {
        const MediaAsset &missing = assets[i];
        if (QFileInfo::exists(missing.path))
            return next();
        *anyMissing = true;
        const QFileInfo file(missing.path);
        const QDir folder = file.dir();
        if (!folder.exists())
            return next();
        // Both are lowered, so names match without regard to case. Missing "Clip.MOV" beside
        // "clip.mp4" gives stem "clip" on both sides and extension "mp4" against "mov", so
        // "clip.mp4" is a candidate when it is a media file.
        const QString stem = file.completeBaseName().toLower();
        const QString extension = file.suffix().toLower();
        QStringList candidates;
        // Hidden and system entries count as well.
        const QStringList names =
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            // Built from the bare name only, for its name parts; the full path comes from the
            // folder.
            const QFileInfo entry(name);
            const QString path = QDir::cleanPath(folder.filePath(name));
            if (entry.completeBaseName().toLower() == stem &&
                entry.suffix().toLower() != extension && isMediaFile(path) &&
                !known.contains(path) && !claimed->contains(path))
                candidates.append(path);
        }
        // Zero candidates leaves the asset missing. Two or more are ambiguous and leave it missing
        // too.
        if (candidates.size() != 1)
            return next();
        const QString candidate = candidates.first();
        media().makeAsset(candidate, missing,
                          [this, alive, next, candidate, claimed](std::optional<MediaAsset> read) {
                              if (!alive.lock())
                                  return;
                              if (read && assetIndex(m_project, read->id)) {
                                  // Claimed only after a successful read, so a file that could not
                                  // be read stays free for a later asset.
                                  claimed->insert(candidate);
                                  MediaAsset fresh = *read;
                                  fresh.bookmark = Bookmark::make(fresh.path);
                                  // The stored relative path is dropped along with the old file.
                                  fresh.relativePath.reset();
                                  commitLiveEdit();
                                  // The live edit's end may have moved the asset.
                                  if (const auto at = assetIndex(m_project, fresh.id)) {
                                      Project p = m_project;
                                      p.assets.replace(*at, fresh);
                                      setProject(std::move(p));
                                      setIsDirty(true);
                                      // Unlike reloadAssets, this marks the project dirty and fits
                                      // the asset's clips to the new media.
                                      fitClipsToMedia({fresh.id});
                                  }
                              }
                              next();
                          });
    };
    sequence->finished = [this, alive, anyMissing, done = std::move(done)] {
        if (!alive.lock())
            return;
        if (*anyMissing) {
            emit projectChanged();
            scheduleRebuild();
        }
        if (done)
            done();
    };
    sequence->run();
}

// An index out of range does nothing. The change is published in two setProject calls: first the
// new path with the old bookmark, then the bookmark for the new path.
void EditorModel::setAssetPath(qsizetype index, const QString &path) {
    if (index < 0 || index >= m_project.assets.size())
        return;
    Project p = m_project;
    p.assets.edit(index).path = path;
    setProject(p);
    p.assets.edit(index).bookmark = Bookmark::make(path);
    setProject(std::move(p));
}
