// Finding media that left its recorded place: locating a missing library folder or file with a
// panel, moving a folder's assets to where it went, and relinking one asset to a chosen file,
// which may find its folder and same-named neighbours too. Every change is a direct write.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/LibrarySteps.h"
#include "media/MediaLibrary.h"
#include "media/MediaStore.h"

#include <QDir>
#include <QFileInfo>

using editor_internal::fileName;
using editor_internal::standardized;

using namespace Qt::Literals::StringLiterals;

using LibrarySteps::assetIndex;
using LibrarySteps::InTurn;

namespace {} // namespace

// Nothing happens if the project has no folder list, the id is unknown, or the panel is cancelled.
void EditorModel::locateFolder(const QUuid &id) {
    if (!m_project.folders)
        return;
    std::optional<MediaFolder> folder;
    for (const MediaFolder &f : *m_project.folders)
        if (f.id == id) {
            folder = f;
            break;
        }
    if (!folder)
        return;
    EditorHost::MediaPanel panel;
    panel.message = u"Locate the folder “"_s + folder->name() + u"”"_s;
    panel.prompt = u"Locate"_s;
    panel.files = false;
    panel.directories = true;
    const QStringList chosen = host().chooseMedia(panel);
    if (chosen.isEmpty())
        return;
    const QString from = folder->path;
    const QString to = standardized(chosen.first());
    std::weak_ptr<bool> alive = m_alive;
    // Relocation runs later on the main loop and is skipped if the model is gone; afterwards, the
    // missing-media alert returns if anything is still missing.
    mainLoop().post([this, alive, from, to] {
        if (!alive.lock())
            return;
        relocateFolder(from, to, [this, alive] {
            if (alive.lock() && !missingMedia().isEmpty())
                showMissingMediaAlert();
        });
    });
}

// Every write is a direct setProject, with no undo step; done runs after the moved assets are
// reloaded and the folders are synced.
void EditorModel::relocateFolder(const QString &from, const QString &to,
                                 std::function<void()> done) {
    commitLiveEdit();
    IDSet moved;
    // Collected before the move, while asset paths still lie under the old folder.
    for (const MediaAsset &a : m_project.assets)
        if (pathContains(from, a.path))
            moved.insert(a.id);

    Project p = m_project;
    // Project is set once after the move, and again only if some folder now sits exactly at the
    // new path and gets a fresh bookmark.
    p.moveFolder(from, to);
    setProject(p);
    if (p.folders) {
        bool marked = false;
        for (qsizetype i = 0; i < p.folders->size(); ++i)
            if ((*p.folders)[i].path == to) {
                p.folders->edit(i).bookmark = Bookmark::make(to);
                marked = true;
            }
        if (marked)
            setProject(std::move(p));
    }
    setIsDirty(true);
    // A browsed folder inside the moved one is carried along to its new place.
    if (m_mediaFolder && pathContains(from, *m_mediaFolder))
        setMediaFolder(rebasedPath(*m_mediaFolder, from, to));

    std::weak_ptr<bool> alive = m_alive;
    reloadAssets(moved, [this, alive, done = std::move(done)]() mutable {
        if (!alive.lock())
            return;
        syncMediaFolders([alive, done = std::move(done)] {
            if (alive.lock() && done)
                done();
        });
    });
}

// From the alert, each success moves on to the first asset still missing, so the user is asked for
// one file after another until nothing is missing, a relink fails, or a panel is cancelled.
void EditorModel::locateFile(const QUuid &id, bool fromAlert) {
    const std::optional<MediaAsset> old = m_project.asset(id);
    if (!old)
        return;
    const QString oldName = fileName(old->path);
    EditorHost::MediaPanel panel;
    panel.message = u"Locate “"_s + oldName + u"”"_s;
    panel.prompt = u"Locate"_s;
    panel.nameField = oldName;
    panel.mediaOnly = true;
    const QStringList chosen = host().chooseMedia(panel);
    if (chosen.isEmpty())
        return;
    const QString path = standardized(chosen.first());
    std::weak_ptr<bool> alive = m_alive;
    mainLoop().post([this, alive, id, path, oldName, fromAlert] {
        if (!alive.lock())
            return;
        relink(id, path, [this, alive, path, oldName, fromAlert](bool relinked) {
            if (!alive.lock())
                return;
            if (!relinked) {
                ErrorReport::report(*this, u"Locate"_s,
                                    u"“"_s + fileName(path) + u"” can't be used in place of “"_s +
                                        oldName + u"”."_s);
                return;
            }
            if (!fromAlert)
                return;
            const QList<MediaAsset> missing = missingMedia();
            if (!missing.isEmpty())
                locateFile(missing.first().id, true);
        });
    });
}

// Done defaults to a no-op, so every exit can call it. An unknown id answers false at once;
// otherwise the answer comes after the chosen file is read.
void EditorModel::relink(const QUuid &id, const QString &path, std::function<void(bool)> done) {
    if (!done)
        done = [](bool) {};
    const std::optional<MediaAsset> old = m_project.asset(id);
    if (!old)
        return done(false);
    const QString chosen = standardized(path);
    std::weak_ptr<bool> alive = m_alive;
    media().makeAsset(
        chosen, old,
        [this, alive, id, oldPath = old->path, chosen,
         done = std::move(done)](std::optional<MediaAsset> read) {
            if (!alive.lock())
                return;
            // The asset may have been removed while the file was read.
            if (!read || !assetIndex(m_project, id))
                return done(false);
            commitLiveEdit();
            // Looked up again after commitLiveEdit, which can change the project.
            if (const auto at = assetIndex(m_project, id)) {
                MediaAsset fresh = *read;
                fresh.bookmark = Bookmark::make(fresh.path);
                Project p = m_project;
                p.assets.replace(*at, std::move(fresh));
                setProject(std::move(p));
            }

            // Same-named files in the chosen file's folder, read in turn; then the history goes,
            // since undo would bring back paths that no longer lead anywhere.
            auto findNeighbours = [this, alive, id, chosen, done] {
                if (!alive.lock())
                    return;
                QList<MediaAsset> others = missingMedia();
                others.removeIf([&](const MediaAsset &a) { return a.id == id; });
                const QDir folder = QFileInfo(chosen).dir();
                auto turn = std::make_shared<InTurn>();
                turn->count = others.size();
                turn->step = [this, alive, others, folder](qsizetype i,
                                                           std::function<void()> next) {
                    const QString candidate =
                        QDir::cleanPath(folder.filePath(fileName(others[i].path)));
                    const std::optional<MediaAsset> current = m_project.asset(others[i].id);
                    // No file of that name in the folder, or the asset is gone: go to the next
                    // one.
                    if (!current || !QFileInfo::exists(candidate))
                        return next();
                    media().makeAsset(
                        candidate, current, [this, alive, next](std::optional<MediaAsset> found) {
                            if (!alive.lock())
                                return;
                            if (found) {
                                // Indexed by the found asset's own id, since the project may have
                                // changed while it was read.
                                if (const auto at = assetIndex(m_project, found->id)) {
                                    MediaAsset fresh = *found;
                                    fresh.bookmark = Bookmark::make(fresh.path);
                                    Project p = m_project;
                                    p.assets.replace(*at, std::move(fresh));
                                    setProject(std::move(p));
                                }
                            }
                            next();
                        });
                };
                turn->finished = [this, alive, done] {
                    if (!alive.lock())
                        return;
                    setUndoStack({});
                    setRedoStack({});
                    setRedoKnown({});
                    afterEdit();
                    done(true);
                };
                turn->run();
            };

            // A file found at the same place below another folder shows where the whole library
            // folder went.
            const std::optional<MediaFolder> folder = m_project.libraryFolder(oldPath);
            if (folder && !directoryExists(folder->path)) {
                const QString rest = oldPath.mid(folder->path.size());
                if (!rest.isEmpty() && chosen.size() > rest.size() && chosen.endsWith(rest)) {
                    const QString place = chosen.chopped(rest.size());
                    if ((rest.startsWith(u'/') || place.endsWith(u'/')) && directoryExists(place))
                        return relocateFolder(folder->path, place, findNeighbours);
                }
            }
            findNeighbours();
        });
}
