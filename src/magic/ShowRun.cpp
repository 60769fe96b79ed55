// The show's life: making, begin, the frame loop and clock, input, finish and stop.
#include "magic/ShowRun.h"
#include "platform/WorkPool.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/MagicSummary.h"
#include "magic/ShowGeometry.h"
#include "media/MediaStore.h"
#include "playback/SourcePreviewState.h"
#include "render/GradeBaker.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

// The model is held through a QPointer, so it reads as null once the model is destroyed; every
// later method checks it, and the show then ends without committing anything.
ShowRun::ShowRun(EditorModel &model, MagicPlan plan, ShowGeometry &geometry,
                 std::optional<QPointF> click, std::optional<Performer> performer)
    : m_model(&model), m_loop(&model.mainLoop()), m_geometry(&geometry), m_click(click),
      m_performer(std::move(performer)) {
    // Taken here so that showTime has a base before begin; begin takes it again, so the time spent
    // making the script is not counted as show time.
    m_t0 = m_loop->mediaTime();
    m_playheadBefore = model.playhead();
    // With a performer the plan is kept as given; otherwise it is replaced by its splitByLinkGroup
    // form, which m_planFrames, the script and finish all use from here on.
    m_plan = m_performer ? std::move(plan) : plan.splitByLinkGroup();
    // Each stored task is printed with the task indices it waits for, as word<[a, b].
    if (diagnostics()) {
        QStringList given;
        for (const MagicTask &task : plan.tasks)
            given.append(MagicSummary::stepWord(task));
        QStringList stored;
        for (const MagicTask &task : m_plan.tasks) {
            QStringList after;
            for (int a : task.after)
                after.append(QString::number(a));
            stored.append(MagicSummary::stepWord(task) + u"<["_s + after.join(u", "_s) + u"]"_s);
        }
        lineOut(u"MAGIC STEPS "_s + given.join(u", "_s) + u" -> "_s + stored.join(u", "_s));
    }
    m_planFrames = std::make_unique<MagicPlanFrames>(m_plan);
}

// Keeps the old playhead while it lies between 0 and the result's duration, with 1e-9 of slack for
// rounding. Example: with duration 10, 9.5 stays 9.5, while 12 or -1 gives 0.
double ShowRun::playheadAfter(double before, const Project &result) {
    const double end = result.duration();
    return before >= 0 && before <= end + 1e-9 ? before : 0;
}

// Clears the lease only while this show still holds it, so a lease another holder has taken since
// is left alone.
ShowRun::~ShowRun() {
    if (m_model && m_model->editLease() == this)
        m_model->setEditLease(nullptr);
}

bool ShowRun::diagnostics() const {
    return m_model && m_model->host().arguments().contains(u"--magic"_s);
}

void ShowRun::lineOut(const QString &line) const {
    const QByteArray bytes = (line + u'\n').toUtf8();
    // Flushed after each line so that diagnostics appear at once.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void ShowRun::begin() {
    EditorModel &model = *m_model;
    m_begun = true;
    if (!m_performer)
        MagicState::shared().setStage(u"Editing"_s);
    // A gesture still open lands as its own step before the show takes the model.
    model.commitLiveEdit();
    // The lease is taken only after the open gesture is committed; from here on another edit of
    // the model calls settle, which finishes the show.
    model.setEditLease(this);
    MagicState::shared().setShowRunning(true);
    {
        // The model is paused, the selection cleared and rebuilds suspended before the base
        // replaces the project as a live edit; end resumes rebuilds, and finish commits or stop
        // cancels the live edit.
        Acting acting(*this);
        model.pause();
        model.setSelection({});
        model.setRebuildSuspended(true);
        const Project base = m_plan.base;
        model.liveEdit(false, [&base](Project &p) { p = base; });
        // Only a show without performer fits the timeline; the zoom it starts from is kept in
        // m_startPPS, from which tick later eases toward the final project's fit.
        if (!m_performer)
            m_startPPS = MagicShow::fitTimeline(model, m_plan);
    }

    const QSizeF size = m_geometry->windowSize();
    const double W = size.width();
    const double H = size.height();
    // Agents spawn at the performer's start point if there is one; otherwise at the click when it
    // lies inside the window, else at the magic button's centre, else 140 from the right edge and
    // 26 down. Example: a 1280×720 window with no button anchor gives (1140, 26).
    if (m_performer && m_performer->start) {
        m_spawn = *m_performer->start;
    } else {
        const auto button = m_geometry->anchor(u"magicButton"_s);
        if (m_click && QRectF(0, 0, W, H).contains(*m_click))
            m_spawn = *m_click;
        else
            m_spawn = button ? button->center() : QPointF(W - 140, 26);
    }

    // Rebuilt from the base that is now on screen: each clip id to its index in the live project.
    m_liveIndex.clear();
    for (qsizetype i = 0; i < model.project().clips.size(); ++i)
        m_liveIndex.insert(model.project().clips[i].id, i);
    ShowSchedule::Input input;
    input.plan = &m_plan;
    if (m_performer)
        input.performer = m_performer->color;
    input.spawn = m_spawn;
    input.inspectorArea = inspectorArea();
    // The schedule asks for grab and release points with the script it is still making, so the
    // cards it has just opened are used.
    input.actionPoints = [this](const MagicEdit &edit, const ShowScript &sofar) {
        return actionPoints(edit, sofar);
    };
    m_script = ShowSchedule::make(input);
    if (diagnostics())
        for (const QString &fault : m_script.faults)
            lineOut(u"MAGIC FAULT "_s + fault);

    // Grade cubes of the result are baked before they are first drawn.
    QList<ColorGrade> grades;
    // Each distinct grade of the final project is collected once and baked on the work pool; the
    // returned future is dropped, so begin does not wait for the baking.
    for (const Clip &c : m_script.finalProject.clips)
        if (c.grade && !grades.contains(*c.grade))
            grades.append(*c.grade);
    if (!grades.isEmpty())
        (void)QtConcurrent::run(&workPool(), [grades] {
            for (const ColorGrade &g : grades)
                GradeBaker::cubeData(g);
        });

    // Show time starts here, after the script is made, so making it does not eat into the first
    // frames.
    m_t0 = m_loop->mediaTime();
    std::weak_ptr<ShowRun> weak = weak_from_this();
    auto frame = [weak] {
        if (auto show = weak.lock())
            if (show->m_geometry->windowSeen())
                show->tick();
    };
    if (dynamic_cast<ManualMainLoop *>(m_loop)) {
        m_frameTimer = m_loop->every(m_geometry->frameInterval(), frame);
    } else {
        // The main loop's repeating timers are coarse; frames need the display's pace.
        m_preciseTimer = std::make_unique<QTimer>();
        m_preciseTimer->setTimerType(Qt::PreciseTimer);
        m_preciseTimer->setInterval(std::max(1, int(m_geometry->frameInterval() * 1000)));
        QObject::connect(m_preciseTimer.get(), &QTimer::timeout, frame);
        m_preciseTimer->start();
    }
    m_unseenTimer = m_loop->every(0.2, [weak] {
        if (auto show = weak.lock())
            show->stepWhileHidden();
    });
    // The first frame is drawn at once rather than one interval later.
    tick();
}

// Example: 2 s of wall time with a performer is raw 8; with quickEnd 3 and pace 2 that becomes 3 +
// 5 / 2 = 5.5. The skip is added after pacing, so it counts in show time.
double ShowRun::clock(double wall, bool performer, double quickEnd, double pace, double skip) {
    double raw = wall * (performer ? 4 : 1);
    if (raw > quickEnd)
        raw = quickEnd + (raw - quickEnd) / pace;
    return raw + skip;
}

double ShowRun::showTime() const {
    return clock(m_loop->mediaTime() - m_t0, m_performer.has_value(), m_script.quickEnd,
                 m_script.pace, m_skip);
}

// Steps only while the window cannot be seen, the one case in which the frame timer does nothing.
void ShowRun::stepWhileHidden() {
    if (!m_done && !m_geometry->windowSeen())
        tick();
}

void ShowRun::tick() {
    if (m_done)
        return;
    if (!m_model) {
        // The tab closed under the show: nothing is left to change or commit.
        end(false);
        return;
    }
    // With reduced motion the show is not played: the first tick applies the whole result and
    // ends.
    if (m_geometry->reducedMotion()) {
        finish();
        return;
    }
    const double t = showTime();
    EditorModel &model = *m_model;

    // One entry per task, empty until its slot starts. A non-card slot gives the fraction of its
    // span that has passed: a slot from 2.0 to 3.0 gives 0.5 at t 2.5, and a zero-length slot
    // gives 1 as soon as it starts.
    QList<std::optional<double>> progress(m_plan.tasks.size());
    for (int s : m_script.order) {
        const ShowSlot &slot = m_script.slotTable[s];
        if (ShowSchedule::isCardEdit(slot.edit) || t < slot.start)
            continue;
        const double span = slot.end - slot.start;
        progress[slot.task] = span > 0 ? (t - slot.start) / span : 1.0;
    }
    // Card edits never advance on their own: all of a card's edits land at full progress together,
    // 0.1 s before the card vanishes.
    for (const auto &[id, card] : m_script.cards)
        if (t >= card.vanish - 0.1)
            for (int s : card.slotIndices)
                progress[m_script.slotTable[s].task] = 1.0;
    // The whole project is rebuilt for this moment and swapped in as the live edit, so one frame's
    // changes never pile onto the last frame's.
    Project working = m_planFrames->at(progress);
    {
        Acting acting(*this);
        model.liveEdit(false, [&working](Project &p) { p = std::move(working); });
    }

    ShowFrame frame;
    frame.show = this;
    frame.time = t;
    frame.marks = marks(t);
    // Compared with the previous frame's marks so the geometry is told whether they differ.
    frame.marksChanged = !(frame.marks == m_lastMarks);
    m_lastMarks = frame.marks;
    frame.backdropOpacity = backdropOpacity(t);
    frame.backdropCount = backdropCount(t);

    if (!m_performer) {
        const double duration = m_script.finalProject.duration();
        // After the work ends, the timeline zoom eases from m_startPPS to the width per second
        // that fits the final project with 80 to spare, over the time left to showEnd less 0.05,
        // and at least 0.1 s. The ease is cubic in and out: e 0.25 gives k 0.0625 and e 0.75 gives
        // 0.9375.
        if (t > m_script.workEnd && duration > 0) {
            const double e = std::min((t - m_script.workEnd) /
                                          std::max(m_script.showEnd - m_script.workEnd - 0.05, 0.1),
                                      1.0);
            const double k = e < 0.5 ? 4 * e * e * e : 1 - std::pow(2 - 2 * e, 3) / 2;
            const double target = (model.view().viewWidth() - 80) / duration;
            Acting acting(*this);
            model.setTimelineView(m_startPPS + k * (target - m_startPPS), 0.0);
        }
        flashFootage(t);
    }

    // The gap between frames is measured from the second frame on; the longest one goes into the
    // diagnostics summary.
    const double now = m_loop->mediaTime();
    if (m_frames > 0)
        m_longestFrame = std::max(m_longestFrame, now - m_lastFrame);
    m_lastFrame = now;
    ++m_frames;

    m_geometry->draw(frame);
    // The frame at or past showEnd is still drawn before the show finishes.
    if (t >= m_script.showEnd)
        finish();
}

bool ShowRun::handleInput(Input input, Verdict verdict) {
    if (m_done)
        return true;
    // A performer's show passes every event that is not a press and swallows each press. A press
    // before workEnd adds the remaining gap to m_skip, so show time jumps to workEnd: at t 3 with
    // workEnd 5 the skip grows by 2. Agents not yet home go home 0.02 s later and are gone 0.42 s
    // after that, and showEnd moves to just past them.
    if (m_performer) {
        if (input != Input::press)
            return true;
        const double t = showTime();
        const double workEnd = m_script.workEnd;
        if (t < workEnd) {
            m_skip += workEnd - t;
            for (ShowAgent &agent : m_script.agents)
                if (agent.home > workEnd) {
                    agent.home = workEnd + 0.02;
                    agent.gone = agent.home + 0.42;
                }
            m_script.showEnd = workEnd + 0.42 + 0.1;
        }
        return false;
    }
    // Otherwise the input lock decides: pass lets the event through, stop ends every show and
    // swallows it, and blocked swallows it.
    switch (verdict) {
    case Verdict::pass:
        return true;
    case Verdict::stop:
        MagicShow::stopAll();
        return false;
    case Verdict::blocked:
        return false;
    }
    return false;
}

void ShowRun::finish() {
    if (m_done)
        return;
    if (!m_model) {
        end(false);
        return;
    }
    // The result is made fresh from the plan by applyPlan rather than taken from the last frame,
    // normalised, then set and committed as one live edit, so the finished show is a single undo
    // step.
    EditorModel &model = *m_model;
    Project result;
    MagicShow::applyPlan(m_plan, result);
    result.normalize();
    {
        Acting acting(*this);
        model.liveEdit(false, [&result](Project &p) { p = std::move(result); });
        model.commitLiveEdit();
    }
    end(true);
}

void ShowRun::stop() {
    if (m_done)
        return;
    if (m_model) {
        Acting acting(*this);
        // Cancelling the live edit puts back the project as it was before the show, and nothing
        // reaches the undo history.
        m_model->cancelLiveEdit();
    }
    end(false);
}

void ShowRun::end(bool finished) {
    // Set first, so any tick, finish or stop reached from the calls below returns at once.
    m_done = true;
    // The statics own the show; keep it alive to the end of this call.
    std::shared_ptr<ShowRun> keep = shared_from_this();
    m_loop->cancel(m_frameTimer);
    m_loop->cancel(m_unseenTimer);
    m_preciseTimer.reset();
    // A stopped show never runs its follow-up.
    if (!finished)
        m_onFinish = nullptr;

    // Read once: a null model means the tab has closed, and all the model work below is then
    // skipped.
    EditorModel *model = m_model;
    if (model) {
        Acting acting(*this);
        model->sourcePreview().clear();
        if (finished && !m_performer)
            model->zoomToFit();
    }
    // The frame with last set tells the geometry to take everything down; marksChanged is true
    // only if any marks were showing.
    ShowFrame last;
    last.show = this;
    last.time = showTime();
    last.marksChanged = !(m_lastMarks == MagicMarks());
    last.last = true;
    m_geometry->draw(last);

    if (finished && !m_performer && diagnostics()) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "MAGIC agents %d edits %d work %.2fs frames %d longest %.0fms",
                      int(m_script.agents.size()), int(m_script.slotTable.size()), m_script.workEnd,
                      m_frames, m_longestFrame * 1000);
        lineOut(QString::fromUtf8(line));
    }
    // The lease is dropped, rebuilds resume and, for a finished show without performer, the
    // playhead moves as playheadAfter decides.
    if (model) {
        if (model->editLease() == this)
            model->setEditLease(nullptr);
        model->setRebuildSuspended(false);
        if (finished && !m_performer)
            model->seek(playheadAfter(m_playheadBefore, model->project()));
    }
    // release may drop MagicShow's hold on this show; the shared pointer taken above keeps it
    // alive to the end of this call.
    MagicShow::release(this);
    MagicState::shared().setShowRunning(false);

    if (m_performer) {
        if (!model) {
            if (m_performer->failed)
                m_performer->failed(u"The project was closed."_s);
        } else {
            std::optional<QPointF> rest;
            // A performer's show has one agent. Its rest point is where its last slot lets go,
            // stored in that slot, and the performer is parked there; an agent without slots hands
            // done no point.
            if (!m_script.agents.isEmpty() && !m_script.agents.first().slotIndices.isEmpty()) {
                rest = points(int(m_script.agents.first().slotIndices.last()), true).second;
                MagicShow::park(m_performer->name, m_performer->color, *rest);
            }
            if (m_performer->done)
                m_performer->done(rest);
        }
    } else {
        // Busy is always cleared; status is cleared only on a stop, so a finished show's status
        // stays; stage is cleared only while no thinking is shown.
        MagicState &state = MagicState::shared();
        state.setBusy(false);
        if (!finished)
            state.setStatus(std::nullopt);
        if (!MagicShow::thinkingShown())
            state.setStage(std::nullopt);
        if (!finished && model && diagnostics())
            lineOut(u"MAGIC STOPPED clips back to "_s +
                    QString::number(model->project().clips.size()) + u", can undo "_s +
                    (model->canUndo() ? u"true"_s : u"false"_s));
        // Moved out and cleared before it is scheduled, so it runs at most once, 0.35 s later.
        if (finished && m_onFinish) {
            std::function<void()> then = std::move(m_onFinish);
            m_onFinish = nullptr;
            m_loop->after(0.35, then);
        }
        // With --magic-undo the finished show is undone at once, and the clip counts before and
        // after the undo are printed.
        if (finished && model && model->host().arguments().contains(u"--magic-undo"_s)) {
            const qsizetype built = model->project().clips.size();
            model->undo();
            lineOut(u"MAGIC UNDO built "_s + QString::number(built) + u" clips, after undo "_s +
                    QString::number(model->project().clips.size()) + u" clips"_s);
        }
    }
    MagicShow::wake();
}

void ShowRun::flashFootage(double t) {
    // At most one flash per 0.3 s of show time, and only while work goes on. m_lastFlash starts at
    // 0.7, so the first flash comes after 1.0 s.
    if (!(t < m_script.workEnd && t - m_lastFlash > 0.3) || !m_model)
        return;
    const Project &live = m_model->project();
    QList<const Clip *> videos;
    for (const Clip &c : live.clips)
        if (c.kind == ClipKind::video)
            videos.append(&c);
    if (videos.isEmpty())
        return;
    // Sorted by start and then track id, so the rotation visits clips in timeline order;
    // m_flashIndex steps to the next one, wrapping with the current count of video clips.
    std::stable_sort(videos.begin(), videos.end(), [](const Clip *a, const Clip *b) {
        if (a->start != b->start)
            return a->start < b->start;
        return a->trackID.toString() < b->trackID.toString();
    });
    m_flashIndex = int((m_flashIndex + 1) % videos.size());
    const Clip &c = *videos[m_flashIndex];
    const MediaAsset *asset = live.findAsset(c.assetID);
    // Without an asset m_lastFlash is not moved, so the next frame tries the next clip.
    if (!asset)
        return;
    m_lastFlash = t;
    // The frame shown lies 60% into the clip's used source: sourceStart 4 and duration 10 give 10.
    const double at = c.sourceStart + 0.6 * c.duration;
    std::weak_ptr<ShowRun> weak = weak_from_this();
    // The asset is copied because tick replaces the live project every frame. The image is dropped
    // when it arrives after the show ended or the model went, or when it is null.
    const MediaAsset shown = *asset;
    m_model->media().viewerFrame(shown.id, true, at, [weak, shown, at](QImage image) {
        auto show = weak.lock();
        if (!show || show->m_done || !show->m_model || image.isNull())
            return;
        show->m_model->sourcePreview().showImage(shown, image, at);
    });
}

// Zero without cards. Fades in over 0.15 s from the span's start, holds until its end, then fades
// out over 0.15 s: with a span starting at 1, x 1.075 gives 0.5.
double ShowRun::backdropOpacity(double x) const {
    if (m_script.cards.empty())
        return 0;
    const auto [s, e] = m_script.backdropSpan;
    if (x < s)
        return 0;
    if (x < s + 0.15)
        return (x - s) / 0.15;
    if (x < e)
        return 1;
    return std::max(1 - (x - e) / 0.15, 0.0);
}

// Counts the cards that are up at x, from appear up to just before vanish: two cards give "2
// clips", and none gives an empty string.
QString ShowRun::backdropCount(double x) const {
    int n = 0;
    for (const auto &[id, card] : m_script.cards)
        if (card.appear <= x && x < card.vanish)
            ++n;
    if (n == 0)
        return {};
    return QString::number(n) + (n == 1 ? u" clip"_s : u" clips"_s);
}

// A slot counts from its start until 0.12 s after its end, so its marks linger briefly; n is the
// slot's progress capped at 1, and before is true while the slot still runs. Example: a slot from
// 2 to 3 still marks at x 3.05, with n 1 and before false.
MagicMarks ShowRun::marks(double x) const {
    MagicMarks m;
    for (int s : m_script.order) {
        const ShowSlot &S = m_script.slotTable[s];
        if (!(S.start <= x && x < S.end + 0.12))
            continue;
        const double span = S.end - S.start;
        const double n = span > 0 ? std::min((x - S.start) / span, 1.0) : 1.0;
        const bool before = x < S.end;
        const MagicEdit &edit = S.edit;
        // A placed clip is selected only once the placing is over.
        if (const auto *e = edit.as<MagicEdit::Place>()) {
            if (!before)
                for (const Clip &c : e->clips)
                    m.selected.insert(c.id);
        } else if (const auto *e = edit.as<MagicEdit::TrimHead>()) {
            for (const QUuid &id : e->ids) {
                m.selected.insert(id);
                if (before)
                    m.left.insert(id);
            }
            // A snap line shows in the last 30% of a trim, at the target of its first clip.
            if (before && n > 0.7 && !e->ids.isEmpty())
                m.snaps.append({e->to, e->ids.first()});
        } else if (const auto *e = edit.as<MagicEdit::TrimTail>()) {
            for (const QUuid &id : e->ids) {
                m.selected.insert(id);
                if (before)
                    m.right.insert(id);
            }
            if (before && n > 0.7 && !e->ids.isEmpty())
                m.snaps.append({e->to, e->ids.first()});
        } else if (const auto *e = edit.as<MagicEdit::Move>()) {
            for (const QUuid &id : e->ids)
                m.selected.insert(id);
            // A move shows its snap from 60% of the way on.
            if (before && n > 0.6 && !e->ids.isEmpty())
                m.snaps.append({e->to, e->ids.first()});
        } else if (const auto *e = edit.as<MagicEdit::Blade>()) {
            // Blade marks show only while the cut is being made.
            if (before)
                for (const QUuid &id : e->ids)
                    m.cuts.append({e->at, id});
        } else if (const auto *e = edit.as<MagicEdit::Remove>()) {
            for (const QUuid &id : e->ids)
                m.selected.insert(id);
        } else if (const auto *e = edit.as<MagicEdit::Change>()) {
            if (e->clip)
                m.selected.insert(*e->clip);
        } else if (const auto *e = edit.as<MagicEdit::Type>()) {
            m.selected.insert(e->clip);
        } else if (const auto *e = edit.as<MagicEdit::SetTransition>()) {
            m.selected.insert(e->clip);
        } else if (const auto *e = edit.as<MagicEdit::Gain>()) {
            m.selected.insert(e->clip);
            // Gain and fade marks show while the edit runs; the clip stays selected through the
            // 0.12 s tail.
            if (before)
                m.gain.insert(e->clip);
        } else if (const auto *e = edit.as<MagicEdit::FadeIn>()) {
            m.selected.insert(e->clip);
            if (before)
                m.fadeIn.insert(e->clip);
        } else if (const auto *e = edit.as<MagicEdit::FadeOut>()) {
            m.selected.insert(e->clip);
            if (before)
                m.fadeOut.insert(e->clip);
        }
    }
    return m;
}
