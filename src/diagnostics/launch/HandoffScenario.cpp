/*
 * Measures how smoothly playback continues while the timeline is edited under it. It lays the
 * first asset twice end to end and may mark the project HDR, caption it or set a loop range. It
 * then plays for 3.5 seconds while muting and moving clips on a schedule. Every 2 ms it records
 * the playhead against wall time and notes each change of the viewer's shown time.
 * handoffLongestStill and handoffDrift reduce the samples, and handoffLine prints them with the
 * counters as one "HANDOFF" line; flags in the argument list switch each step on or off.
 */
#include "diagnostics/launch/HandoffScenario.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "editor/EditorModel.h"
#include "editor/HandoffEdits.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "playback/PlaybackEngine.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Launch {

namespace {

constexpr double handoffWindow = 3.5;  // seconds of measured playback
constexpr double handoffSettle = 0.5;  // seconds after the start before sampling
constexpr double handoffLongest = 4.0; // the longest media length used

// Rounded for "%.0f" without ever printing "-0".
double handoffMs(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // Worked example: -0.0004 s rounds to -0.0 ms, which compares equal to 0 and is returned as a
    // plain 0.
    return ms == 0 ? 0.0 : ms;
}

QCoro::Task<> handoffTranscriptWait(QUrl file) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The callback ignores whether a transcript came, so the wait ends once Transcripts reports
    // either way.
    Transcripts::shared().ready(file, 90,
                                [promise](std::optional<Transcript>) { promise->finish(); });
    co_await future;
}

} // namespace

double handoffLongestStill(const QList<HandoffSample> &samples) {
    if (samples.size() < 2)
        return 0;
    double lastMove = samples.first().time;
    double still = 0;
    // Example: playheads 0, 0, 0, 0.3 at times 0, 0.1, 0.2, 0.3 give a longest still of 0.2 s,
    // from time 0 to the sample at 0.2.
    for (qsizetype i = 1; i < samples.size(); ++i) {
        // A sample counts as movement only when the playhead rose by more than a microsecond; a
        // stalled or backward playhead extends the still stretch measured from the last movement.
        if (samples[i].playhead > samples[i - 1].playhead + 0.000001)
            lastMove = samples[i].time;
        else
            still = std::max(still, samples[i].time - lastMove);
    }
    return still;
}

double handoffDrift(const QList<HandoffSample> &samples) {
    if (samples.size() < 2)
        return 0;
    // Playhead advance minus wall-clock advance between the first and last samples; e.g. 2.9 s of
    // playhead over 3.0 s of wall time gives -0.1 s, printed as -100 ms.
    return (samples.last().playhead - samples.first().playhead) -
           (samples.last().time - samples.first().time);
}

QString handoffLine(const HandoffReport &report) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "HANDOFF longest still %.0f ms, drift %.0f ms, playing=%s len=%.1f, moves %d, "
                  "longest between viewer frames %.0f ms, backward %d",
                  handoffMs(handoffLongestStill(report.samples)),
                  handoffMs(handoffDrift(report.samples)), report.playing ? "yes" : "no",
                  report.length, report.moves, handoffMs(report.longestViewerGap), report.backward);
    return QString::fromUtf8(line);
}

QCoro::Task<> runHandoffScenario(QPointer<EditorModel> model, QList<MediaAsset> assets,
                                 QStringList arguments) {
    if (!model || assets.isEmpty())
        co_return;
    const MediaAsset asset = assets.first();
    const auto has = [&arguments](const QString &word) { return arguments.contains(word); };
    {
        const Project &project = model->project();
        if (project.videoTracks.isEmpty() || project.audioTracks.isEmpty())
            co_return;
        const QUuid video = project.videoTracks[0].id;
        const QUuid audio = project.audioTracks[0].id;
        const DragPayload payload = DragPayload::asset(asset.id);
        QList<Clip> clips = model->clips(payload, video, audio, 0);
        // The second copy starts at the asset's duration, where the first ends, so playback has a
        // clip boundary to cross.
        clips += model->clips(payload, video, audio, asset.duration);
        model->addClips(clips);
    }
    if (has(u"--handoff-hdr"_s)) {
        Project marked = model->project();
        marked.hdr = true;
        model->setProject(marked);
        // Each project change is recorded with setLastEdit at the main loop's current media time;
        // the loop range below repeats this pair for each of its two changes.
        model->setLastEdit(model->mainLoop().mediaTime());
    }
    const double length = std::min(asset.duration, handoffLongest);

    if (has(u"--handoff-captions"_s)) {
        // Captioning is requested first; the scenario then waits for the transcript of the asset's
        // audio file, if there is one, before counting blocks.
        model->captionClips(IDSet{});
        if (const auto file = model->media().audioFileURL(asset.id)) {
            auto transcribed = handoffTranscriptWait(*file);
            co_await transcribed;
        }
        if (!model)
            co_return;
        writeLineToStandardError(u"CAPTIONS "_s + QString::number(model->captionBlocks().size()));
    }
    auto settling = QCoro::sleepFor(1500ms);
    co_await settling;
    if (!model)
        co_return;
    if (has(u"--handoff-loop"_s)) {
        Project ranged = model->project();
        ranged.inPoint = 0.5;
        model->setProject(ranged);
        model->setLastEdit(model->mainLoop().mediaTime());
        // The project is read again after the in point is set, so the out point is set on top of
        // that change as a separate edit.
        ranged = model->project();
        ranged.outPoint = 2.0;
        model->setProject(ranged);
        model->setLastEdit(model->mainLoop().mediaTime());
        model->setLoop(true);
    }
    model->play();

    QElapsedTimer clock;
    clock.start();
    // The clock starts after play(), so every time below counts from the start of playback.
    const auto now = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
    const bool mute = has(u"--handoff-mute"_s);
    const bool edits = !has(u"--handoff-none"_s);
    const bool toTracks = has(u"--handoff-track"_s);
    HandoffReport report;
    report.length = length;
    bool muteDone = false;
    double lastShown = -1;
    double lastShownAt = 0;
    while (now() < handoffWindow) {
        if (!model)
            co_return;
        if (mute && !muteDone && now() > 1.0) {
            writeLineToStandardError(u"MUTE on"_s);
            setFirstAudioTrackMuted(*model, true);
            // The unmute timer is tied to the model object, so it is dropped if the model is
            // destroyed, and it checks the pointer again when it fires.
            QTimer::singleShot(700ms, model.data(), [model] {
                if (!model)
                    return;
                writeLineToStandardError(u"MUTE off"_s);
                setFirstAudioTrackMuted(*model, false);
            });
            muteDone = true;
        }
        // There are at most three edits, at 1.0, 1.8 and 2.6 s: each one raises `moves`, which
        // pushes the next threshold 0.8 s later.
        if (edits && report.moves < 3 && now() > 1.0 + 0.8 * report.moves) {
            QList<QUuid> later;
            // Only clips starting after 0.5 s are moved, so the clips at time 0 stay in place.
            for (const Clip &clip : model->project().clips)
                if (clip.start > 0.5)
                    later.append(clip.id);
            if (toTracks)
                model->commitEdit([&later](Project &p) { moveClipsToSecondTracks(p, later); });
            else
                nudgeClipsLater(*model, later);
            ++report.moves;
            muteDone = true;
        }
        if (now() > handoffSettle)
            report.samples.append({now(), model->playhead()});
        const double shown = model->engine().shownTime();
        if (now() > handoffSettle && shown != lastShown) {
            const double t = now();
            // The first change only sets the baseline; from the second on, the gap since the
            // previous change is measured, and any drop in shown time counts as a backward step.
            if (lastShown >= 0) {
                report.longestViewerGap = std::max(report.longestViewerGap, t - lastShownAt);
                if (shown < lastShown)
                    ++report.backward;
            }
            lastShownAt = t;
            lastShown = shown;
        }
        auto pause = QCoro::sleepFor(2ms);
        co_await pause;
    }
    if (!model)
        co_return;
    // The playing state is read after the window, so playback that stopped during it shows as
    // playing=no.
    report.playing = model->isPlaying();
    writeLineToStandardError(handoffLine(report));
}

} // namespace Launch
