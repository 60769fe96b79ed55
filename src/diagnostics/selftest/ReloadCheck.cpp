/*
 * Runs the RELOAD check on a file replaced under the same name while a clip uses it. Every mp4 of
 * the media folder is measured; reloadPair picks the longest and the shortest, or the check is
 * skipped. The longest is copied to reload/r.mp4 and put in a one-clip project read through the
 * model's own store. After a settle the stamps must show no change. The file is then replaced by
 * the shortest and touched, and the stamps must show it. refreshMedia must refit the same item
 * (reloadFitted), and one undo must restore the clip's old length.
 */
#include "diagnostics/selftest/ReloadCheck.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DiskWaits.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QList<MediaAsset> reloadAssetsOf(const EditorModel &model) {
    // Copies the project's assets into a plain QList for changedStamps.
    return QList<MediaAsset>(model.project().assets.begin(), model.project().assets.end());
}

// The modification time becomes now, as a program rewriting the file leaves it.
void reloadTouch(const QString &path) {
    // Null times set both access and modification time to now. A relative path resolves against
    // the working directory, and the result is not checked.
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
}

} // namespace

namespace SelfTest {

std::optional<ReloadPair> reloadPair(QList<std::pair<QString, double>> measured) {
    // Sorted by seconds, descending and stable, so first is the longest and last the shortest.
    // Example: 5.0, 4.8 and 3.0 s give a gap of 2.0 s and a pair. Two files of 5.0 and 4.7 s give
    // a gap of 0.3 s and no pair.
    std::stable_sort(measured.begin(), measured.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (measured.size() < 2 || measured.first().second - measured.last().second < 0.5)
        return std::nullopt;
    return ReloadPair{measured.first().first, measured.last().first, measured.first().second,
                      measured.last().second};
}

bool reloadFitted(const Project &now, const QUuid &builtID, double shortest, bool stampsClear,
                  bool loaded) {
    // An empty list means nothing was reloaded, which counts as not fitted.
    if (now.assets.isEmpty() || now.clips.isEmpty())
        return false;
    const MediaAsset &asset = now.assets[0];
    // The clip starts at 0, so its end equals its length; both must be within 0.05 s of the
    // shorter file.
    return std::abs(asset.duration - shortest) < 0.05 &&
           std::abs(now.clips[0].end() - shortest) < 0.05 && asset.id == builtID && stampsClear &&
           loaded;
}

QCoro::Task<CheckLine> reloadCheck(QString mediaDir, MediaStore &media, QString outDir) {
    QList<std::pair<QString, double>> measured;
    // Includes hidden files; the unsorted listing means equal durations keep the filesystem's
    // order.
    const QStringList names = QDir(mediaDir).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : names) {
        // The suffix is compared in lower case, so "A.MP4" counts too.
        if (QFileInfo(name).suffix().toLower() != u"mp4"_s)
            continue;
        const QString path = QDir(mediaDir).filePath(name);
        auto read = readMediaAsset(media, path);
        if (const std::optional<MediaAsset> asset = co_await read)
            measured.append({path, asset->duration});
    }
    const std::optional<ReloadPair> pair = reloadPair(measured);
    if (!pair)
        co_return CheckLine{
            true, u"RELOAD SKIP needs two videos of different lengths in the media folder"_s};

    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"reload"_s);
    if (scratch.path.isEmpty())
        co_return CheckLine{false, u"RELOAD FAIL "_s + scratch.message};
    const QString file = QDir(scratch.path).filePath(u"r.mp4"_s);
    copyItem(pair->longest, file);

    auto model = std::make_unique<EditorModel>(QString(), false);
    Project project;
    // Read through the model's store, whose stamps are compared below, rather than through
    // `media`.
    auto readOwn = readMediaAsset(model->media(), file);
    const std::optional<MediaAsset> built = co_await readOwn;
    // If the read fails, the project loads empty and `fitted` ends false.
    if (built) {
        project.assets = {*built};
        // One clip on the first video track, from 0 for the file's whole duration.
        Clip clip(project.videoTracks[0].id, ClipKind::video, 0, built->duration);
        clip.assetID = built->id;
        project.clips = {clip};
    }
    model->load(project, std::nullopt, false);

    auto first = pause(std::chrono::milliseconds(300));
    co_await first;
    const bool unchanged = model->media().changedStamps(reloadAssetsOf(*model)).isEmpty();

    // Past the second the first stamp was taken in, as a later edit of the file would be.
    auto second = pause(std::chrono::milliseconds(1100));
    co_await second;
    removeItem(file);
    copyItem(pair->shortest, file);
    // Moves the modification time to now even if the copy kept the source's time.
    reloadTouch(file);
    const bool noticed = !model->media().changedStamps(reloadAssetsOf(*model)).isEmpty();

    IDSet ids;
    for (const MediaAsset &asset : model->project().assets)
        ids.insert(asset.id);
    EditorModel *m = model.get();
    // Waits until refreshMedia calls `done` for every asset id.
    auto reload =
        untilDone([m, ids](std::function<void()> done) { m->refreshMedia(ids, std::move(done)); });
    co_await reload;

    const Project &now = model->project();
    // The stamps must be clear again after the reload, and the first asset must not be unloaded.
    const bool fitted =
        built && reloadFitted(now, built->id, pair->shortestDuration,
                              model->media().changedStamps(reloadAssetsOf(*model)).isEmpty(),
                              !now.assets.isEmpty() && !model->media().isUnloaded(now.assets[0]));

    // One undo is expected to take the clip back to the longest file's length.
    model->undo();
    const bool undone = !model->project().clips.isEmpty() &&
                        std::abs(model->project().clips[0].end() - pair->longestDuration) < 0.05;

    const bool passed = unchanged && noticed && fitted && undone;
    co_return CheckLine{passed, u"RELOAD "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" unchanged="_s +
                                    ReportText::flag(unchanged) + u" noticed="_s +
                                    ReportText::flag(noticed) + u" fitted="_s +
                                    ReportText::flag(fitted) + u" undone="_s +
                                    ReportText::flag(undone)};
}

} // namespace SelfTest
