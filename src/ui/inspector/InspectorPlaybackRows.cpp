// The Playback section's rows: Volume, Speed with its ramp button, and the speed-ramp graph.
#include "editor/EditorModel.h"
#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/PlaybackEdits.h"
#include "editor/inspector/RowValue.h"
#include "model/Timecode.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/graphs/GraphControls.h"
#include "ui/inspector/graphs/SpeedRampGraph.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The view state of one Playback section: its drags and what the latest evaluation handed it.
// The rows' callbacks are set once and read this, since an edit re-evaluates the section while
// the callback that made it is still running.
struct PlaybackDrags {
    RetimeDrag speed;
    RetimeDrag ramp;
    // The playhead saved when graph scrubbing starts; the graph's end of editing seeks back to it
    // and clears it.
    std::optional<double> rampPlayhead;
    IDSet sectionIDs;
    // Only the audio clips, the ones Volume edits.
    IDSet audioIDs;
    // The first timed-media clip, which the ramp button and graph scrubbing act on.
    std::optional<Clip> firstTimed;
};

QList<Clip> playbackClips(const Project &project, const QList<QUuid> &ids) {
    QList<Clip> out;
    for (const QUuid &id : ids)
        if (const Clip *c = project.findClip(id))
            out.append(*c);
    return out;
}

} // namespace

// Builds the rows once; every callback shares one PlaybackDrags through the shared_ptr, and
// entry.update rewrites its ids and clip on each evaluation so the callbacks act on the latest
// selection.
void InspectorView::playbackRows(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    EditorModel *model = &m_model;
    auto drags = std::make_shared<PlaybackDrags>();

    auto *volume = new ParamRow(RowIcon::symbol(QStringLiteral("speaker.wave.2")),
                                QStringLiteral("Volume"), content);
    volume->setObjectName(QStringLiteral("volume"));
    volume->setRange(-60, 12);
    volume->setLabelWidth(52);
    volume->setValueSize(11.5);
    volume->setFormat([](double v) { return dbLabel(v); });
    volume->onEditing = [model](bool on) {
        if (!on)
            model->commitLiveEdit();
    };

    auto *speed = new ParamRow(RowIcon::symbol(QStringLiteral("clock.arrow.circlepath")),
                               QStringLiteral("Speed"), content);
    speed->setObjectName(QStringLiteral("speed"));
    speed->setRange(10, 5000, true);
    speed->setLabelWidth(52);
    speed->setValueSize(11.5);
    speed->setFormat([](double v) { return QString::number(std::llround(v)) + u'%'; });
    // The speed drag is opened with the project at the start of editing and closed before the live
    // edit is committed.
    speed->onEditing = [model, drags](bool on) {
        if (on) {
            drags->speed.begin(model->project());
            return;
        }
        drags->speed.end();
        model->commitLiveEdit();
    };
    auto *rampButton = new RampButton;
    rampButton->setObjectName(QStringLiteral("rampButton"));
    speed->setInside(rampButton);

    auto *graph = new SpeedRampGraph(content);
    graph->setObjectName(QStringLiteral("rampGraph"));
    // The playhead time is shown only during a graph edit. At its end a scrub's saved playhead is
    // restored, or, when not playing, the current playhead is sought again; std::exchange clears
    // the saved value so the next drag saves afresh.
    graph->onEditing = [model, drags](bool on) {
        model->setShowPlayheadTime(on);
        if (on) {
            drags->ramp.begin(model->project());
            return;
        }
        drags->ramp.end();
        model->commitLiveEdit();
        if (const auto back = std::exchange(drags->rampPlayhead, std::nullopt))
            model->seek(*back);
        else if (!model->isPlaying())
            model->seek(model->playhead());
    };

    volume->onChange = [model, drags](double v) {
        const IDSet ids = drags->audioIDs;
        PlaybackEdits::setVolume(*model, ids, v);
    };
    // Example: a drag at 99.6 rounds to 100 and stores rate 1.0. The rate goes to the ids plus
    // their linked clips; if the speed drag does not take the step, it is committed as an edit of
    // its own.
    speed->onChange = [model, drags](double v) {
        // Stored to the whole percent the row shows, so a drag back to 100 % is exactly 1×.
        const double rate = RowValue::roundTo(v, 0) / 100;
        const IDSet ids = drags->sectionIDs;
        const auto step = [model, ids, rate](Project &pr) {
            pr.setSpeed(rate, pr.withLinkedClips(ids), model->sticky());
        };
        if (!drags->speed.apply(*model, step))
            model->commitEdit(step);
    };
    // Does nothing without a timed clip; the toggle is based on the first one.
    QObject::connect(rampButton, &QAbstractButton::clicked, rampButton, [model, drags] {
        if (drags->firstTimed)
            PlaybackEdits::toggleRamp(*model, *drags->firstTimed, drags->sectionIDs);
    });
    // Applies the drawn ramp through the ramp drag, then scrubs only when it applied, a fraction
    // came with it, there is a graph clip and playback is stopped. The first scrub saves the
    // playhead for onEditing to restore. Example: a clip starting at 10 with source 2–6 and
    // fraction 0.5 scrubs to 10 plus the timeline time of source 2–4.
    graph->onChange = [model, drags](const RampShape &drawn, std::optional<double> fraction) {
        const RampShape shape = drawn;
        const IDSet ids = drags->sectionIDs;
        const std::optional<QUuid> graphClip =
            drags->firstTimed ? std::optional(drags->firstTimed->id) : std::nullopt;
        const bool applied = drags->ramp.apply(*model, [&](Project &pr) {
            PlaybackEdits::applyRamp(pr, ids, model->sticky(), shape);
        });
        if (!applied || !fraction || !graphClip || model->isPlaying())
            return;
        const Clip *clip = model->project().findClip(*graphClip);
        if (!clip)
            return;
        if (!drags->rampPlayhead)
            drags->rampPlayhead = model->playhead();
        const double f = std::clamp(*fraction, 0.0, 1.0);
        model->scrub(clip->start +
                     clip->timelineDuration(clip->sourceStart,
                                            clip->sourceStart + f * clip->sourceLength()));
    };
    // Sets a whole shape as one committed edit, without the ramp drag.
    graph->onSet = [model, drags](const RampShape &drawn) {
        const RampShape shape = drawn;
        const IDSet ids = drags->sectionIDs;
        model->commitEdit(
            [&](Project &pr) { PlaybackEdits::applyRamp(pr, ids, model->sticky(), shape); });
    };

    column->addWidget(volume);
    column->addWidget(speed);
    column->addWidget(graph);

    // Keeps the header update clipEntry installed and runs it first, so the menu and dot refresh
    // before the rows.
    const auto menuUpdate = entry.update;
    entry.update = [this, menuUpdate, volume, speed, rampButton, graph,
                    drags](const PlannedSection &p) {
        if (menuUpdate)
            menuUpdate(p);
        const QList<Clip> clips = playbackClips(m_model.project(), p.clips);
        QList<Clip> audio, timed;
        // A clip can land in both lists: audio feeds Volume, timed media feeds Speed and the
        // graph.
        for (const Clip &c : clips) {
            if (c.kind == ClipKind::audio)
                audio.append(c);
            if (c.isTimedMedia())
                timed.append(c);
        }
        drags->sectionIDs = InspectorEdits::idSet(clips);
        drags->audioIDs = InspectorEdits::idSet(audio);
        drags->firstTimed = timed.isEmpty() ? std::nullopt : std::optional(timed.first());
        volume->setVisible(!audio.isEmpty());
        if (!audio.isEmpty())
            volume->setValue(audio.first().gainDB);
        speed->setVisible(!timed.isEmpty());
        // The graph also stays visible while a ramp drag is active, even if the re-evaluated clip
        // shows no ramp.
        graph->setVisible(!timed.isEmpty() &&
                          (timed.first().hasSpeedRamp() || drags->ramp.isActive()));
        if (timed.isEmpty())
            return;
        const Clip &first = timed.first();
        // Speed is stored as a rate and shown as a percent: 1.5 shows as 150.
        speed->setValue(first.speed * 100);
        rampButton->setOn(first.hasSpeedRamp());
        graph->setClip(first);
        graph->setFps(m_model.project().fps);
    };
}
