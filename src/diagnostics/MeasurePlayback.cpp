/*
 * Measures how fast built timelines yield composed frames. Both entry points import media through
 * readMediaAsset and build a project in memory. That project is then built video-only at the
 * viewer's playback size, and a CompositionFrameSource is drained as fast as it delivers while a
 * timer runs. The frame count divided by elapsed seconds is reported next to the rate playback
 * needs. bench picks clips from a folder by frame rate for two fixed 4K projects; benchFiles
 * measures each file alone and again with a picture-in-picture copy of itself.
 */
#include "diagnostics/MeasurePlayback.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/SelfTestRun.h"
#include "media/MediaStore.h"
#include "platform/av/CompositionFrameSource.h"
#include "render/CompositionBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the report word for a colour kind. Any value outside the switch falls back to "standard".
const char *sourceColorText(SourceColor color) {
    switch (color.kind()) {
    case SourceColor::standard:
        return "standard";
    case SourceColor::hlg:
        return "hlg";
    case SourceColor::pq:
        return "pq";
    case SourceColor::appleLog:
        return "appleLog";
    case SourceColor::appleLog2:
        return "appleLog2";
    }
    return "standard";
}

// The playback size is written into *size before the build, so the caller holds it even when the
// build fails. size must be non-null. Audio is off because only frame delivery is timed.
std::optional<BuiltTimeline> buildForPlayback(const Project &project, MediaStore &store,
                                              QSize *size) {
    *size = CompositionBuilder::playbackSize(project);
    CompositionBuilder::Options options;
    options.video = true;
    options.audio = false;
    options.size = QSizeF(*size);
    return CompositionBuilder::build(project, store, options);
}

} // namespace

namespace SelfTest {

// Scans in order and keeps the first match for each slot. With clips at 60, 30 and 59.94 fps, fast
// is the 60 one and slow the 30 one.
BenchPicks pickBenchClips(const QList<MediaAsset> &assets) {
    BenchPicks picks;
    for (const MediaAsset &asset : assets) {
        if (!picks.fast && asset.fps > 50)
            picks.fast = asset;
        if (!picks.slow && asset.fps < 50)
            picks.slow = asset;
    }
    return picks;
}

// Every asset is added, not only base and overlay, so both ids resolve whichever clips were
// picked. Two default video tracks are assumed; the title's third track is added here.
Project playbackBenchProject(bool pictureInPicture, const QList<MediaAsset> &assets,
                             const QUuid &base, const QUuid &overlay) {
    Project p;
    p.width = 3840;
    p.height = 2160;
    p.fps = 60;
    for (const MediaAsset &asset : assets)
        p.assets.append(asset);
    Clip first(p.videoTracks[0].id, ClipKind::video, 0, 10);
    first.assetID = base;
    if (!pictureInPicture) {
        p.clips = SharedList<Clip>{first};
        return p;
    }
    // Only the picture-in-picture case gives the compositor colour work on the base layer.
    ColorGrade grade;
    grade.look = u"Teal and orange"_s;
    grade.exposure = 0.3;
    grade.midtones = WheelPoint{0.4, -0.2};
    first.grade = grade;

    Clip second(p.videoTracks[1].id, ClipKind::video, 0, 10);
    second.assetID = overlay;
    second.fadeIn = 1;
    ClipTransform transform;
    transform.scale = 0.45;
    transform.x = 0.22;
    transform.y = -0.2;
    second.transform = transform;

    const QUuid third = p.addTrack(TrackKind::video);
    Clip title(third, ClipKind::text, 0, 10);
    title.text.string = u"Benchmark"_s;
    p.clips = SharedList<Clip>{first, second, title};
    return p;
}

// Any value of copies from 2 up gives the two-clip case; anything below 2 gives one clip.
Project fileBenchProject(const MediaAsset &asset, int copies) {
    Project p;
    p.width = asset.width;
    p.height = asset.height;
    p.fps = asset.fps > 1 ? asset.fps : 30;
    p.assets = SharedList<MediaAsset>{asset};
    const double length = std::min(asset.duration, 8.0);
    Clip first(p.videoTracks[0].id, ClipKind::video, 0, length);
    first.assetID = asset.id;
    if (copies < 2) {
        p.clips = SharedList<Clip>{first};
        return p;
    }
    Clip copy(p.videoTracks[1].id, ClipKind::video, 0, length);
    copy.assetID = asset.id;
    // Offsets the copy into the source so it shows other frames. An 8 s asset starts its copy at
    // min(2, 1) = 1 s; a 2 s asset starts at min(0.5, 1) = 0.5 s.
    copy.sourceStart = std::min(asset.duration * 0.25, 1.0);
    ClipTransform transform;
    transform.scale = 0.45;
    transform.x = 0.22;
    transform.y = -0.2;
    copy.transform = transform;
    p.clips = SharedList<Clip>{first, copy};
    return p;
}

// The built timeline is copied into a shared_ptr, and aliasing pointers to its parts keep the
// whole copy alive while the source pulls. The timer starts before the source is made, so setup
// time counts in the seconds. The source runs to the shorter of duration and the timeline's own
// length.
std::optional<PulledFrames> pullFrames(const BuiltTimeline &built, double duration) {
    auto shared = std::make_shared<const BuiltTimeline>(built);
    const std::shared_ptr<const Composition> composition(shared, &shared->composition);
    const std::shared_ptr<const VideoComposition> video(shared, &shared->videoComposition);
    QElapsedTimer timer;
    timer.start();
    CompositionFrameSource source(composition, video, std::min(duration, shared->duration));
    if (source.status() == CompositionFrameSource::Status::failed)
        return std::nullopt;
    PulledFrames pulled;
    while (source.next())
        ++pulled.frames;
    pulled.seconds = double(timer.nsecsElapsed()) / 1e9;
    return pulled;
}

// Imports every media entry of the folder and skips the unreadable ones. The run stops with one
// line unless both a fast and a slow clip were found.
QCoro::Task<> bench(QString folder) {
    MediaStore store;
    QList<MediaAsset> assets;
    for (const QString &name : mediaEntries(folder)) {
        std::optional<MediaAsset> asset =
            co_await readMediaAsset(store, QDir(folder).filePath(name));
        if (asset)
            assets.append(*asset);
    }
    const BenchPicks picks = pickBenchClips(assets);
    if (!picks.fast || !picks.slow) {
        writeLineToStandardError(u"BENCH needs a 4K60 and a 4K30 clip"_s);
        co_return;
    }
    // Each case builds and pulls on its own. A failed build or frame source skips that case
    // without a line.
    const struct {
        const char *label;
        bool pictureInPicture;
    } cases[] = {{"single 4K60 clip", false},
                 {"4K60 graded + 4K30 picture-in-picture + text", true}};
    for (const auto &c : cases) {
        const Project project =
            playbackBenchProject(c.pictureInPicture, assets, picks.fast->id, picks.slow->id);
        QSize size;
        const std::optional<BuiltTimeline> built = buildForPlayback(project, store, &size);
        if (!built)
            continue;
        // 10 s matches the clip length in playbackBenchProject.
        const std::optional<PulledFrames> pulled = pullFrames(*built, 10);
        if (!pulled)
            continue;
        // The guard prints 0 fps when no time elapsed, instead of dividing by zero.
        writeLineToStandardError(ReportText::format(
            "BENCH %s: %d frames at %dx%d in %.2fs = %.0f fps (playback needs 60)", c.label,
            pulled->frames, size.width(), size.height(), pulled->seconds,
            pulled->seconds > 0 ? pulled->frames / pulled->seconds : 0.0));
    }
}

QCoro::Task<> benchFiles(QStringList paths) {
    MediaStore store;
    for (const QString &path : paths) {
        const std::optional<MediaAsset> asset = co_await readMediaAsset(store, path);
        if (!asset) {
            writeLineToStandardError(u"BENCH can't open "_s + QFileInfo(path).fileName());
            continue;
        }
        // The colour word comes from the store's runtime for this asset, or "standard" when there
        // is no runtime.
        const MediaRuntimePtr runtime = store.runtimes.value(asset->id);
        const char *color = runtime ? sourceColorText(runtime->sourceColor) : "standard";
        // The pull length equals the clip length in fileBenchProject, so each pass covers the
        // whole clip.
        const double length = std::min(asset->duration, 8.0);
        for (const int copies : {1, 2}) {
            const Project project = fileBenchProject(*asset, copies);
            QSize size;
            const std::optional<BuiltTimeline> built = buildForPlayback(project, store, &size);
            // A failed build and a failed frame source both give the same "no composition" line.
            const std::optional<PulledFrames> pulled =
                built ? pullFrames(*built, length) : std::nullopt;
            if (!pulled) {
                writeLineToStandardError(u"BENCH "_s + asset->name + u": no composition"_s);
                continue;
            }
            writeLineToStandardError(ReportText::format(
                "BENCH %s (%s, %dx%d %.0ffps) %s: %d frames at %dx%d in %.2fs = %.0f fps "
                "(needs %.0f)",
                asset->name.toUtf8().constData(), color, int(asset->width), int(asset->height),
                project.fps, copies == 1 ? "alone" : "with a picture-in-picture copy",
                pulled->frames, size.width(), size.height(), pulled->seconds,
                pulled->seconds > 0 ? pulled->frames / pulled->seconds : 0.0, project.fps));
        }
    }
}

} // namespace SelfTest
