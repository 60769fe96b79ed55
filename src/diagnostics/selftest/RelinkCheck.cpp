/*
 * Runs the RELINK check in two stages on copies of two media files. First, the files are copied
 * into first/footage and read into a project whose paths are recorded relative to `first`. The
 * whole folder is moved to `second`, and a copy of the project resolved against it must find both
 * files. Second, the footage is moved out to `elsewhere` and the unresolved project is loaded, so
 * both assets are missing. One manual relink of the first asset must succeed and also repoint the
 * other asset. A second relink of that asset to the sound file must be refused. Nothing is removed
 * at the end.
 */
#include "diagnostics/selftest/RelinkCheck.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

QCoro::Task<CheckLine> relinkCheck(QString mediaDir, MediaStore &media, QString outDir) {
    const QStringList names{u"a_main.mp4"_s, u"b_tone.wav"_s};
    // A missing fixture gives a passing SKIP line rather than a failure.
    for (const QString &name : names)
        if (!QFileInfo::exists(QDir(mediaDir).filePath(name)))
            co_return CheckLine{true, u"RELINK SKIP needs "_s + names.join(u" and "_s) +
                                          u" in the media folder"_s};

    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"relink"_s);
    if (scratch.path.isEmpty())
        co_return CheckLine{false, u"RELINK FAIL "_s + scratch.message};
    const QDir relink(scratch.path);
    const QString first = relink.filePath(u"first"_s);
    const QString second = relink.filePath(u"second"_s);
    QDir().mkpath(first + u"/footage"_s);

    Project project;
    for (const QString &name : names) {
        const QString copy = first + u"/footage/"_s + name;
        copyItem(QDir(mediaDir).filePath(name), copy);
        auto read = readMediaAsset(media, copy);
        // A file that fails to read is simply not appended; the count check below catches it.
        if (const std::optional<MediaAsset> asset = co_await read)
            project.assets.append(*asset);
    }
    if (project.assets.size() < names.size())
        co_return CheckLine{
            false,
            u"RELINK FAIL imported %1 of %2 files"_s.arg(project.assets.size()).arg(names.size())};

    // Records each path against `first`. The check below expects "footage/a_main.mp4" for the
    // first asset.
    project.relativizePaths(first);
    moveItem(first, second);
    // A copy is resolved, so `project` keeps its old paths for the model below.
    Project moved = project;
    // Both assets must be repointed: repointed == 2.
    const int repointed = moved.resolveRelativePaths(second);
    bool filesThere = true;
    for (const MediaAsset &asset : moved.assets)
        filesThere = filesThere && QFileInfo::exists(asset.path);
    const bool relative = repointed == 2 && moved.assets.size() == 2 && filesThere &&
                          project.assets[0].relativePath == u"footage/a_main.mp4"_s;

    const QString elsewhere = relink.filePath(u"elsewhere"_s);
    // Moves the footage away so that neither the stored paths nor the relative ones find the
    // files.
    moveItem(second + u"/footage"_s, elsewhere);
    auto model = std::make_unique<EditorModel>(QString(), false);
    // Loads the unresolved `project`; both of its assets should show as missing (missingBefore ==
    // 2).
    model->load(project, std::nullopt, false);
    auto settle = pause(std::chrono::milliseconds(300));
    co_await settle;

    const qsizetype missingBefore = model->missingMedia().size();
    const QUuid firstID = project.assets[0].id;
    EditorModel *m = model.get();
    auto toMovie = untilAnswered([m, firstID, elsewhere](std::function<void(bool)> done) {
        m->relink(firstID, elsewhere + u"/a_main.mp4"_s, std::move(done));
    });
    const bool r1 = co_await toMovie;
    // The same asset pointed at a sound file; `swept` needs this to answer false.
    auto toSound = untilAnswered([m, firstID, elsewhere](std::function<void(bool)> done) {
        m->relink(firstID, elsewhere + u"/b_tone.wav"_s, std::move(done));
    });
    const bool r2 = co_await toSound;

    QList<QUuid> wanted, have;
    for (const MediaAsset &asset : project.assets)
        wanted.append(asset.id);
    bool loaded = true;
    // wanted == have checks that the same asset ids come back in the same order, with none added
    // or lost.
    for (const MediaAsset &asset : model->project().assets) {
        have.append(asset.id);
        loaded = loaded && !model->media().isUnloaded(asset);
    }
    const bool swept = r1 && !r2 && missingBefore == 2 && model->missingMedia().isEmpty() &&
                       wanted == have && loaded;
    const bool passed = relative && swept;
    co_return CheckLine{passed, u"RELINK "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" relative="_s +
                                    ReportText::flag(relative) + u" swept="_s +
                                    ReportText::flag(swept) + u" missingBefore="_s +
                                    QString::number(missingBefore)};
}

} // namespace SelfTest
