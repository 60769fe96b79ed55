/*
 * Runs one local Magic request from start to end. runLocally checks that Magic is free and waits
 * for any media still opening. It then gathers candidates and music, raises busy and the thinking
 * overlay, and starts the runRecipe coroutine. That coroutine awaits analysis, plans with planOn
 * (the improver when the timeline already holds pictures, otherwise AutoPlanner and
 * Choreographer), waits out other shows and the ghost animation, and plans again if the project
 * moved. It then starts a show or applies the plan at once. MagicShow's generation counter,
 * compared at every checkpoint, is how a stop is noticed.
 */
#include "magic/LocalRun.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/Choreographer.h"
#include "magic/MagicShow.h"
#include "magic/MagicSummary.h"
#include "magic/MagicThinking.h"
#include "magic/ShowGeometry.h"
#include "media/MediaStore.h"
#include "platform/LoopPause.h"
#include "platform/MainLoop.h"

#include <QColor>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <cstdio>
#include <memory>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace LocalRun {

namespace {

// Test seams filled by setAnalyser, setBeep and setLineSink. An empty function means the default
// behaviour is used.
struct Hooks {
    RunAnalysis::Analyser analyser;
    std::function<void()> beep;
    std::function<void(const QString &)> sink;
};

Hooks &hooks() {
    static Hooks h;
    return h;
}

// The analysis step as something to wait for; answers at once when every file did.
struct AnalysisWait {
    QList<MediaAsset> candidates;
    std::optional<MediaAsset> music;
    quint64 generation;
    RunAnalysis::Analyser analyser;
    // Held by both the awaiter and the analysis callback, so the callback's capture stays valid
    // however long it outlives await_suspend.
    struct Shared {
        std::optional<RunAnalysis::Output> out;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // The run never skips suspension up front: the analysis can only start in await_suspend, where
    // the handle is known.
    bool await_ready() const { return false; }
    // Starts the analysis, then decides whether to suspend. If the callback already fired inside
    // analyze, out is set and returning false continues without suspending. Otherwise the handle
    // is stored for the callback to resume.
    bool await_suspend(std::coroutine_handle<> h) {
        auto s = shared;
        RunAnalysis::analyze(candidates, music, generation, MagicState::shared(), analyser,
                             [s](RunAnalysis::Output out) {
                                 s->out = std::move(out);
                                 // Exchanging the handle out means it is resumed at most once.
                                 // When the callback fires inside analyze, no handle is stored
                                 // yet, so nothing is resumed there.
                                 if (auto w = std::exchange(s->waiting, {}))
                                     w.resume();
                             });
        if (s->out)
            return false;
        s->waiting = h;
        return true;
    }
    // Only reached once out is set, either synchronously or before the callback's resume.
    RunAnalysis::Output await_resume() { return std::move(*shared->out); }
};

bool runHasArgument(EditorModel &model, const QString &name) {
    return model.host().arguments().contains(name);
}

// False when there is no geometry or the window does not show this model's timeline. runLocally
// refuses in that case, and the show path falls back to applying at once.
bool showable(EditorModel &model) {
    const ShowGeometry *g = MagicShow::geometry();
    return g && g->showsTimeline(model);
}

// A tab closed under the run: nothing more to do, but Magic must not stay busy.
void letGo() {
    MagicState::shared().setBusy(false);
    MagicState::shared().setStatus(std::nullopt);
    if (MagicThinking *t = MagicThinking::current())
        t->leave();
}

// decision is only filled on the new-cut path. After planOn, summary already carries the notes.
struct Planned {
    std::optional<MagicPlan> plan;
    QString summary;
    QStringList notes;
    std::optional<EditDecision> decision;
};

// Notes start with the recipe's cannotDo, then take those of the chosen path, and are joined onto
// the summary at the end. origin is stamped with the project that was planned on, so the run can
// later tell whether the live project moved under it. makeLines only controls the MAGIC IMPROVE
// diagnostic line.
Planned planOn(const Project &project, const LocalRecipe &recipe, const Media &media,
               const RunAnalysis::Output &analysed, bool makeLines) {
    Planned out;
    if (!recipe.cannotDo.isEmpty())
        out.notes.append(recipe.cannotDo);
    const std::optional<MusicAnalysis> music =
        analysed.music ? std::optional(analysed.music->analysis) : std::nullopt;
    if (media.fromEdit) {
        LocalImprover::Analyses analyses;
        for (const AutoPlanner::Footage &f : analysed.clips)
            analyses.insert(f.asset.id, f.analysis);
        const auto outcome =
            LocalImprover::improve(project, analyses, music, recipe, media.addedMusic);
        // A plan with no tasks is dropped, so an outcome that changes nothing reaches the caller
        // as a sentence only.
        if (outcome && !outcome->plan.tasks.isEmpty())
            out.plan = outcome->plan;
        out.summary = improveSentence(outcome);
        // A message replaces the whole sentence in improveSentence, so the improver's notes are
        // only kept when there is no message.
        if (outcome && !outcome->message)
            out.notes.append(outcome->notes);
        if (makeLines)
            lineOut(u"MAGIC IMPROVE "_s +
                    (outcome ? MagicSummary::lineSafe(outcome->summary) : u"nothing to change"_s) +
                    u" ("_s + QString::number(outcome ? outcome->plan.tasks.size() : 0) +
                    u" edits) recipe: "_s + MagicSummary::lineSafe(recipe.summary()));
    } else {
        out.decision = AutoPlanner::plan(analysed.clips, analysed.music, recipe);
        if (out.decision) {
            out.plan = Choreographer::plan(project, *out.decision);
            const CutNotes notes = cutNotes(*out.decision, recipe, int(analysed.clips.size()));
            out.summary = MagicSummary::cutSummary(*out.decision, recipe, notes.total);
            out.notes.append(notes.notes);
            if (const auto missing = missingMusic(recipe, analysed.music.has_value()))
                out.notes.append(*missing);
            // A new cut that asks for a frame overrides the base size: vertical gives 1080×1920
            // and horizontal 1920×1080. Square is the only other case that reaches default here
            // and gives 1080×1080. The settings are then locked.
            if (out.plan && recipe.frame != LocalRecipe::Frame::unchanged) {
                Project &base = out.plan->base;
                switch (recipe.frame) {
                case LocalRecipe::Frame::vertical:
                    base.width = 1080, base.height = 1920;
                    break;
                case LocalRecipe::Frame::horizontal:
                    base.width = 1920, base.height = 1080;
                    break;
                default:
                    base.width = 1080, base.height = 1080;
                    break;
                }
                base.settingsLocked = true;
            }
        }
    }
    if (out.plan)
        out.plan->origin = project;
    out.summary = withNotes(out.summary, out.notes);
    return out;
}

// Builds the plan's result in a fresh default Project, normalizes it and compares it with the live
// project. The changed flag sent to the caller comes from this test.
bool changes(const MagicPlan &plan, const Project &live) {
    Project result;
    MagicShow::applyPlan(plan, result);
    result.normalize();
    return !(result == live);
}

// changed is measured before the commit, because afterwards the live project would already equal
// the result. Busy and status are cleared before the caller hears.
void applyNow(EditorModel &model, const MagicPlan &plan, const QString &summary,
              const Completion &then) {
    const bool changed = changes(plan, model.project());
    model.commitEdit([&plan](Project &p) { MagicShow::applyPlan(plan, p); });
    model.zoomToFit();
    MagicState::shared().setBusy(false);
    MagicState::shared().setStatus(std::nullopt);
    if (then)
        then(summary, changed);
}

// Takes the model as a QPointer and copies of everything else, because the coroutine outlives
// runLocally's frame. Every await is followed by holds().
QCoro::Task<> runRecipe(LocalRecipe recipe, QPointer<EditorModel> model, Completion then,
                        Media media, quint64 generation) {
    MainLoop *loop = &model->mainLoop();
    const bool logMake = runHasArgument(*model, u"--magic-local"_s);
    const bool logMagic = runHasArgument(*model, u"--magic"_s);
    // A stop moves MagicShow's generation, so any difference from the value taken when the run
    // began means it was stopped.
    const auto stopped = [&] { return MagicShow::generation() != generation; };
    // A checkpoint: false ends the run quietly.
    const auto holds = [&] {
        // On a stop nothing is reset here; only a vanished model needs letGo to release Magic.
        if (stopped())
            return false;
        if (!model) {
            letGo();
            return false;
        }
        return true;
    };

    // Start time, used for the ghosts' 2.4 s mark and for the elapsed time in the planLines log.
    const double t0 = loop->mediaTime();
    co_await LoopPause{loop, 0.7};
    if (!holds())
        co_return;
    QSet<QUuid> ids;
    for (const MediaAsset &a : std::as_const(media.candidates))
        ids.insert(a.id);
    if (MagicThinking *t = MagicThinking::current())
        t->analyze(ids);
    // The pool analyser is only built when no test analyser was set.
    const RunAnalysis::Analyser analyser =
        hooks().analyser ? hooks().analyser : RunAnalysis::poolAnalyser(*loop);
    // Named, not a temporary: GCC 12 mishandles awaiters with destructors made in place.
    AnalysisWait analysis{media.candidates, media.music, generation, analyser};
    const RunAnalysis::Output analysed = co_await analysis;
    if (!holds())
        co_return;
    MagicState::shared().setStatus(std::nullopt);

    // Plans on the project as it stands after analysis, not as it was when the run began.
    Planned planned = planOn(model->project(), recipe, media, analysed, logMagic);
    if (!media.fromEdit && planned.decision) {
        const CutNotes notes = cutNotes(*planned.decision, recipe, int(analysed.clips.size()));
        if (logMake)
            lineOut(planLine(*planned.decision, notes, int(analysed.clips.size()), recipe.every));
        // chopped(1) drops the last character of planLines' text before it is written as one line.
        if (logMagic)
            lineOut(MagicSummary::planLines(*planned.decision,
                                            analysed.music ? std::optional(analysed.music->analysis)
                                                           : std::nullopt,
                                            loop->mediaTime() - t0)
                        .chopped(1));
    }

    // Releases busy, status and the overlay. It is only called when no plan came out, so in
    // practice a caller gets the sentence (or a fallback when the summary is empty) and a run
    // without a caller beeps.
    const auto noShow = [&] {
        MagicState::shared().setBusy(false);
        MagicState::shared().setStatus(std::nullopt);
        if (MagicThinking *t = MagicThinking::current())
            t->leave();
        if (then && !planned.plan)
            then(planned.summary.isEmpty() ? u"Magic couldn't find anything to make a cut from."_s
                                           : planned.summary,
                 false);
        else
            beep();
    };
    if (!planned.plan) {
        noShow();
        co_return;
    }
    // A show another caller began meanwhile plays out first; nothing lands under it.
    while (MagicShow::isRunning()) {
        co_await LoopPause{loop, 0.1};
        if (!holds())
            co_return;
    }
    // With an overlay up, the ghosts wait until 2.4 s after the run began. For example, if 1.5 s
    // have passed, the pause lasts 0.9 s.
    if (MagicThinking *t = MagicThinking::current()) {
        const double until = t0 + 2.4 - loop->mediaTime();
        co_await LoopPause{loop, until};
        if (!holds())
            co_return;
        MagicShow::fitTimeline(*model, *planned.plan);
        // Looked up again after the pause, since the overlay may have left meanwhile. Without one,
        // the ghosts and their wait are skipped.
        if ((t = MagicThinking::current())) {
            t->ghosts(planned.plan->outcome());
            // The landing wait follows the overlay's ghost delay, held to 0.8–2.0 s by
            // landingWait.
            co_await LoopPause{loop, landingWait(t->ghostDelay())};
            if (!holds())
                co_return;
        }
        MagicState::shared().setStatus(std::nullopt);
        if (MagicThinking *now = MagicThinking::current())
            now->handOver();
        if (!holds())
            co_return;
    } else if (!holds()) {
        co_return;
    }
    // Checked again because a show may have begun during the ghost wait.
    while (MagicShow::isRunning()) {
        co_await LoopPause{loop, 0.1};
        if (!holds())
            co_return;
    }
    // Edits made while the run planned or its ghosts flew stay: plan again on them.
    if (planned.plan->origin && !(*planned.plan->origin == model->project())) {
        // The new plan reuses the same analysis and writes no MAGIC IMPROVE line. It replaces the
        // summary and notes, and a pass with no plan ends like any failed plan.
        planned = planOn(model->project(), recipe, media, analysed, false);
        if (!planned.plan) {
            noShow();
            co_return;
        }
    }
    const MagicPlan plan = *planned.plan;
    const QString summary = planned.summary;
    if (MagicShow::showsWork() && showable(*model)) {
        // changed is measured against the project as it is now but only reported when the show
        // finishes.
        const bool changed = changes(plan, model->project());
        std::function<void()> onFinish;
        if (then)
            onFinish = [then, summary, changed] { then(summary, changed); };
        MagicState::shared().setStatus(std::nullopt);
        // If start refuses, control falls through to applying the plan at once.
        if (MagicShow::start(*model, plan, std::nullopt, std::nullopt, std::move(onFinish)))
            co_return;
    }
    // No show (reduced motion, "magicShowWork" off, or the tab is no longer on screen): the
    // plan lands at once.
    applyNow(*model, plan, summary, then);
}

// Busy while it waits, so nothing else starts meanwhile; a stop or a closed tab ends the wait
// (the stop clears Magic's state itself).
void waitForOpening(const LocalRecipe &recipe, EditorModel *model, Completion then,
                    const QList<QUuid> &opening) {
    // Busy is raised so other runs refuse during the wait. It is lowered again just before calling
    // runLocally, which itself refuses while busy.
    MagicState::shared().setBusy(true);
    const quint64 generation = MagicShow::generation();
    // Shared between the destroyed handler and the opened callback: whichever turns it false first
    // acts, and the other does nothing.
    auto waiting = std::make_shared<bool>(true);
    QPointer<EditorModel> weak = model;
    // The store and its waiters go with the tab: nothing would answer.
    const auto closed = QObject::connect(model, &QObject::destroyed, [waiting] {
        if (std::exchange(*waiting, false))
            letGo();
    });
    model->media().whenOpened(opening, [weak, recipe, then, generation, waiting, closed] {
        QObject::disconnect(closed);
        // A flag already taken, a gone model or a moved generation drops the callback silently.
        if (!std::exchange(*waiting, false) || !weak || MagicShow::generation() != generation)
            return;
        MagicState::shared().setBusy(false);
        // runLocally scans the assets again, so media that opened are now counted and any still
        // opening start another wait.
        runLocally(recipe, weak, then);
        // The caller let its overlay stay for the wait; a run that did not start lets it go.
        if (!MagicState::shared().busy())
            if (MagicThinking *t = MagicThinking::current())
                t->leave();
    });
}

} // namespace

// Only a recipe asking to add music, with no song available, gets the note.
std::optional<QString> missingMusic(const LocalRecipe &recipe, bool hasMusic) {
    if (recipe.music != LocalRecipe::Music::add || hasMusic)
        return std::nullopt;
    return u"there's no music in your Media to add"_s;
}

// fromEdit is true when the timeline holds at least one video or image clip with an asset and the
// recipe does not ask for the whole library; candidates are then limited to those assets. Each
// candidate must be loaded and must be an image or a video of at least 1 s. It must also lie
// inside keepOnly when that is set and outside takeOut.
Media gather(const Project &project, const QSet<QUuid> &unloaded, const LocalRecipe &recipe) {
    Media m;
    QSet<QUuid> inEdit;
    for (const Clip &c : project.clips)
        if ((c.kind == ClipKind::video || c.kind == ClipKind::image) && c.assetID)
            inEdit.insert(*c.assetID);
    m.fromEdit = !inEdit.isEmpty() && !recipe.wholeLibrary;
    m.candidates.reserve(project.assets.size());
    for (const MediaAsset &a : project.assets) {
        if (unloaded.contains(a.id))
            continue;
        const bool usable =
            a.kind == MediaKind::image || (a.kind == MediaKind::video && a.duration >= 1.0);
        if (!usable || (m.fromEdit && !inEdit.contains(a.id)) ||
            (!recipe.keepOnly.isEmpty() && !recipe.keepOnly.contains(a.id)) ||
            recipe.takeOut.contains(a.id))
            continue;
        m.candidates.append(a);
    }
    QHash<QUuid, const MediaAsset *> byID;
    for (const MediaAsset &a : project.assets)
        byID.insert(a.id, &a);
    // Timeline music is the longest audio asset of at least 8 s placed as an audio clip without a
    // linkID. Unloaded songs are not skipped here; that check is made when the music is chosen
    // below.
    std::optional<MediaAsset> timelineMusic;
    for (const Clip &c : project.clips) {
        if (c.kind != ClipKind::audio || c.linkID || !c.assetID)
            continue;
        const MediaAsset *a = byID.value(*c.assetID);
        if (a && a->kind == MediaKind::audio && a->duration >= 8.0 &&
            (!timelineMusic || a->duration > timelineMusic->duration))
            timelineMusic = *a;
    }
    // The longest loaded audio asset of at least 8 s, on the timeline or not. On equal lengths the
    // first one wins, because the test is strictly greater.
    std::optional<MediaAsset> libraryMusic;
    for (const MediaAsset &a : project.assets)
        if (a.kind == MediaKind::audio && !unloaded.contains(a.id) && a.duration >= 8.0 &&
            (!libraryMusic || a.duration > libraryMusic->duration))
            libraryMusic = a;
    // addedMusic is only set when improving an edit that has no timeline music and the recipe asks
    // for music. It may still be none when the library has no song.
    if (m.fromEdit && recipe.music == LocalRecipe::Music::add && !timelineMusic)
        m.addedMusic = libraryMusic;
    // Music off always wins. When improving, added music comes first, then timeline music if it is
    // loaded. A new cut takes the library's longest song even when the recipe leaves music
    // unchanged.
    if (recipe.music == LocalRecipe::Music::off)
        m.music = std::nullopt;
    else if (m.fromEdit)
        m.music = m.addedMusic                                             ? m.addedMusic
                  : timelineMusic && !unloaded.contains(timelineMusic->id) ? timelineMusic
                                                                           : std::nullopt;
    else
        m.music = libraryMusic;
    return m;
}

// Names "a.mov" and "b.mov" with fromEdit false give "a.mov, b.mov aren't in your Media, so there
// was nothing to keep."
QString nothingToKeep(const QStringList &names, bool fromEdit) {
    return names.join(u", "_s) + (names.size() == 1 ? u" isn't"_s : u" aren't"_s) + u" in your "_s +
           (fromEdit ? u"edit"_s : u"Media"_s) + u", so there was nothing to keep."_s;
}

// total sums the shot durations and used counts distinct assets. Too little footage is noted only
// when the cut falls more than 1 s short. For example, 30 s asked and 28.6 s made gives "about 29
// seconds", while 29.5 s gives no note.
CutNotes cutNotes(const EditDecision &decision, const LocalRecipe &recipe, int analysed) {
    CutNotes out;
    QSet<QUuid> used;
    for (const EditDecision::Shot &s : decision.shots) {
        out.total += s.duration;
        used.insert(s.asset.id);
    }
    out.used = int(used.size());
    if (recipe.seconds && out.total < *recipe.seconds - 1.0) {
        const double whole = std::round(out.total);
        out.notes.append(u"your Media only had enough good footage for about "_s +
                         QString::number(qint64(whole)) + u" seconds"_s);
    }
    // With every set, analysed clips the shots never use are counted as too short. An overshoot of
    // more than 0.5 s is noted: 30 s asked and 34.4 s made gives "made it 34 seconds".
    if (recipe.every) {
        if (out.used < analysed)
            out.notes.append(QString::number(analysed - out.used) +
                             u" of your clips were too short to use"_s);
        if (recipe.seconds && *recipe.seconds + 0.5 < out.total) {
            char text[96];
            std::snprintf(text, sizeof text, "fitting every clip in made it %.0f seconds",
                          out.total);
            out.notes.append(QString::fromUtf8(text));
        }
    }
    return out;
}

// A focused outcome gives its summary alone with the first letter raised, so "trimmed pauses"
// becomes "Trimmed pauses.".
QString improveSentence(const std::optional<LocalImprover::Outcome> &outcome) {
    if (!outcome)
        return u"Your edit already looks good; nothing to change."_s;
    if (outcome->message)
        return *outcome->message;
    if (outcome->focused) {
        QString s = outcome->summary;
        if (!s.isEmpty())
            s[0] = s[0].toUpper();
        return s + u"."_s;
    }
    return u"Improved your edit: "_s + outcome->summary + u"."_s;
}

QString withNotes(const QString &summary, const QStringList &notes) {
    if (notes.isEmpty())
        return summary;
    return summary + u" It couldn't do everything you asked: "_s + notes.join(u"; "_s) + u"."_s;
}

double landingWait(double ghostDelay) {
    const double d = ghostDelay + 0.35;
    if (!(d >= 0.8))
        return 0.8;
    return std::min(d, 2.0);
}

QString planLine(const EditDecision &decision, const CutNotes &notes, int analysed, bool every) {
    char total[64];
    std::snprintf(total, sizeof total, "%.1f", notes.total);
    return u"MAGIC PLAN "_s + QString::number(decision.shots.size()) + u" shots from "_s +
           QString::number(notes.used) + u" of "_s + QString::number(analysed) + u" clips, "_s +
           QString::fromUtf8(total) + u"s, every="_s + (every ? u"true"_s : u"false"_s);
}

// Builds ten fixed events and asks MagicLock for each verdict with the third argument true.
// Without a Magic button the default rect puts the Magic click at (0,0) and the Export click at
// (40,0).
QString lockTestLine(QSizeF size, std::optional<QRectF> magicButton) {
    const double w = size.width(), h = size.height();
    const QRectF m = magicButton.value_or(QRectF());
    MagicLock::Geometry geometry{size, magicButton};
    using Kind = MagicLock::Event::Kind;
    const auto click = [](QPointF at) {
        MagicLock::Event e;
        e.kind = Kind::leftPress;
        e.point = at;
        return e;
    };
    const auto key = [](int k, bool ctrl = false) {
        MagicLock::Event e;
        e.kind = Kind::key;
        e.key = k;
        e.ctrl = ctrl;
        return e;
    };
    // Points measured from the window's bottom edge in the scripted check are turned over.
    const QList<std::pair<const char *, MagicLock::Event>> events{
        {"click timeline", click({w / 2, h - 120})},
        {"click viewer", click({w / 2, h / 2})},
        {"click Magic button", click(m.center())},
        {"click Export", click({m.right() + 40, m.center().y()})},
        {"click title strip", click({300, 15})},
        {"space", key(Qt::Key_Space)},
        {"delete", key(Qt::Key_Backspace)},
        {"cmd-z", key(Qt::Key_Z, true)},
        {"cmd-q", key(Qt::Key_Q, true)},
        {"esc", key(Qt::Key_Escape)},
    };
    QStringList entries;
    for (const auto &[label, event] : events)
        entries.append(
            QString::fromUtf8(label) + u": "_s +
            QString::fromUtf8(MagicLock::verdictName(MagicLock::verdict(event, geometry, true))));
    return u"MAGIC LOCK "_s + entries.join(u", "_s);
}

QString stopTestLine(bool midEdit, qsizetype before, qsizetype after, bool showRunning, bool busy) {
    return u"MAGIC STOP TEST "_s + (midEdit ? u"mid-edit"_s : u"while working it out"_s) +
           u": clips "_s + QString::number(before) + u" before, "_s + QString::number(after) +
           u" after, show "_s + (showRunning ? u"still running"_s : u"gone"_s) + u", busy "_s +
           (busy ? u"true"_s : u"false"_s);
}

void runLocally(const LocalRecipe &recipe, EditorModel *model, Completion then) {
    if (!model || MagicShow::isRunning() || MagicState::shared().busy() || !showable(*model))
        return;
    // Media still opening read as not loaded, so a song imported a moment ago would be left out
    // without a word: the run waits for them first.
    QList<QUuid> opening;
    // Every asset still in the store's opening set is gathered, so the run waits for all of them
    // together.
    for (const MediaAsset &a : model->project().assets)
        if (model->media().opening.contains(a.id))
            opening.append(a.id);
    if (!opening.isEmpty()) {
        waitForOpening(recipe, model, std::move(then), opening);
        return;
    }
    const Project &project = model->project();
    QSet<QUuid> unloaded;
    for (const MediaAsset &a : project.assets)
        if (model->media().isUnloaded(a))
            unloaded.insert(a.id);
    const Media media = gather(project, unloaded, recipe);
    // A request that named or narrowed media gets the nothing-to-keep sentence; otherwise the run
    // just beeps. Busy was never raised on this path.
    if (media.candidates.isEmpty()) {
        if (then && (!recipe.keepOnly.isEmpty() || !recipe.takeOut.isEmpty() || recipe.onlyAsked))
            then(nothingToKeep(recipe.mediaNames, media.fromEdit), false);
        else
            beep();
        return;
    }
    MagicState::shared().setBusy(true);
    MagicState::shared().setStatus(std::nullopt);
    MagicThinking *thinking = MagicThinking::current();
    // An overlay the caller already put up is reused. Otherwise a Local one is begun, which can
    // still fail and leave the run without one.
    if (!thinking)
        thinking = MagicThinking::begin(model, u"Local"_s, QColor::fromRgbF(0.95, 0.95, 0.95, 1));
    if (thinking)
        thinking->look();
    // Taken after busy is raised; the coroutine and the stop test compare against it.
    const quint64 generation = MagicShow::generation();

    const QStringList args = model->host().arguments();
    MainLoop &loop = model->mainLoop();
    QPointer<EditorModel> weak = model;
    // The lock test line is written 1.2 s later, using the geometry found at that moment.
    if (args.contains(u"--magic-lock-test"_s))
        loop.after(1.2, [] {
            const ShowGeometry *g = MagicShow::geometry();
            lineOut(lockTestLine(g ? g->windowSize() : QSizeF(),
                                 g ? g->anchor(u"magicButton"_s) : std::nullopt));
        });
    // --magic-stop N calls stopAll after N seconds, and only a finite, non-negative N counts. One
    // second later it reports the clip count taken now, the count then, and Magic's state.
    if (const qsizetype i = args.indexOf(u"--magic-stop"_s); i >= 0 && i + 1 < args.size()) {
        bool ok = false;
        const double seconds = args[i + 1].toDouble(&ok);
        if (ok && std::isfinite(seconds) && seconds >= 0) {
            const qsizetype before = project.clips.size();
            loop.after(seconds, [weak, before, &loop] {
                const bool midEdit = MagicShow::isRunning();
                MagicShow::stopAll();
                loop.after(1.0, [weak, before, midEdit] {
                    lineOut(stopTestLine(midEdit, before, weak ? weak->project().clips.size() : 0,
                                         MagicShow::isRunning(), MagicState::shared().busy()));
                });
            });
        }
    }
    // QCoro tasks start at once, so the coroutine runs to its first pause before runLocally
    // returns.
    runRecipe(recipe, weak, std::move(then), media, generation);
}

void setAnalyser(RunAnalysis::Analyser analyser) { hooks().analyser = std::move(analyser); }
void setBeep(std::function<void()> beep) { hooks().beep = std::move(beep); }
void setLineSink(std::function<void(const QString &)> sink) { hooks().sink = std::move(sink); }

// Without a sink, the line and a newline go to standard error, flushed at once.
void lineOut(const QString &line) {
    if (hooks().sink) {
        hooks().sink(line);
        return;
    }
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Only an installed hook sounds; with none set, this does nothing.
void beep() {
    if (hooks().beep)
        hooks().beep();
}

} // namespace LocalRun
