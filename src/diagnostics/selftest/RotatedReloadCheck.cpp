/*
 * Runs the RELOAD ROTATED check: a .mov on the timeline is replaced under the same path by a
 * rotation-tagged one, then reloaded. The fixtures sit in a "rot" folder beside the out folder,
 * and the check is skipped when they are missing. After import and one clip, the plain file is
 * swapped for the tagged one and refreshMedia runs. The asset must then report 720×1280, and a
 * frame rendered at 0.5 s into the 1280×720 project must pass drawnTurned.
 */
#include "diagnostics/selftest/RotatedReloadCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ImportWait.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

// Looks at the second pixel of the middle row; width < 2 leaves no such pixel. On a little-endian
// machine, bytes 4–6 are that pixel's three colour bytes, without alpha. A sum under 30 counts as
// dark: 0+0+0 passes, 10+10+10 does not.
bool drawnTurned(const std::optional<QImage> &frame) {
    if (!frame || frame->isNull() || frame->width() < 2)
        return false;
    const QImage bgra = frame->convertToFormat(QImage::Format_ARGB32);
    const uchar *row = bgra.constScanLine(bgra.height() / 2);
    return row[4] + row[5] + row[6] < 30;
}

QCoro::Task<CheckLine> rotatedReloadCheck(QString outDir) {
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"rotate-test"_s);
    if (scratch.path.isEmpty())
        co_return CheckLine{false, u"RELOAD ROTATED FAIL "_s + scratch.message};
    // "rot" is a sibling of outDir; standardPath folds the "..".
    const QString rot = standardPath(outDir + u"/../rot"_s);
    const QString plain = rot + u"/plain.mov"_s;
    const QString tagged = rot + u"/tagged.mov"_s;
    // Removes the scratch folder before reporting a passing SKIP.
    if (!QFileInfo::exists(plain) || !QFileInfo::exists(tagged)) {
        ScratchFolder::remove(scratch.path);
        co_return CheckLine{
            true,
            u"RELOAD ROTATED SKIP needs rot/plain.mov and rot/tagged.mov next to the out folder"_s};
    }
    const QString clip = standardPath(QDir(scratch.path).filePath(u"clip.mov"_s));
    copyItem(plain, clip);

    auto model = std::make_unique<EditorModel>(QString(), false);
    Project project;
    project.settingsLocked = true;
    project.width = 1280;
    project.height = 720;
    model->load(project, std::nullopt, false);
    auto settle = pause(std::chrono::milliseconds(200));
    co_await settle;

    auto import = importAndWait(clip, *model, false);
    const QList<MediaAsset> imported = co_await import;
    if (imported.isEmpty()) {
        // Said rather than left silent: a run that measured nothing must not pass.
        model.reset();
        ScratchFolder::remove(scratch.path);
        co_return CheckLine{false, u"RELOAD ROTATED FAIL no import"_s};
    }
    const QUuid id = imported.first().id;
    model->commitEdit([id](Project &p) { appendVideoClip(id, 2, p); });

    removeItem(clip);
    copyItem(tagged, clip);
    EditorModel *m = model.get();
    auto reload =
        untilDone([m, id](std::function<void()> done) { m->refreshMedia({id}, std::move(done)); });
    co_await reload;

    const std::optional<MediaAsset> asset = model->project().asset(id);
    // The plain file's size would be the other way round; only the tagged one should read as
    // portrait.
    const bool portraitSize = asset && asset->width == 720 && asset->height == 1280;

    // The outer optional records whether the callback has run at all; the inner one is the frame,
    // which may be none. The shared pointer is captured by value, so the callback and the wait
    // below share one state.
    auto frame = std::make_shared<std::optional<std::optional<QImage>>>();
    model->timelineFrame(0.5, false,
                         [frame](std::optional<QImage> image) { *frame = std::move(image); });
    auto drawn = until([frame] { return frame->has_value(); });
    co_await drawn;
    // A callback that delivered no image counts as not turned.
    const bool turned = frame->has_value() && drawnTurned(**frame);

    // The model is released before its files are deleted.
    model.reset();
    ScratchFolder::remove(scratch.path);
    const bool passed = portraitSize && turned;
    co_return CheckLine{passed, u"RELOAD ROTATED "_s + (passed ? u"OK"_s : u"FAIL"_s) +
                                    u" portraitSize="_s + ReportText::flag(portraitSize) + u" ("_s +
                                    QString::number(asset ? asset->width : 0) + u"x"_s +
                                    QString::number(asset ? asset->height : 0) +
                                    u") drawnTurned="_s + ReportText::flag(turned)};
}

} // namespace SelfTest
