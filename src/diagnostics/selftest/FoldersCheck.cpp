/*
 * Runs the FOLDERS check against real files in a scratch folder. It copies three sample clips and
 * a text note into a Shoot tree, imports that folder into a new editor model, then changes the
 * disk step by step: it adds, renames, moves, trashes and removes files. After each change it
 * syncs the folders and reads the model's project. Each step starts from the library the previous
 * step left, and every undo or redo acts on the step just before it. It returns a detail line when
 * the trash stage fails, then one FOLDERS line with every flag, releasing the model before
 * deleting the scratch folder.
 */
#include "diagnostics/selftest/FoldersCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ImportWait.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"
#include "media/MediaLibrary.h"
#include "media/UserTrash.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QList<MediaAsset> foldersAssets(const EditorModel &model) {
    return QList<MediaAsset>(model.project().assets.begin(), model.project().assets.end());
}

qsizetype foldersCount(const EditorModel &model) {
    // −1 marks a project with no folder list at all, so a check can tell that apart from an empty
    // list.
    return model.project().folders ? model.project().folders->size() : -1;
}

// Waits for the model to report the folder scan done, then for the imports the scan started, so
// new files are assets before the caller reads the project. The model must outlive the task.
QCoro::Task<> foldersSync(EditorModel &model) {
    EditorModel *m = &model;
    auto scan = SelfTest::untilDone(
        [m](std::function<void()> done) { m->syncMediaFolders(std::move(done)); });
    co_await scan;
    auto imports = SelfTest::waitForImports(model);
    co_await imports;
}

} // namespace

namespace SelfTest {

QCoro::Task<QList<CheckLine>> foldersCheck(QString mediaDir, QString outDir) {
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"folders-test"_s);
    // An empty path means preparation failed; the message says why.
    if (scratch.path.isEmpty())
        co_return QList<CheckLine>{{false, u"FOLDERS FAIL "_s + scratch.message}};
    const QString root = standardPath(scratch.path);
    const QString shoot = root + u"/Shoot"_s;
    const QString movedPath = root + u"/Shoot Moved"_s;
    const auto media = [&mediaDir](const QString &name) { return QDir(mediaDir).filePath(name); };
    // Layout: Shoot/interview.mp4, Shoot/B-roll/street.mp4, Shoot/B-roll/Drone/air.mp4 and
    // Shoot/notes.txt. The import check below expects three assets, so the text note must not be
    // imported.
    QDir().mkpath(shoot + u"/B-roll/Drone"_s);
    copyItem(media(u"a_clip.mp4"_s), shoot + u"/interview.mp4"_s);
    copyItem(media(u"c_clip.mp4"_s), shoot + u"/B-roll/street.mp4"_s);
    copyItem(media(u"d_clip.mp4"_s), shoot + u"/B-roll/Drone/air.mp4"_s);
    QSaveFile notes(shoot + u"/notes.txt"_s);
    // The note is written only if the file opens, and commit puts it in place in one step.
    if (notes.open(QIODevice::WriteOnly)) {
        notes.write("notes");
        notes.commit();
    }

    auto model = std::make_unique<EditorModel>(QString(), false);
    model->load(Project(), std::nullopt, false);
    auto settle = pause(std::chrono::milliseconds(300));
    co_await settle;

    auto importing = importAndWait(shoot, *model, false);
    const QList<MediaAsset> imported = co_await importing;
    bool import = false;
    {
        const Project &p = model->project();
        const MediaTree tree(p);
        import = imported.size() == 3 && foldersCount(*model) == 1 &&
                 tree.childNames(std::nullopt) == QStringList{shoot} &&
                 tree.childNames(shoot) == QStringList{shoot + u"/B-roll"_s} &&
                 tree.assetsIn(shoot, p.assets).size() == 1 && tree.itemCount(shoot) == 3 &&
                 tree.displayPath(shoot + u"/B-roll/Drone"_s) == u"Shoot / B-roll / Drone"_s &&
                 tree.assetsIn(std::nullopt, p.assets).isEmpty();
    }

    copyItem(media(u"e_clip.mp4"_s), shoot + u"/B-roll/new.mp4"_s);
    auto syncAdded = foldersSync(*model);
    co_await syncAdded;
    const std::optional<MediaAsset> added = asset(foldersAssets(*model), u"/B-roll/new.mp4"_s);
    const bool addedOK = model->project().assets.size() == 4 && added;
    const std::optional<MediaAsset> street = asset(foldersAssets(*model), u"street.mp4"_s);
    // Later steps dereference both of these, so the check stops here. The model is released before
    // the scratch folder is removed.
    if (!added || !street) {
        model.reset();
        ScratchFolder::remove(scratch.path);
        co_return QList<CheckLine>{
            {false, u"FOLDERS FAIL import="_s + ReportText::flag(import) + u" added=false"_s}};
    }

    moveItem(shoot + u"/B-roll/street.mp4"_s, shoot + u"/B-roll/street-2.mp4"_s);
    auto syncRenamed = foldersSync(*model);
    co_await syncRenamed;
    // Looking up by the old id proves the rename kept the same asset. The name loses its
    // extension, and the count stays at 4.
    const std::optional<MediaAsset> renamed = model->project().asset(street->id);
    const bool rename = renamed && renamed->path.endsWith(u"/B-roll/street-2.mp4"_s) &&
                        renamed->name == u"street-2"_s && model->project().assets.size() == 4;

    // The file stays on disk, so the sync must not bring it back (3 assets). Undo must then
    // restore it (4).
    model->deleteLibraryItems({added->id}, {});
    auto syncHidden = foldersSync(*model);
    co_await syncHidden;
    const bool hidden = model->project().assets.size() == 3 && foldersCount(*model) == 1;
    model->undo();
    const bool undo = model->project().assets.size() == 4 && foldersCount(*model) == 1;

    moveItem(shoot, movedPath);
    auto syncMoved = foldersSync(*model);
    co_await syncMoved;
    // After the whole folder moves, the library folder's path must follow it, every asset must lie
    // inside the new path, and nothing may be reported missing.
    const bool moved =
        foldersCount(*model) >= 1 && (*model->project().folders)[0].path == movedPath &&
        model->project().assets.size() == 4 && allAssetsInside(foldersAssets(*model), movedPath) &&
        MediaTree(model->project()).itemCount(movedPath) == 4 && model->missingMedia().isEmpty();

    const qsizetype before = model->project().assets.size();
    const std::optional<MediaAsset> interview = asset(foldersAssets(*model), u"/interview.mp4"_s);
    // Selecting the Drone folder together with interview and deleting both must drop two assets
    // (air and interview), clear both selections and mark air as hidden. The undo afterwards
    // restores them for the next stage.
    model->setFolderSelection({movedPath + u"/B-roll/Drone"_s});
    model->setMediaSelection(idSet(interview).value_or(IDSet{}));
    model->deleteSelected(false);
    const bool picked = model->project().assets.size() == before - 2 &&
                        model->mediaSelection().isEmpty() && model->folderSelection().isEmpty() &&
                        model->project().isHidden(movedPath + u"/B-roll/Drone/air.mp4"_s);
    model->undo();

    // These are looked up before the disk changes. street-2 is then placed on the timeline so that
    // it is in use when its file is removed.
    const std::optional<MediaAsset> air = asset(foldersAssets(*model), u"air.mp4"_s);
    const std::optional<MediaAsset> street2 = asset(foldersAssets(*model), u"street-2.mp4"_s);
    if (street2) {
        const QUuid id = street2->id;
        model->commitEdit([id](Project &p) { appendVideoClip(id, 1, p); });
    }
    const std::optional<QString> trashed =
        UserTrash::moveToTrash(movedPath + u"/B-roll/Drone/air.mp4"_s);
    removeItem(movedPath + u"/B-roll/street-2.mp4"_s);
    auto syncGone = foldersSync(*model);
    co_await syncGone;
    // air goes to the user trash and street-2 is deleted outright. After the sync, air and its
    // now-empty Drone folder must be gone, undo must not bring air back, and after redo the used
    // street-2 must still be in the library.
    const bool goneFromMedia =
        trashed && air && !model->project().asset(air->id) &&
        !MediaTree(model->project()).hasFolder(movedPath + u"/B-roll/Drone"_s);
    model->undo();
    const bool undoKeepsItGone = air && !model->project().asset(air->id);
    model->redo();
    const bool usedOneStays = street2 && model->project().asset(street2->id);
    const bool trash = goneFromMedia && undoKeepsItGone && usedOneStays;
    // Empties the trashed copy out of the user trash so the fixture file does not stay there.
    if (trashed)
        removeItem(*trashed);

    // The timeline is cleared first so no clip still uses a folder asset. Deleting the folder must
    // then leave no assets and no folder list, while the files stay on disk.
    model->commitEdit([](Project &p) { clearClips(p); });
    model->deleteFolder(movedPath);
    const bool deleted = model->project().assets.isEmpty() && !model->project().folders &&
                         QFileInfo::exists(movedPath + u"/interview.mp4"_s);

    QList<CheckLine> lines;
    // This detail line appears only when the trash stage fails and says which of its three parts
    // did.
    if (!trash)
        lines.append({false, u"FOLDERS detail goneFromMedia="_s + ReportText::flag(goneFromMedia) +
                                 u" undoKeepsItGone="_s + ReportText::flag(undoKeepsItGone) +
                                 u" usedOneStays="_s + ReportText::flag(usedOneStays)});
    const bool passed =
        import && addedOK && rename && hidden && undo && moved && picked && trash && deleted;
    lines.append({passed, u"FOLDERS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" import="_s +
                              ReportText::flag(import) + u" added="_s + ReportText::flag(addedOK) +
                              u" rename="_s + ReportText::flag(rename) + u" hidden="_s +
                              ReportText::flag(hidden) + u" undo="_s + ReportText::flag(undo) +
                              u" moved="_s + ReportText::flag(moved) + u" trash="_s +
                              ReportText::flag(trash) + u" picked="_s + ReportText::flag(picked) +
                              u" delete="_s + ReportText::flag(deleted)});
    model.reset();
    ScratchFolder::remove(scratch.path);
    co_return lines;
}

} // namespace SelfTest
