/*
 * Runs the format-check launch mode. Each file is imported into its own media store and reported.
 * For a video, the file becomes a single-clip project: it is sampled composed forward and
 * reversed, sampled from the viewer's preview grabber, exported to MP4 under a time limit, and the
 * export is read back and sampled. Afterwards all files go onto one 1920x1080 timeline sampled at
 * each clip's middle, and that project is saved as formats.wick in the output folder. Every await
 * resumes on the main thread, so files are handled strictly one after another.
 */
#include "diagnostics/formatcheck/FormatCheck.h"

#include "app/LaunchModes.h"
#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "export/ExportSettings.h"
#include "export/Exporter.h"
#include "mcp/MCPReaders.h"
#include "media/MediaRuntime.h"
#include "media/MediaStore.h"
#include "media/ReverseFrames.h"
#include "model/SavedDocument.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/AvLibraryInfo.h"
#include "platform/av/CompositionFrameSource.h"
#include "render/CompositionBuilder.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace FormatCheck {

namespace {

// One frame of a grabber, resumed on the main thread.
struct FormatGrab {
    // State the grabber's callback reaches through a shared pointer, so it stays valid whenever
    // that callback arrives.
    struct Shared {
        std::optional<QImage> image;
        std::coroutine_handle<> waiting;
    };
    FrameGrabber *grabber;
    double time;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const { return false; }
    // waiting is stored before grabFrame, so a callback that fires at once still finds the handle.
    // The resume is queued to the main thread either way. The callback's time and message
    // arguments are ignored.
    void await_suspend(std::coroutine_handle<> waiting) {
        shared->waiting = waiting;
        const std::shared_ptr<Shared> s = shared;
        grabber->grabFrame(time, [s](std::optional<QImage> image, double, QString) {
            QMetaObject::invokeMethod(
                qApp,
                [s, image = std::move(image)]() mutable {
                    s->image = std::move(image);
                    std::exchange(s->waiting, {}).resume();
                },
                Qt::QueuedConnection);
        });
    }
    std::optional<QImage> await_resume() { return std::move(shared->image); }
};

QCoro::Task<std::optional<QImage>> grabImage(FrameGrabber &grabber, double time) {
    FormatGrab grab{&grabber, time};
    co_return co_await grab;
}

// Formats one double with a caller-supplied printf format. Anything past 63 characters is cut by
// snprintf.
QString printed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

// Gives the report word for a colour kind. Any value outside the switch falls back to "standard".
QString sourceColorName(SourceColor color) {
    switch (color.kind()) {
    case SourceColor::standard:
        return u"standard"_s;
    case SourceColor::hlg:
        return u"hlg"_s;
    case SourceColor::pq:
        return u"pq"_s;
    case SourceColor::appleLog:
        return u"appleLog"_s;
    case SourceColor::appleLog2:
        return u"appleLog2"_s;
    }
    return u"standard"_s;
}

// Builds a line of the shape "FORMAT a.mov: imported in 0.42s as video 1920x1080 29.970 fps
// 12.00s, audio …, colour hlg". The ffmpeg note appears only when the asset carries a converted
// playable path.
QString importLine(const QString &name, double seconds, const MediaAsset &asset,
                   const QString &audio, const QString &colour) {
    const QByteArray kind = asset.kind == MediaKind::video ? "video" : "audio";
    const QByteArray converted = asset.playablePath ? " (converted with ffmpeg)" : "";
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  ": imported in %.2fs as %s %dx%d %.3f fps %.2fs, audio %s%s, colour %s", seconds,
                  kind.constData(), int(asset.width), int(asset.height), asset.fps, asset.duration,
                  audio.toUtf8().constData(), converted.constData(), colour.toUtf8().constData());
    return u"FORMAT "_s + name + QString::fromUtf8(buffer);
}

// The exported file lands on a file of the run (the same inode): a check must never replace
// what it reads.
bool replacesRunFile(const QString &target, const QStringList &runFiles) {
    // A target that does not exist yet cannot alias anything, so a failed stat means no clash.
    // Comparing device and inode catches the same file reached through another path or a hard
    // link.
    struct stat out {};
    if (::stat(QFile::encodeName(target).constData(), &out) != 0)
        return false;
    for (const QString &file : runFiles) {
        struct stat in {};
        if (::stat(QFile::encodeName(file).constData(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

// idle breaks to the final return, which also covers any value outside the cases.
QString stateText(const Exporter::State &state) {
    switch (state.kind) {
    case Exporter::State::Kind::failed:
        return u"failed(\""_s + state.message + u"\")"_s;
    case Exporter::State::Kind::done:
        return u"done"_s;
    case Exporter::State::Kind::running:
        return u"running"_s;
    case Exporter::State::Kind::idle:
        break;
    }
    return u"idle"_s;
}

// Uses the first video track, or a null track id when the project has none.
Clip clipOf(const Project &project, const MediaAsset &asset, double start, double duration) {
    Clip clip(project.videoTracks.isEmpty() ? QUuid() : project.videoTracks.front().id,
              ClipKind::video, start, duration);
    clip.assetID = asset.id;
    return clip;
}

// Reads the export back: its duration from the opened file (0 when it won't open) and one frame at
// 0.5 s. A frame that can't be read still gives a line, with no samples.
QCoro::Task<> checkExport(const QString &name, const QString &target, bool colourNamed) {
    double duration = 0;
    if (const AvAsset::Opened opened = AvAsset::open(target); opened.asset)
        duration = opened.asset->duration();
    AvFrameGrabber grabber(target);
    auto grab = grabImage(grabber, 0.5);
    const std::optional<QImage> image = co_await grab;
    const std::optional<Samples> samples = image ? imageSamples(*image) : std::nullopt;
    writeLineToStandardError(
        frameLine(printed("export (%.2fs)", duration), samples, name, colourNamed));
}

// The clash check comes before the exporter exists, so no run file is ever opened for writing. The
// exporter works in the background and is only polled through state(), every 50 ms. Only a done
// state leads to reading the export back; any other end is reported with its state text.
QCoro::Task<> exportAndCheck(QString name, Project project, MediaStore &store, QString target,
                             QStringList runFiles, bool colourNamed,
                             std::chrono::milliseconds limit) {
    if (replacesRunFile(target, runFiles)) {
        writeLineToStandardError(u"FORMAT "_s + name + u": EXPORT FAILED "_s +
                                 stateText(Exporter::State::failed(
                                     u"The export would replace the file being checked."_s)));
        co_return;
    }
    Exporter exporter;
    exporter.exportProject(project, store, ExportSettings(), target);
    QElapsedTimer waited;
    waited.start();
    while (exporter.state().kind == Exporter::State::Kind::running) {
        if (waited.elapsed() >= limit.count()) {
            exporter.cancel();
            writeLineToStandardError(
                u"FORMAT "_s + name + u": EXPORT FAILED "_s +
                stateText(Exporter::State::failed(u"The export took too long."_s)));
            // The exporter stops in the background; it goes once it has, or after 10 s more.
            QElapsedTimer stopping;
            stopping.start();
            while (exporter.state().kind == Exporter::State::Kind::running &&
                   stopping.elapsed() < 10'000) {
                auto pause = QCoro::sleepFor(50ms);
                co_await pause;
            }
            co_return;
        }
        auto pause = QCoro::sleepFor(50ms);
        co_await pause;
    }
    if (exporter.state().kind == Exporter::State::Kind::done) {
        auto check = checkExport(name, target, colourNamed);
        co_await check;
    } else {
        writeLineToStandardError(u"FORMAT "_s + name + u": EXPORT FAILED "_s +
                                 stateText(exporter.state()));
    }
}

} // namespace

// The flag must be followed by an output folder and at least one file. "--format-check out x.mov"
// parses; "--format-check out" gives none. Every path is made absolute against the current
// directory.
std::optional<Request> request(const QStringList &arguments) {
    const qsizetype i = arguments.indexOf(u"--format-check"_s);
    if (i < 0 || i + 2 >= arguments.size())
        return std::nullopt;
    Request r;
    r.outputFolder = QFileInfo(arguments[i + 1]).absoluteFilePath();
    for (qsizetype k = i + 2; k < arguments.size(); ++k)
        r.files.append(QFileInfo(arguments[k]).absoluteFilePath());
    return r;
}

// The handler returns std::nullopt in both cases. When the request parses, the check is queued as
// well, and the application exits with 0 once that check's task completes.
void install(LaunchModes &modes) {
    modes.install(LaunchModes::Mode::formatCheck,
                  [](const QStringList &arguments) -> std::optional<int> {
                      const std::optional<Request> r = request(arguments);
                      if (!r)
                          return std::nullopt;
                      // Encoder statistics would split the FORMAT lines on standard error.
                      AvLibraryInfo::keepMessagesToErrors();
                      // Queued: the window is made before the first turn of the loop.
                      QTimer::singleShot(0, qApp, [r = *r] {
                          // The exit code is 0 whatever the checks found; failures appear only in
                          // the lines.
                          QCoro::connect(check(r.files, r.outputFolder), qApp,
                                         [] { QCoreApplication::exit(0); });
                      });
                      return std::nullopt;
                  });
}

namespace {

// The reversed layers' frame servers: a late answer from any of them leaves a hole (or another
// moment) in the composed picture.
QList<std::shared_ptr<ReverseFrames>> reversedFrames(const BuiltTimeline &built) {
    // Each server is kept once, so a server shared by two layers is not counted twice. A timeline
    // without a scrub instruction has none.
    QList<std::shared_ptr<ReverseFrames>> servers;
    if (!built.scrubInstruction)
        return servers;
    for (const RenderLayer &layer : built.scrubInstruction->layers())
        if (const auto *reversed = std::get_if<RenderLayer::Reversed>(&layer.source))
            if (reversed->frames && !servers.contains(reversed->frames))
                servers.append(reversed->frames);
    return servers;
}

// Sums each server's late-answer counter; only the difference between two calls is used.
int lateAnswers(const QList<std::shared_ptr<ReverseFrames>> &servers) {
    int late = 0;
    for (const auto &server : servers)
        late += server->lateAnswers();
    return late;
}

TimelineSample composedSample(const std::shared_ptr<const BuiltTimeline> &built, double time) {
    const QList<std::shared_ptr<ReverseFrames>> servers = reversedFrames(*built);
    const int lateBefore = lateAnswers(servers);
    // Aliasing pointers keep the shared built timeline alive for as long as the source holds them.
    const std::shared_ptr<const Composition> composition(built, &built->composition);
    const std::shared_ptr<const VideoComposition> video(built, &built->videoComposition);
    TimelineSample sample;
    {
        CompositionFrameSource source(composition, video, built->duration);
        while (std::optional<CompositionFrameSource::Frame> frame = source.next()) {
            if (frame->time.seconds() < time - 0.001)
                continue;
            source.cancel();
            sample.samples = rgbaSamples(frame->image);
            break;
        }
    }
    // Frames composed ahead count too: any late answer may be the one measured.
    if (lateAnswers(servers) != lateBefore) {
        // Any late answer during the pass discards the samples, even when the measured frame
        // itself was on time.
        sample.samples.reset();
        sample.late = true;
    }
    return sample;
}

} // namespace

// Builds video only, at the project's own size. A failed build gives a default sample, with no
// samples and not late. There are at most two passes over the same built timeline.
TimelineSample timelineSamples(const Project &project, MediaStore &media, double time) {
    CompositionBuilder::Options options;
    options.audio = false;
    options.size = QSizeF(double(project.width), double(project.height));
    std::optional<BuiltTimeline> built = CompositionBuilder::build(project, media, options);
    if (!built)
        return {};
    const auto shared = std::make_shared<const BuiltTimeline>(std::move(*built));
    TimelineSample sample = composedSample(shared, time);
    // The first pass leaves the chunks it waited for decoding; on a loaded machine a second
    // one usually finds them ready.
    if (sample.late)
        sample = composedSample(shared, time);
    return sample;
}

// A late sample takes precedence over its samples. Otherwise frameLine handles both present and
// missing samples.
QString sampleLine(const QString &label, const TimelineSample &sample, const QString &name,
                   bool colourNamed) {
    if (sample.late)
        return u"FORMAT "_s + name + u": "_s + label +
               u" NO FRAME (late: the reversed frame was not decoded in time)"_s;
    return frameLine(label, sample.samples, name, colourNamed);
}

// Example: a clip starting at 2 s and lasting 2 s is sampled at 3 s on the timeline.
double mixedSampleTime(const Clip &clip) { return clip.start + clip.duration / 2; }

// Import time runs from before readMediaAsset to after the runtime lookup, so it includes the
// store's asynchronous reading. A non-video asset ends after its import line.
QCoro::Task<> checkFile(QString path, QString outputFolder, QStringList runFiles,
                        std::chrono::milliseconds limit) {
    const QString name = QFileInfo(path).fileName();
    MediaStore store;
    QElapsedTimer started;
    started.start();
    auto read = SelfTest::readMediaAsset(store, path);
    const std::optional<MediaAsset> asset = co_await read;
    if (!asset) {
        writeLineToStandardError(u"FORMAT "_s + name + u": IMPORT FAILED"_s);
        co_return;
    }
    const MediaRuntimePtr runtime = store.runtimes.value(asset->id);
    const QString audio = audioSummary(runtime.get());
    const double seconds = double(started.nsecsElapsed()) / 1e9;
    writeLineToStandardError(
        importLine(name, seconds, *asset, audio,
                   runtime ? sourceColorName(runtime->sourceColor) : u"standard"_s));
    if (asset->kind != MediaKind::video)
        co_return;

    Project project;
    project.width = asset->width;
    project.height = asset->height;
    project.fps = MCPTools::standardFrameRate(asset->fps);
    project.assets = SharedList<MediaAsset>{*asset};
    // The clip spans min(duration, 1.5) s from 0. Both timeline samples below are taken at 0.5 s,
    // inside the clip whenever the asset lasts longer than that.
    project.clips = SharedList<Clip>{clipOf(project, *asset, 0, std::min(asset->duration, 1.5))};
    const bool colourNamed = isColourNamed(name);

    writeLineToStandardError(
        sampleLine(u"playback"_s, timelineSamples(project, store, 0.5), name, colourNamed));
    // Works on a copy with the single clip reversed; project stays forward for the export below.
    Project reversed = project;
    reversed.clips.edit(0).reversed = true;
    writeLineToStandardError(
        sampleLine(u"reversed"_s, timelineSamples(reversed, store, 0.5), name, colourNamed));

    if (runtime) {
        if (const std::shared_ptr<FrameGrabber> grabber = runtime->viewerGenerator()) {
            // The two preview times are 0.2 s and 60% of the duration capped at 1 s. A 1 s asset
            // gives 0.6 s; anything from about 1.67 s up gives 1.0 s.
            for (const double t : {0.2, std::min(0.6 * asset->duration, 1.0)}) {
                auto grab = grabImage(*grabber, t);
                const std::optional<QImage> image = co_await grab;
                const QString size = image ? QString::number(image->width()) + u'x' +
                                                 QString::number(image->height())
                                           : QString();
                writeLineToStandardError(frameLine(printed("preview at %.1fs ", t) + size,
                                                   image ? imageSamples(*image) : std::nullopt,
                                                   name, colourNamed));
            }
        } else {
            // Without a grabber, the same two lines appear with no samples, so each video file
            // still writes both preview lines.
            for (const double t : {0.2, std::min(0.6 * asset->duration, 1.0)})
                writeLineToStandardError(
                    frameLine(printed("preview at %.1fs ", t), std::nullopt, name, colourNamed));
        }
    }

    // The target is the file's base name with .mp4 in the output folder. When that is one of the
    // run's own files, exportAndCheck refuses it instead of exporting.
    const QString target =
        QDir(outputFolder).filePath(QFileInfo(path).completeBaseName() + u".mp4"_s);
    auto exported = exportAndCheck(name, project, store, target, runFiles, colourNamed, limit);
    co_await exported;
}

// Uses its own store and imports every file again, and unreadable files drop out. Video clips are
// laid end to end, each at most 2 s long: videos of 5 s and 1 s give clips at 0–2 s and 2–3 s.
// Audio assets stay in the asset list but get no clip.
QCoro::Task<Project> checkMixedTimeline(QStringList files) {
    Project project;
    MediaStore store;
    QList<MediaAsset> assets;
    for (const QString &file : files) {
        auto read = SelfTest::readMediaAsset(store, file);
        if (std::optional<MediaAsset> asset = co_await read)
            assets.append(*asset);
    }
    for (const MediaAsset &asset : assets)
        project.assets.append(asset);
    QList<Clip> clips;
    double start = 0;
    for (const MediaAsset &asset : assets) {
        if (asset.kind != MediaKind::video)
            continue;
        const double duration = std::min(asset.duration, 2.0);
        clips.append(clipOf(project, asset, start, duration));
        start += duration;
    }
    for (const Clip &clip : clips)
        project.clips.append(clip);
    // The size is set after the clips are made; clipOf reads only the track list, so this order
    // makes no difference.
    project.width = 1920;
    project.height = 1080;
    for (const Clip &clip : clips) {
        const MediaAsset *asset = project.findAsset(clip.assetID);
        const QString name = asset ? asset->name : u"?"_s;
        // Each sample rebuilds the whole timeline. A late sample hands no samples to mixedLine.
        const TimelineSample sample = timelineSamples(project, store, mixedSampleTime(clip));
        writeLineToStandardError(mixedLine(name, sample.samples));
    }
    co_return project;
}

// Files are checked one at a time, and each check receives the full file list, so no export may
// overwrite any input. QSaveFile is committed only when every byte was written, so a failed write
// leaves no partial formats.wick.
QCoro::Task<> check(QStringList files, QString outputFolder, std::chrono::milliseconds limit) {
    QDir().mkpath(outputFolder);
    for (const QString &line : matrixLines())
        writeLineToStandardError(line);
    for (const QString &file : files) {
        auto one = checkFile(file, outputFolder, files, limit);
        co_await one;
    }
    auto mixed = checkMixedTimeline(files);
    SavedDocument document;
    document.project = co_await mixed;
    if (const std::optional<QByteArray> bytes = document.encode(SavedDocument::Layout::compact)) {
        QSaveFile out(QDir(outputFolder).filePath(u"formats.wick"_s));
        if (out.open(QIODevice::WriteOnly) && out.write(*bytes) == bytes->size())
            out.commit();
    }
}

} // namespace FormatCheck
