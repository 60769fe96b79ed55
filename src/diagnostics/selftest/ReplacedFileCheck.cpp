/*
 * Runs the REPLACED FILE check on a library item whose file is swapped for a same-stem file with
 * another extension. c_clip is copied in as amusement-park.mp4, imported and given one clip. Then
 * the mp4 is deleted and d_clip appears as amusement-park.mov. syncMediaFolders must move the same
 * asset to the .mov with its 3 s length, adding no asset or clip. Next the .mov goes and two
 * candidates (.m4v and .mkv) appear at once, and adoptReplacementFiles must leave the asset
 * pointing at the .mov. The model is released before the scratch folder is removed, on the failure
 * path too.
 */
#include "diagnostics/selftest/ReplacedFileCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ImportWait.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"

#include <QDir>

#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

QCoro::Task<CheckLine> replacedFileCheck(QString mediaDir, QString outDir) {
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"replace-test"_s);
    if (scratch.path.isEmpty())
        co_return CheckLine{false, u"REPLACED FILE FAIL "_s + scratch.message};
    // Normalised so it compares equal to standardPath of the asset's path below.
    const QString folder = standardPath(scratch.path);
    const auto media = [&mediaDir](const QString &name) { return QDir(mediaDir).filePath(name); };
    const auto stem = [&folder](const QString &extension) {
        return folder + u"/amusement-park."_s + extension;
    };
    copyItem(media(u"c_clip.mp4"_s), stem(u"mp4"_s));

    auto model = std::make_unique<EditorModel>(QString(), false);
    Project project;
    project.settingsLocked = true;
    model->load(project, std::nullopt, false);
    auto settle = pause(std::chrono::milliseconds(200));
    co_await settle;

    auto import = importAndWait(stem(u"mp4"_s), *model, false);
    const QList<MediaAsset> imported = co_await import;
    if (imported.isEmpty()) {
        model.reset();
        ScratchFolder::remove(scratch.path);
        co_return CheckLine{false, u"REPLACED FILE FAIL no import"_s};
    }
    const QUuid id = imported.first().id;
    // One clip uses the asset, so the clip count must still be 1 after the swap.
    model->commitEdit([id](Project &p) { appendVideoClip(id, 2, p); });

    removeItem(stem(u"mp4"_s));
    copyItem(media(u"d_clip.mp4"_s), stem(u"mov"_s));
    EditorModel *m = model.get();
    auto sync =
        untilDone([m](std::function<void()> done) { m->syncMediaFolders(std::move(done)); });
    co_await sync;
    const std::optional<MediaAsset> followed = model->project().asset(id);
    // The 3.0 ± 0.1 s length is d_clip's, showing the item took the new file's length and not
    // c_clip's.
    const bool sameItemNewFile = followed && standardPath(followed->path) == stem(u"mov"_s) &&
                                 model->project().assets.size() == 1 &&
                                 model->project().clips.size() == 1 &&
                                 std::abs(followed->duration - 3.0) <= 0.1;

    removeItem(stem(u"mov"_s));
    copyItem(media(u"c_clip.mp4"_s), stem(u"m4v"_s));
    copyItem(media(u"e_clip.mp4"_s), stem(u"mkv"_s));
    auto relink =
        untilDone([m](std::function<void()> done) { m->adoptReplacementFiles(std::move(done)); });
    co_await relink;
    const std::optional<MediaAsset> after = model->project().asset(id);
    // The asset still naming the deleted .mov shows that neither of the two candidates was
    // adopted.
    const bool twoCandidatesLeftAlone = after && standardPath(after->path) == stem(u"mov"_s);

    model.reset();
    ScratchFolder::remove(scratch.path);
    const bool passed = sameItemNewFile && twoCandidatesLeftAlone;
    co_return CheckLine{passed, u"REPLACED FILE "_s + (passed ? u"OK"_s : u"FAIL"_s) +
                                    u" sameItemNewFile="_s + ReportText::flag(sameItemNewFile) +
                                    u" twoCandidatesLeftAlone="_s +
                                    ReportText::flag(twoCandidatesLeftAlone)};
}

} // namespace SelfTest
