/*
 * Runs the IMPORT SHOWN probes in order against one EditorModel: a file import, a folder import,
 * an agent's import, a reveal from a timeline clip and select-all. Each probe reads the model's
 * media selection, folder selection, reveal target and clip selection. The scratch folder's Clips
 * subfolder holds the folder fixture. The model is released before that folder is removed, and the
 * five flags make up one line.
 */
#include "diagnostics/selftest/ImportShownCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ImportWait.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"

#include <QDir>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

QCoro::Task<CheckLine> importShownCheck(QString mediaDir, QString outDir) {
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"reveal-test"_s);
    // Without a scratch folder, the preparation message becomes the failed line and nothing else
    // runs.
    if (scratch.path.isEmpty())
        co_return CheckLine{false, u"IMPORT SHOWN FAIL "_s + scratch.message};
    const QString clips = standardPath(QDir(scratch.path).filePath(u"Clips"_s));
    QDir().mkpath(clips);
    copyItem(QDir(mediaDir).filePath(u"c_clip.mp4"_s), clips + u"/one.mp4"_s);

    auto model = std::make_unique<EditorModel>(QString(), false);
    Project project;
    project.settingsLocked = true;
    model->load(project, std::nullopt, false);
    // Gives the freshly loaded model 200 ms before any import starts.
    auto settle = pause(std::chrono::milliseconds(200));
    co_await settle;

    const QStringList picked{QDir(mediaDir).filePath(u"a_clip.mp4"_s),
                             QDir(mediaDir).filePath(u"d_clip.mp4"_s)};
    auto importFiles = importAndWait(picked, *model);
    const QList<MediaAsset> imported = co_await importFiles;
    IDSet importedIDs;
    for (const MediaAsset &asset : imported)
        importedIDs.insert(asset.id);
    // Two assets must come back, both selected, with the reveal pointing at the first. An import
    // that times out returns none and fails this probe.
    const bool files = imported.size() == 2 && model->mediaSelection() == importedIDs &&
                       model->mediaReveal() &&
                       model->mediaReveal()->target == MediaPick::asset(imported[0].id);

    // A folder import must select and reveal the folder without making it the current library
    // folder.
    auto importFolder = importAndWait(clips, *model, true);
    co_await importFolder;
    const bool folder = model->folderSelection() == QSet<QString>{clips} && model->mediaReveal() &&
                        model->mediaReveal()->target == MediaPick::folder(clips) &&
                        !model->mediaFolder();

    // Snapshot taken before the non-interactive e_clip import, which must change none of the
    // three.
    const IDSet mediaBefore = model->mediaSelection();
    const QSet<QString> foldersBefore = model->folderSelection();
    const std::optional<MediaReveal> revealBefore = model->mediaReveal();
    auto agentImport = importEClip(mediaDir, *model);
    co_await agentImport;
    const bool agentLeavesIt = model->mediaSelection() == mediaBefore &&
                               model->folderSelection() == foldersBefore &&
                               model->mediaReveal() == revealBefore;

    bool revealInMedia = false;
    // Needs the first imported asset, and without it this probe stays false. The clip is committed
    // and selected and the library selection is cleared, so the reveal alone must select the asset
    // while the clip stays selected.
    if (!imported.isEmpty()) {
        Clip clip(model->project().videoTracks[0].id, ClipKind::video, 0, 1);
        clip.assetID = imported[0].id;
        model->commitEdit([&clip](Project &p) { appendClip(clip, p); });
        model->setSelection({clip.id});
        model->setMediaSelection({});
        model->revealInMedia();
        revealInMedia = model->mediaSelection() == IDSet{imported[0].id} && model->mediaReveal() &&
                        model->mediaReveal()->target == MediaPick::asset(imported[0].id) &&
                        model->selection() == IDSet{clip.id};
    }

    // The library selection is filled first so that select-all has something to clear.
    model->setMediaSelection(importedIDs);
    model->selectAll();
    const bool selectAll = model->mediaSelection().isEmpty() && !model->selection().isEmpty();

    // The model goes before the scratch folder is removed.
    model.reset();
    ScratchFolder::remove(scratch.path);
    const bool passed = files && folder && agentLeavesIt && revealInMedia && selectAll;
    co_return CheckLine{passed, u"IMPORT SHOWN "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" files="_s +
                                    ReportText::flag(files) + u" folder="_s +
                                    ReportText::flag(folder) + u" agentLeavesIt="_s +
                                    ReportText::flag(agentLeavesIt) + u" revealInMedia="_s +
                                    ReportText::flag(revealInMedia) + u" selectAll="_s +
                                    ReportText::flag(selectAll)};
}

} // namespace SelfTest
