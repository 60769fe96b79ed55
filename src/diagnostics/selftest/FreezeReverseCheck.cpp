/*
 * Runs the FREEZE and REVERSE export checks against the assets of a base project. Each check
 * builds its own project from the first suitable asset and exports it afresh into `outDir` through
 * the given export routine. It then compares frames of the output, and for REVERSE also frames of
 * the source, by mean pixel difference. The output's length and sound tracks are read on the work
 * pool. The verdict structs turn these measurements into a pass flag and one report line. Each
 * check ANDs its result into the caller's shared `ok` and leaves `ok` untouched when it returns
 * early.
 */
#include "diagnostics/selftest/FreezeReverseCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeFrame.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "editor/EditorModel.h"
#include "export/ExportSettings.h"
#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvFrameGrabber.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

// Copies the project's shared asset list into a QList, the form that firstLongVideo and
// firstLongVideoWithSound take.
QList<MediaAsset> assetsOf(const Project &project) {
    return QList<MediaAsset>(project.assets.begin(), project.assets.end());
}

// What the REVERSE check reads from its output file. When the file cannot be opened this stays at
// zero seconds with no sound-track count, which makes the verdict fail.
struct FreezeReverseFileFacts {
    double seconds = 0;
    std::optional<int> soundTracks;
};

// Opens the file on the work pool so the main thread keeps running, and counts the streams of
// audio kind. The coroutine resumes with the facts once the read finishes.
QCoro::Task<FreezeReverseFileFacts> freezeReverseFacts(QString path) {
    QFuture<FreezeReverseFileFacts> read = QtConcurrent::run(&workPool(), [path] {
        FreezeReverseFileFacts facts;
        const AvAsset::Opened opened = AvAsset::open(path);
        if (!opened.asset)
            return facts;
        facts.seconds = opened.asset->duration();
        facts.soundTracks = int(std::count_if(
            opened.asset->streams().begin(), opened.asset->streams().end(),
            [](const AvAsset::Stream &s) { return s.kind == AvAsset::StreamKind::audio; }));
        return facts;
    });
    const FreezeReverseFileFacts facts = co_await read;
    co_return facts;
}

} // namespace

QString FreezeVerdict::text() const {
    return u"FREEZE "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" shape="_s +
           ReportText::flag(shape) + u" held="_s + ReportText::flag(held()) + u" d="_s +
           ReportText::number(dHold) + u" vs "_s + ReportText::number(dMove);
}

// Expects the 0–4 s clip split at the 1 s playhead with a 2 s still inserted: a clip at 0–1, the
// still at 1–3, and the remaining 3 s of source pushed to 3–6. The still's bounds must be exact,
// while the last end is compared within 1e-9.
bool freezeShapeHolds(const QList<ClipSpanFlags> &layout) {
    return layout.size() == 3 && layout[1].start == 1 && layout[1].end == 3 && layout[1].frozen &&
           layout[2].start == 3 && std::fabs(layout[2].end - 6) < 1e-9;
}

// Passes when the output is 3 s long within 0.1 and both ends match the source read backwards,
// each with a difference below 8. The first frame must also be closer to source 3.97 s than to
// source 1.02 s, which shows it plays backwards. Exactly one sound track is needed, and an unread
// count fails.
bool ReverseVerdict::passed() const {
    return soundTracks && std::fabs(length - 3) < 0.1 && start < 8 && end < 8 && start < forwards &&
           *soundTracks == 1;
}

QString ReverseVerdict::text() const {
    return u"REVERSE "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" length="_s +
           ReportText::number(length) + u" start="_s + ReportText::number(start) + u" end="_s +
           ReportText::number(end) + u" forwards="_s + ReportText::number(forwards) + u" audio="_s +
           ReportText::flag(soundTracks == 1);
}

// Both clips span timeline 0–3 and share one link ID. Example: a 10 s source gives sourceStart 10
// − (1 + 3) = 6. If `base` has no video track or no audio track, nothing is built.
std::optional<Project> reverseProject(const Project &base, const MediaAsset &source) {
    if (base.videoTracks.isEmpty() || base.audioTracks.isEmpty())
        return std::nullopt;
    Project p = base;
    const QUuid link = QUuid::createUuid();
    SharedList<Clip> clips;
    for (const auto &[track, kind] : {std::pair{base.videoTracks[0].id, ClipKind::video},
                                      std::pair{base.audioTracks[0].id, ClipKind::audio}}) {
        Clip c(track, kind, 0, 3);
        c.assetID = source.id;
        c.sourceStart = 1;
        c.linkID = link;
        // Reversed media count their source start from the end: source 1–4 s becomes D − 4.
        c.sourceStart = source.duration - (c.sourceStart + c.duration);
        c.reversed = true;
        clips.append(c);
    }
    // Replaces every clip of the base with the two reversed ones and keeps its tracks and assets.
    p.clips = clips;
    return p;
}

QCoro::Task<> checkFreeze(Project base, QString outDir, MediaStore &media, bool &ok,
                          ExportRoutine exporter) {
    // Needs a long video among the base assets; without one, no line is written.
    const std::optional<MediaAsset> source = firstLongVideo(assetsOf(base));
    if (!source)
        co_return;
    Project project;
    project.width = 640;
    project.height = 360;
    project.fps = 30;
    project.assets = base.assets;
    // Indexes the first video track of a fresh Project, so it relies on a default Project having
    // one. The 4 s clip starts at source 0.
    Clip clip(project.videoTracks[0].id, ClipKind::video, 0, 4);
    clip.assetID = source->id;
    project.clips = SharedList<Clip>{clip};

    FreezeVerdict v;
    const auto model = std::make_unique<EditorModel>(QString());
    model->load(project, std::nullopt, false);
    // The freeze frame goes in at the playhead on the selected clip, so the seek and the selection
    // must come before the insert.
    model->seek(1);
    model->setSelection(IDSet{clip.id});
    model->insertFreezeFrame(defaultFreezeFrameSeconds);
    // A stable sort by start gives freezeShapeHolds the clips in timeline order, whatever order
    // the model keeps them in.
    QList<Clip> clips(model->project().clips.begin(), model->project().clips.end());
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    v.shape = freezeShapeHolds(spanFlags(clips));

    ExportSettings settings;
    // Audio is left out, since only pictures are compared.
    settings.includeAudio = false;
    const QString path = QDir(outDir).filePath(u"freeze.mp4"_s);
    auto exported = exportAfresh(exporter, model->project(), media, settings, path);
    co_await exported;

    {
        // The grabber lives only for these three reads. 1.3 s and 2.7 s both fall inside the 1–3 s
        // still and 4.5 s falls in the moving part after it, so dHold should be small and dMove
        // large.
        AvFrameGrabber grabber(path, 0.0);
        auto still = frameBytes(grabber, 1.3);
        const QByteArray atStill = co_await still;
        auto later = frameBytes(grabber, 2.7);
        const QByteArray atLaterStill = co_await later;
        auto moving = frameBytes(grabber, 4.5);
        const QByteArray atMoving = co_await moving;
        v.dHold = meanDifferenceSampled(atStill, atLaterStill);
        v.dMove = meanDifferenceSampled(atStill, atMoving);
    }
    writeLineToStandardError(v.text());
    // A check never sets `ok` back to true, so one failure stays failed.
    ok = ok && v.passed();
}

QCoro::Task<> checkReverse(Project base, QString outDir, MediaStore &media, bool &ok,
                           ExportRoutine exporter) {
    // Needs a long video with sound. Without one, or without the tracks that reverseProject needs,
    // no line is written.
    const std::optional<MediaAsset> source = firstLongVideoWithSound(assetsOf(base));
    if (!source)
        co_return;
    const std::optional<Project> project = reverseProject(base, *source);
    if (!project)
        co_return;
    ExportSettings settings;
    // Only the height is set, to 360. Audio stays at the settings' default, and the verdict needs
    // one sound track in the output.
    settings.height = 360;
    const QString path = QDir(outDir).filePath(u"reversed.mp4"_s);
    auto exported = exportAfresh(exporter, *project, media, settings, path);
    co_await exported;

    ReverseVerdict v;
    auto facts = freezeReverseFacts(path);
    const FreezeReverseFileFacts file = co_await facts;
    v.length = file.seconds;
    const QString sourcePath = source->playablePath.value_or(source->path);
    // Read in this order: output 0.02, source 3.97, output 2.95, source 1.02, output 0.02,
    // source 1.02.
    const struct {
        double output, source;
        double ReverseVerdict::*into;
    } pairs[] = {{0.02, 3.97, &ReverseVerdict::start},
                 {2.95, 1.02, &ReverseVerdict::end},
                 {0.02, 1.02, &ReverseVerdict::forwards}};
    // The frames are awaited one after another, never in parallel.
    for (const auto &pair : pairs) {
        auto outputFrame = thumbnailBytes(path, pair.output);
        const QByteArray a = co_await outputFrame;
        auto sourceFrame = thumbnailBytes(sourcePath, pair.source);
        const QByteArray b = co_await sourceFrame;
        v.*pair.into = meanDifference(a, b);
    }
    v.soundTracks = file.soundTracks;
    writeLineToStandardError(v.text());
    ok = ok && v.passed();
}

} // namespace SelfTest
