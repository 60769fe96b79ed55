/*
 * Runs the PROMISED FILES check as one coroutine. It makes a scratch folder, points
 * PromisedMedia's folder override at a held folder there, and seeds that folder with an unused
 * file. It then loads an empty project into a fresh EditorModel and hands it one promised file
 * through CopyingFileSource. After the drop drains and imports finish, it checks three stages in
 * order: the file is held while unsaved, a sweep clears only the unused file, and a save moves the
 * used file beside the document. The model is destroyed before the scratch folder is removed and
 * the override is cleared.
 */
#include "diagnostics/selftest/PromisedFilesCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/ImportWait.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"
#include "media/PromisedMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

CopyingFileSource::CopyingFileSource(QString source, QString name)
    : m_source(std::move(source)), m_name(std::move(name)) {}

// The copy runs inside start, so exactly one of the callbacks fires before start returns. Index 0
// is the only file, matching count() of 1. QFile::copy does not overwrite, so an existing target
// reports an error.
void CopyingFileSource::start(const QString &destinationFolder, FileWritten onFile,
                              FileFailed onError) {
    const QString target = QDir(destinationFolder).filePath(m_name);
    QFile file(m_source);
    if (file.copy(target))
        onFile(0, target);
    else
        onError(0, file.errorString());
}

QCoro::Task<CheckLine> promisedFilesCheck(QString mediaDir, QString outDir) {
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"held-test"_s);
    // An empty path means prepare failed; its message explains why.
    if (scratch.path.isEmpty())
        co_return CheckLine{false, u"PROMISED FILES FAIL "_s + scratch.message};
    const QString held = standardPath(QDir(scratch.path).filePath(u"From Photos"_s));
    const QString projectFolder = standardPath(QDir(scratch.path).filePath(u"Project"_s));
    QDir().mkpath(held);
    QDir().mkpath(projectFolder);
    // Every file received from here on lands in `held` until the override is reset at the end.
    PromisedMedia::folderOverride() = held;
    // Received earlier and used by no project.
    copyItem(QDir(mediaDir).filePath(u"d_clip.mp4"_s), held + u"/IMG_0002.mov"_s);

    auto model = std::make_unique<EditorModel>(QString(), false);
    Project project;
    project.settingsLocked = true;
    model->load(project, std::nullopt, false);
    // Gives the model time to settle after load before anything is received.
    auto settle = pause(std::chrono::milliseconds(200));
    co_await settle;

    model->receivePromisedFiles({std::make_shared<CopyingFileSource>(
        QDir(mediaDir).filePath(u"c_clip.mp4"_s), u"IMG_0001.mov"_s)});
    EditorModel *m = model.get();
    // The drop is taken in once incomingDrop empties; only then are the imports waited for.
    auto received = until([m] { return m->incomingDrop().isEmpty(); });
    co_await received;
    auto imports = waitForImports(*model);
    co_await imports;
    // The selection after import stands for the imported items. heldWhileUnsaved expects exactly
    // one: the received IMG_0001, not the seeded IMG_0002.
    const IDSet imported = model->mediaSelection();

    const bool heldWhileUnsaved =
        standardPath(model->photosDestinationFolder()) == held && imported.size() == 1;

    // IMG_0002 is used by no project and should go; IMG_0001 is in use and must stay.
    model->sweepHeldPhotos();
    const bool unusedCleared = !QFileInfo::exists(held + u"/IMG_0002.mov"_s) &&
                               QFileInfo::exists(held + u"/IMG_0001.mov"_s);

    model->save(projectFolder + u"/Trip.wick"_s);
    const QString movedTo = projectFolder + u"/From Photos/IMG_0001.mov"_s;
    const std::optional<MediaAsset> asset =
        imported.isEmpty() ? std::nullopt : model->project().asset(*imported.begin());
    // All four parts must hold: the asset's path points into "From Photos", the file exists there,
    // it left the held folder, and the model now reports the new folder.
    const bool movedOnSave =
        asset && standardPath(asset->path) == movedTo && QFileInfo::exists(movedTo) &&
        !QFileInfo::exists(held + u"/IMG_0001.mov"_s) &&
        standardPath(model->photosDestinationFolder()) == projectFolder + u"/From Photos"_s;

    model.reset();
    ScratchFolder::remove(scratch.path);
    PromisedMedia::folderOverride().reset();
    const bool passed = heldWhileUnsaved && unusedCleared && movedOnSave;
    co_return CheckLine{passed, u"PROMISED FILES "_s + (passed ? u"OK"_s : u"FAIL"_s) +
                                    u" heldWhileUnsaved="_s + ReportText::flag(heldWhileUnsaved) +
                                    u" unusedCleared="_s + ReportText::flag(unusedCleared) +
                                    u" movedOnSave="_s + ReportText::flag(movedOnSave)};
}

} // namespace SelfTest
