/*
 * Carries out a typed Magic request without a remote service. start resolves the request's
 * mentions, marks Magic busy, opens the thinking overlay if none is up, and launches the run
 * coroutine. run picks a route. A direct command (speech, zoom, combined, captions, add, title,
 * ramp) becomes a plan that showOutcome plays, sometimes after waiting for transcripts. Any other
 * request is read into a recipe that is either shown as a pointed plan, run through LocalRun, or
 * answered with a "nothing done" note. A stop raises MagicShow's generation, so every await
 * rechecks it, and each plan carries a Replan closure that rebuilds it when the live project has
 * moved on.
 */
#include "magic/LocalMagic.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/LocalAdd.h"
#include "magic/LocalBrain.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalCombined.h"
#include "magic/LocalPointed.h"
#include "magic/LocalRamp.h"
#include "magic/LocalRun.h"
#include "magic/LocalSpeech.h"
#include "magic/LocalTitle.h"
#include "magic/LocalZoom.h"
#include "magic/MagicOutcome.h"
#include "magic/MagicShow.h"
#include "magic/MagicSummary.h"
#include "magic/MagicThinking.h"
#include "media/MediaStore.h"
#include "media/SceneTagStore.h"
#include "media/Transcripts.h"
#include "platform/LoopPause.h"
#include "platform/MainLoop.h"
#include "platform/TextTrim.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <memory>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace LocalMagic {

namespace {

// Function-local static, so the hook exists on first use; setTranscriptWaiter replaces it, and
// while it is empty TranscriptsWait asks Transcripts::shared() instead.
TranscriptWaiter &waiterHook() {
    static TranscriptWaiter hook;
    return hook;
}

bool hasArgument(EditorModel &model, const QString &name) {
    return model.host().arguments().contains(name);
}

// Logs only when the host was launched with --magic-local; otherwise the line is dropped.
void localLine(EditorModel &model, const QString &line) {
    if (hasArgument(model, u"--magic-local"_s))
        LocalRun::lineOut(line);
}

// A plan with 3 tasks gives " (3 edits)"; a missing plan gives " (0 edits)".
QString editCount(const LocalPointed::Outcome &o) {
    return u" ("_s + QString::number(o.plan ? o.plan->tasks.size() : 0) + u" edits)"_s;
}

// Clears both the busy flag and the status text; each path that ends a request goes through here
// or leaves busy to a running show.
void rest() {
    MagicState::shared().setBusy(false);
    MagicState::shared().setStatus(std::nullopt);
}

// Does nothing when no thinking overlay is up.
void overlayLeaves() {
    if (MagicThinking *t = MagicThinking::current())
        t->leave();
}

// Every file's transcript asked for at once; resumes when all answered, when `limit` passed,
// or as soon as a stop raises the generation.
struct TranscriptsWait {
    QList<QUrl> files;
    quint64 generation;
    MainLoop *loop;
    // Heap state shared by the awaiter and every callback, so answers or a timer that fire after
    // the awaiter is gone still touch valid memory; `left` counts files not yet answered.
    struct Shared {
        qsizetype left = 0;
        std::coroutine_handle<> waiting;
        QMetaObject::Connection watch;
        TimerHandle timer = 0;
        MainLoop *loop = nullptr;
        // Resumes at most once: the exchange empties `waiting`, so a second trigger (say the timer
        // after the last answer) finds nothing to resume. Disconnecting the watch and cancelling
        // the timer keep the other triggers from firing later.
        void wake() {
            QObject::disconnect(watch);
            if (loop)
                loop->cancel(timer);
            if (auto w = std::exchange(waiting, {}))
                w.resume();
        }
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // Never suspends when there are no files to wait for or the request was already stopped.
    bool await_ready() const { return files.isEmpty() || MagicShow::generation() != generation; }
    void await_suspend(std::coroutine_handle<> h) {
        auto s = shared;
        s->waiting = h;
        s->loop = loop;
        // Set before any request goes out so that an answer arriving straight away counts down
        // from the full number.
        s->left = files.size();
        const quint64 run = generation;
        // Any change to the shared Magic state is checked against the generation captured here; a
        // stop that raised it wakes the wait early.
        s->watch = QObject::connect(&MagicState::shared(), &MagicState::changed, [s, run] {
            if (MagicShow::generation() != run)
                s->wake();
        });
        // Zeroes `timer` before waking so wake does not cancel a timer that has already fired.
        s->timer = loop->after(transcriptLimit, [s] {
            s->timer = 0;
            s->wake();
        });
        const TranscriptWaiter &waiter = waiterHook();
        for (const QUrl &file : std::as_const(files)) {
            // The answer that brings `left` to zero wakes the coroutine; answers that come after a
            // wake still count down but resume nothing.
            auto answered = [s] {
                if (--s->left == 0)
                    s->wake();
            };
            if (waiter)
                waiter(file, transcriptLimit, answered);
            else
                Transcripts::shared().ready(
                    file, transcriptLimit,
                    [answered](const std::optional<Transcript> &) { answered(); });
        }
    }
    void await_resume() const {}
};

// Snapshot made by start and moved into run; the model is held weakly so the coroutine can tell
// when the editor has gone, and `generation` is the value a stop must not have changed.
struct Inputs {
    QString words;
    QString text;
    QString request; // commandWords of text
    QPointer<EditorModel> model;
    MagicPointers pointers;
    quint64 generation = 0;
    QList<MediaAsset> media;
    QSet<QUuid> asked;
    bool mentionsFolder = false;
};

// With --magic it also logs the note; the note itself is always posted to MagicOutcome.
void note(EditorModel *model, const QString &sentence, bool changed, const QStringList &parts) {
    if (model && hasArgument(*model, u"--magic"_s))
        LocalRun::lineOut(u"MAGIC NOTE "_s + (changed ? u"changed"_s : u"unchanged"_s) + u": "_s +
                          MagicSummary::lineSafe(sentence));
    MagicOutcome::shared().setLocalNote(sentence, changed, MagicOutcome::detail(parts), model);
}

// Detail measured from `started` to the model's current media time, or to 0 when the model is
// gone.
QStringList partsSince(EditorModel *model, std::optional<double> started) {
    return MagicOutcome::localDetail(started, model ? model->mainLoop().mediaTime() : 0);
}

void logTitles(EditorModel &model) {
    if (!hasArgument(model, u"--magic-local"_s))
        return;
    for (const QString &line : titleLines(model.project()))
        LocalRun::lineOut(line);
}

// Builds the plan's result into a fresh Project, normalizes it and compares it with the live
// project; true means the plan would change something.
bool planChanges(const MagicPlan &plan, const Project &live) {
    Project result;
    MagicShow::applyPlan(plan, result);
    result.normalize();
    return !(result == live);
}

// `shown` logs the project's titles once the show ends; `pointed` does not.
enum class Finish { shown, pointed };

// Plays an outcome: ghosts land first when an overlay is up; a plan whose base moved on is made
// again on the live project; a running show is waited for; Magic stays busy until the show has
// begun (or the plan landed), so nothing else lands under it.
QCoro::Task<> showOutcome(LocalPointed::Outcome outcome, QPointer<EditorModel> model,
                          quint64 generation, Replan replan, Finish finish) {
    if (!model)
        co_return;
    MainLoop *loop = &model->mainLoop();
    // False after a stop (the generation moved on). False also when the editor is gone, in which
    // case Magic is released and the overlay closed, since nothing else will.
    const auto holds = [&] {
        if (MagicShow::generation() != generation)
            return false;
        if (!model) {
            rest();
            overlayLeaves();
            return false;
        }
        return true;
    };
    // Ends the request with the plan's own sentence as an unchanged note.
    const auto nothing = [&](const QString &said) {
        rest();
        overlayLeaves();
        MagicOutcome::shared().setLocalNote(said, false,
                                            MagicOutcome::detail({u"On this computer"_s}), model);
    };
    if (!outcome.plan || outcome.plan->tasks.isEmpty()) {
        nothing(outcome.said);
        co_return;
    }
    // With no origin recorded, the plan's base stands in as the project it was made from, so the
    // staleness check below has something to compare.
    if (!outcome.plan->origin)
        outcome.plan->origin = outcome.plan->base;
    const double started = loop->mediaTime();
    // With an overlay up, the plan's ghosts are drawn first and the landing delay is waited out
    // before the overlay hands over to the show.
    if (MagicThinking *t = MagicThinking::current()) {
        MagicShow::fitTimeline(*model, *outcome.plan);
        t->ghosts(outcome.plan->outcome());
        LoopPause landing{loop, LocalRun::landingWait(t->ghostDelay())};
        co_await landing;
        if (!holds())
            co_return;
        if (MagicThinking *now = MagicThinking::current())
            now->handOver();
    }
    // Polls every 0.1 s until no other show is running, rechecking for a stop or a closed editor
    // after each pause.
    while (MagicShow::isRunning()) {
        LoopPause tick{loop, 0.1};
        co_await tick;
        if (!holds())
            co_return;
    }
    // The project changed while waiting, so the plan is rebuilt against the live project and that
    // project becomes its origin. A replan with no tasks ends the request as "nothing done".
    if (!(*outcome.plan->origin == model->project()) && replan) {
        const Project live = model->project();
        outcome = replan(live);
        if (!outcome.plan || outcome.plan->tasks.isEmpty()) {
            nothing(outcome.said);
            co_return;
        }
        outcome.plan->origin = live;
    }
    // Worked out before playing, while the model still holds the project the plan will change.
    const bool changed = planChanges(*outcome.plan, model->project());
    const QString said = outcome.said;
    // Runs once the show ends; it captures the weak model, so it does nothing if the editor closed
    // meanwhile.
    auto then = [model, said, changed, started, finish] {
        if (!model)
            return;
        localLine(*model, u"MAGIC LOCAL said: "_s + MagicSummary::lineSafe(said));
        if (finish == Finish::shown)
            logTitles(*model);
        note(model, said, changed, partsSince(model, started));
    };
    // When play accepts the plan but no show is running afterwards, Magic is released here;
    // otherwise it stays busy while the show plays.
    if (MagicShow::play(*outcome.plan, model, then)) {
        if (!MagicShow::isRunning())
            rest();
        co_return;
    }
    // No window shows the tab: the change lands at once, never lost.
    const MagicPlan plan = *outcome.plan;
    // The plan is copied first so the edit applies a value that later changes to `outcome` cannot
    // touch.
    model->commitEdit([&plan](Project &p) { MagicShow::applyPlan(plan, p); });
    rest();
    overlayLeaves();
    note(model, said, changed, {u"On this computer"_s});
}

// Assets with no audio file URL are skipped, so the list can be shorter than the set.
QList<QUrl> audioFiles(EditorModel &model, const QSet<QUuid> &assets) {
    QList<QUrl> files;
    for (const QUuid &id : assets)
        if (auto file = model.media().audioFileURL(id))
            files.append(*file);
    return files;
}

// Captures a copy of the current project: IDs not among its assets find no transcript, even if
// added later.
LocalSpeech::TranscriptFor speechLookup(EditorModel &model) {
    const CaptionLayout::TranscriptLookup lookup = CaptionLayout::storeLookup(model.media());
    const Project project = model.project();
    return [lookup, project](const QUuid &id) -> std::optional<Transcript> {
        for (const MediaAsset &a : project.assets)
            if (a.id == id)
                return lookup(a);
        return std::nullopt;
    };
}

// For example, parts add and title give "[add, title]".
QString partsText(const QList<LocalCombined::Part> &parts) {
    QStringList names;
    for (LocalCombined::Part p : parts)
        names.append(p == LocalCombined::Part::add     ? u"add"_s
                     : p == LocalCombined::Part::title ? u"title"_s
                                                       : u"captions"_s);
    return u"["_s + names.join(u", "_s) + u"]"_s;
}

// Prints up to 17 significant digits and adds ".0" to whole numbers, so -6 gives "-6.0". Text with
// an exponent or an "n" (nan, inf) is left as printed.
QString gainText(double db) {
    QString s = QString::number(db, 'g', 17);
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n'))
        s += u".0"_s;
    return s;
}

// Fixed one-decimal text; 3.0 prints "3.0".
QString oneDecimal(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return QString::fromUtf8(text);
}

void level(LocalRecipe &recipe, EditorModel &model) {
    const Project &project = model.project();
    QList<Clip> clips;
    for (const Clip &c : project.clips) {
        if (c.kind != ClipKind::audio || project.isTrackLocked(c.trackID))
            continue;
        if (const auto track = project.track(c.trackID); track && track->muted)
            continue;
        clips.append(c);
    }
    recipe.levelAudio = true;
    const QHash<QUuid, double> gains = model.levelGains(clips, true);
    recipe.levelGains.clear();
    for (auto it = gains.cbegin(); it != gains.cend(); ++it)
        recipe.levelGains.insert(it.key(), it.value());
    QHash<QUuid, QString> names;
    for (const MediaAsset &a : project.assets)
        names.insert(a.id, a.name);
    QStringList silent;
    QStringList entries;
    for (const Clip &c : std::as_const(clips)) {
        const QString name = c.assetID ? names.value(*c.assetID) : QString();
        const bool known = c.assetID && names.contains(*c.assetID);
        if (known && !gains.contains(c.id) && !silent.contains(name))
            silent.append(name);
        entries.append((known ? MagicSummary::lineSafe(name) : u"?"_s) + u"@"_s +
                       oneDecimal(c.start) + u" level none peak none gain "_s + gainText(c.gainDB) +
                       u" -> "_s + (gains.contains(c.id) ? oneDecimal(gains.value(c.id)) : u"-"_s));
    }
    std::sort(silent.begin(), silent.end());
    recipe.levelSilent = silent;
    localLine(model, u"MAGIC LEVELS "_s + entries.join(u"; "_s));
}

// When the recipe changed the project and captions were asked for, the captioning sentence is
// appended after a space, or stands alone if the recipe said nothing. The model is rechecked after
// that await.
QCoro::Task<> finishRecipe(QString sentence, bool changed, bool captionsWanted,
                           QPointer<EditorModel> model, double started) {
    if (!model)
        co_return;
    if (changed && captionsWanted) {
        MagicState::shared().setStatus(u"Listening"_s);
        QCoro::Task<QString> captioning = LocalCaptions::captionSpeech(*model);
        const QString more = co_await captioning;
        if (!model)
            co_return;
        sentence = sentence.isEmpty() ? more : sentence + u" "_s + more;
        MagicState::shared().setStatus(std::nullopt);
    }
    localLine(*model, u"MAGIC LOCAL said: "_s + MagicSummary::lineSafe(sentence));
    logTitles(*model);
    localLine(*model, u"MAGIC LOCAL captions "_s + QString::number(model->captionBlocks().size()));
    note(model, sentence, changed, partsSince(model, started));
}

// Logs a direct command's outcome under its tag, then shows it.
QCoro::Task<> plannedShow(QString tag, LocalPointed::Outcome o, QPointer<EditorModel> model,
                          quint64 generation, Replan replan) {
    if (!model)
        co_return;
    localLine(*model, tag + MagicSummary::lineSafe(o.said) + editCount(o));
    QCoro::Task<> shown =
        showOutcome(std::move(o), model, generation, std::move(replan), Finish::shown);
    co_await shown;
}

QCoro::Task<> run(Inputs in) {
    QPointer<EditorModel> model = in.model;
    // Taken while the model is still valid, since start only launches run with a live model.
    MainLoop *loop = &model->mainLoop();
    const auto holds = [&] {
        if (MagicShow::generation() != in.generation)
            return false;
        if (!model) {
            rest();
            overlayLeaves();
            return false;
        }
        return true;
    };
    const QString &words = in.words;
    const QString &text = in.text;
    const QString &request = in.request;
    const MagicPointers &pointers = in.pointers;
    // Reads the live project on each call, so plans made after an await see edits made meanwhile.
    const auto project = [&] { return model->project(); };
    // Every awaited task is made in a statement of its own: GCC 12 destroys a lambda or braced
    // temporary of a co_await full-expression twice (a double free of its captures).
    const auto planned = [&](const QString &tag, LocalPointed::Outcome o, Replan replan) {
        return plannedShow(tag, std::move(o), model, in.generation, std::move(replan));
    };

    // Routing reads the project as it is now; the first route that matches wins and returns.
    const Route taken = route(text, project());
    if (taken == Route::speech) {
        MagicState::shared().setStatus(u"Listening"_s);
        const Project p = project();
        // Narrows speech editing to clips the request names, plus the selection when it says
        // "selected" or mentions it. An empty set becomes nullopt, meaning every clip.
        QList<MagicMention::ClipLabel> labels = MagicMention::clipLabels(p);
        const auto found = MagicMention::find(text, LocalCommand::assetList(p), labels, {}, {});
        IDSet only;
        bool selected = text.toLower().contains(u"selected"_s);
        for (const MagicMention::Found &f : found) {
            if (f.mention.kind == MagicMention::Kind::clip)
                only.insert(f.mention.id);
            if (f.mention.kind == MagicMention::Kind::selected)
                selected = true;
        }
        if (selected)
            for (const QUuid &id : pointers.selected)
                only.insert(id);
        // Transcripts are fetched for the assets behind video clips, and speechLookup reads them
        // once the wait ends.
        QSet<QUuid> assets;
        for (const Clip &c : p.clips)
            if (c.kind == ClipKind::video && c.assetID)
                assets.insert(*c.assetID);
        TranscriptsWait listening{audioFiles(*model, assets), in.generation, loop};
        co_await listening;
        if (!holds())
            co_return;
        MagicState::shared().setStatus(std::nullopt);
        const std::optional<IDSet> chosen = only.isEmpty() ? std::nullopt : std::optional(only);
        const LocalSpeech::TranscriptFor lookup = speechLookup(*model);
        Replan again = [chosen, lookup](const Project &live) {
            return LocalSpeech::plan(live, chosen, lookup);
        };
        QCoro::Task<> shown =
            planned(u"MAGIC LOCAL speech: "_s, LocalSpeech::plan(project(), chosen, lookup), again);
        co_await shown;
        co_return;
    }
    if (taken == Route::zoom) {
        MagicState::shared().setStatus(std::nullopt);
        Replan again = [text, pointers](const Project &live) {
            return LocalZoom::plan(text, pointers, live);
        };
        QCoro::Task<> shown =
            planned(u"MAGIC LOCAL zoom: "_s, LocalZoom::plan(text, pointers, project()), again);
        co_await shown;
        co_return;
    }
    // The combined planner itself may need to listen, so it gets a callback that sets the
    // "Listening" status only when it does.
    if (taken == Route::combined) {
        const auto parts = LocalCombined::split(request, project());
        const std::function<void()> listening = [] {
            MagicState::shared().setStatus(u"Listening"_s);
        };
        QCoro::Task<LocalPointed::Outcome> planning =
            LocalCombined::plan(parts, request, text, pointers, *model, listening);
        const LocalPointed::Outcome o = co_await planning;
        if (!holds())
            co_return;
        MagicState::shared().setStatus(std::nullopt);
        localLine(*model, u"MAGIC LOCAL combined "_s + partsText(parts) + u": "_s +
                              MagicSummary::lineSafe(o.said) + editCount(o));
        const auto lookup = LocalCombined::transcript(*model);
        Replan again = [parts, request, text, pointers, lookup](const Project &live) {
            return LocalCombined::planParts(parts, request, text, pointers, live, lookup);
        };
        QCoro::Task<> shown = showOutcome(o, model, in.generation, again, Finish::shown);
        co_await shown;
        co_return;
    }
    if (taken == Route::captions) {
        // Removing captions needs no transcripts, so only adding them waits for the targeted
        // clips' audio to be transcribed.
        if (!LocalCaptions::asksToRemove(request)) {
            MagicState::shared().setStatus(u"Listening"_s);
            const Project p = project();
            const IDSet targets = LocalCaptions::targets(pointers, p);
            QSet<QUuid> assets;
            for (const Clip &c : p.clips)
                if (targets.contains(c.id) && c.assetID)
                    assets.insert(*c.assetID);
            TranscriptsWait listening{audioFiles(*model, assets), in.generation, loop};
            co_await listening;
            if (!holds())
                co_return;
        }
        MagicState::shared().setStatus(std::nullopt);
        const auto lookup = LocalCombined::transcript(*model);
        Replan again = [request, pointers, lookup](const Project &live) {
            return LocalCaptions::plan(request, pointers, live, lookup);
        };
        QCoro::Task<> shown =
            planned(u"MAGIC LOCAL captions: "_s,
                    LocalCaptions::plan(request, pointers, project(), lookup), again);
        co_await shown;
        co_return;
    }
    if (taken == Route::add) {
        MagicState::shared().setStatus(std::nullopt);
        Replan again = [request, text, pointers](const Project &live) {
            return LocalAdd::plan(request, text, pointers, live);
        };
        QCoro::Task<> shown = planned(u"MAGIC LOCAL add: "_s,
                                      LocalAdd::plan(request, text, pointers, project()), again);
        co_await shown;
        co_return;
    }
    if (taken == Route::title) {
        MagicState::shared().setStatus(std::nullopt);
        // The playhead is captured by value so a replan places the title where the request was
        // made.
        const double playhead = pointers.playhead;
        Replan again = [words, playhead](const Project &live) {
            return LocalTitle::plan(words, live, playhead);
        };
        QCoro::Task<> shown =
            planned(u"MAGIC LOCAL title: "_s, LocalTitle::plan(words, project(), playhead), again);
        co_await shown;
        co_return;
    }
    if (taken == Route::ramp) {
        MagicState::shared().setStatus(std::nullopt);
        Replan again = [text, pointers](const Project &live) {
            return LocalRamp::plan(text, pointers, live);
        };
        QCoro::Task<> shown =
            planned(u"MAGIC LOCAL ramp: "_s, LocalRamp::plan(text, pointers, project()), again);
        co_await shown;
        co_return;
    }

    // Reading the request.
    bool hasPictures = false;
    // Tells the reader whether the timeline has any video or image clip.
    for (const Clip &c : model->project().clips)
        hasPictures = hasPictures || c.kind == ClipKind::video || c.kind == ClipKind::image;
    const LocalBrain::TagsFor tags = [](const MediaAsset &a) {
        return SceneTagStore::shared().tagsFor(a.playbackURL());
    };
    const LocalBrain::Reading reading =
        LocalBrain::read(words, in.media, in.asked, tags, hasPictures, in.mentionsFolder);
    if (!holds())
        co_return;
    // An unreadable request ends with an alert that carries the reader's failure message when it
    // has one.
    if (!reading.recipe) {
        rest();
        overlayLeaves();
        model->host().openAlert({u"Local couldn't read that"_s,
                                 reading.failure ? reading.failure->message : QString(),
                                 {u"OK"_s}},
                                [](int) {});
        co_return;
    }
    LocalRecipe recipe = *reading.recipe;
    // The recipe's request fields are re-derived from the words, overriding what the reader set.
    correct(recipe, words);
    // Once levelling is in the recipe, complaints about volume and level are pruned from what it
    // can't do; sound effects and speed below are handled the same way.
    if (LocalBrain::asksLevelling(words)) {
        level(recipe, *model);
        recipe.cannotDo = prune(recipe.cannotDo, {u"level"_s, u"volume"_s, u"loud"_s, u"equaliz"_s,
                                                  u"equalis"_s, u"normaliz"_s, u"normalis"_s,
                                                  u"balance"_s, u"db"_s, u"gain"_s, u"audio"_s});
    }
    if (recipe.soundEffects)
        recipe.cannotDo = prune(recipe.cannotDo, {u"sound"_s, u"sfx"_s, u"effect"_s, u"whoosh"_s});
    if (recipe.speed)
        recipe.cannotDo = prune(recipe.cannotDo, {u"speed"_s, u"fast"_s, u"slow"_s, u"%"_s});
    const bool improve = LocalBrain::wantsImprovement(words);
    // Without a request to improve, the run is limited to exactly what was asked.
    recipe.onlyAsked = !improve;
    if (hasArgument(*model, u"--magic"_s) || hasArgument(*model, u"--magic-local"_s)) {
        const QString summary = recipe.summary();
        LocalRun::lineOut(u"MAGIC LOCAL \""_s + MagicSummary::lineSafe(words) + u"\" -> "_s +
                          (summary.isEmpty() ? u"no settings"_s : summary) +
                          (recipe.cannotDo.isEmpty()
                               ? QString()
                               : u" | can't: "_s + MagicSummary::lineSafe(recipe.cannotDo)));
    }
    // A plan aimed at pointed-at clips or times takes precedence over running the whole recipe.
    // Its replan turns a failed rebuild into an empty outcome, which showOutcome treats as
    // "nothing done".
    if (auto pointed = LocalPointed::plan(text, recipe, pointers, project())) {
        localLine(*model, u"MAGIC LOCAL pointed: "_s + MagicSummary::lineSafe(pointed->said) +
                              editCount(*pointed));
        Replan again = [text, recipe, pointers](const Project &live) {
            return LocalPointed::plan(text, recipe, pointers, live)
                .value_or(LocalPointed::Outcome{});
        };
        QCoro::Task<> shown = showOutcome(*pointed, model, in.generation, again, Finish::pointed);
        co_await shown;
        co_return;
    }
    // The recipe runs if it asks for anything, or if only improvement was requested.
    if (!recipe.asksNothing() || improve) {
        const double started = loop->mediaTime();
        const bool captionsWanted = LocalCaptions::wantsCaptions(request);
        // The run refuses while busy; it marks Magic busy again at once.
        rest();
        QPointer<EditorModel> weak = model;
        LocalRun::runLocally(recipe, model,
                             [weak, captionsWanted, started](const QString &s, bool changed) {
                                 finishRecipe(s, changed, captionsWanted, weak, started);
                             });
        // If the run left Magic idle, nothing more will land for this request, so the overlay is
        // closed here.
        if (!MagicState::shared().busy())
            overlayLeaves();
        co_return;
    }
    // Nothing to do: Magic is released and the note explains what Local cannot do.
    rest();
    overlayLeaves();
    const QString what = recipe.cannotDo.isEmpty() ? u"that"_s : recipe.cannotDo;
    MagicOutcome::shared().setLocalNote(nothingDoneSentence(words, recipe.cannotDo), false,
                                        u"On this computer"_s, model);
    localLine(*model, u"MAGIC LOCAL said: (nothing done) "_s + MagicSummary::lineSafe(what));
}

} // namespace

void setTranscriptWaiter(TranscriptWaiter waiter) { waiterHook() = std::move(waiter); }

// Splits on commas, trims spaces and tabs, and drops empty pieces and pieces whose lowercase text
// contains any given word. Only lowercase words can match: "speed up, Add Titles, blur" pruned
// with {"title"} gives "speed up, blur".
QString prune(const QString &cannotDo, const QStringList &words) {
    QStringList kept;
    for (QString piece : cannotDo.split(u',')) {
        piece = trimmedSpacesAndTabs(piece);
        if (piece.isEmpty())
            continue;
        const QString lower = piece.toLower();
        if (std::none_of(words.cbegin(), words.cend(),
                         [&lower](const QString &w) { return lower.contains(w); }))
            kept.append(piece);
    }
    return kept.join(u", "_s);
}

// Each field comes straight from the words; a title request also clears title and text complaints,
// and a captions request clears caption and subtitle complaints.
void correct(LocalRecipe &recipe, const QString &words) {
    recipe.speed = LocalBrain::requestedSpeed(words);
    recipe.soundEffects = LocalBrain::asksSoundEffects(words);
    recipe.askedJudgement = LocalBrain::asksJudgement(words);
    recipe.title = LocalBrain::requestedTitle(words);
    recipe.titleAtEnd = LocalTitle::asksForEnd(words);
    recipe.shots = LocalBrain::requestedShots(words);
    // `every` first: asking for every clip asks for the whole library.
    recipe.every = LocalBrain::asksEvery(words);
    recipe.wholeLibrary = LocalBrain::wantsWholeLibrary(words) || recipe.every;
    if (recipe.title)
        recipe.cannotDo =
            prune(recipe.cannotDo, {u"title"_s, u"text"_s, u"caption"_s, u"heading"_s, u"name"_s});
    if (LocalCaptions::wantsCaptions(words))
        recipe.cannotDo = prune(recipe.cannotDo, {u"caption"_s, u"subtitle"_s});
}

// A question with nothing it can't do gets the question reply; otherwise the sentence names the
// unmet parts, or "that" when none are listed.
QString nothingDoneSentence(const QString &words, const QString &cannotDo) {
    if (words.contains(u'?') && cannotDo.isEmpty())
        return u"Local only edits your video, so it left it as it was. To ask a question, use "
               u"Claude or ChatGPT."_s;
    const QString what = cannotDo.isEmpty() ? u"that"_s : cannotDo;
    return u"Local can't do "_s + what +
           u". It can change the length, the pace, the look, the music, the frame shape "
           u"(vertical, square), and which files to use or take out, by name. For anything that "
           u"needs understanding what's in your shots, use Claude or ChatGPT."_s;
}

// The edit span runs from the earliest start to the latest end of the video and image clips, or
// 0-0 when there are none. Each text clip adds a line: video 0-10 and title "Hi" at 2-4 give MAGIC
// LOCAL title "Hi" 2.00-4.00 (edit 0.00-10.00).
QStringList titleLines(const Project &project) {
    double from = 0, to = 0;
    bool any = false;
    for (const Clip &c : project.clips) {
        if (c.kind != ClipKind::video && c.kind != ClipKind::image)
            continue;
        from = any ? std::min(from, c.start) : c.start;
        to = any ? std::max(to, c.end()) : c.end();
        any = true;
    }
    QStringList lines;
    for (const Clip &c : project.clips) {
        if (c.kind != ClipKind::text)
            continue;
        char tail[160];
        std::snprintf(tail, sizeof tail, " %.2f-%.2f (edit %.2f-%.2f)", c.start, c.end(), from, to);
        lines.append(u"MAGIC LOCAL title \""_s + MagicSummary::lineSafe(c.text.string) + u"\""_s +
                     QString::fromUtf8(tail));
    }
    return lines;
}

void start(const QString &typed, EditorModel *model) {
    // Busy or a show on screen drops every request, an empty one too.
    if (!model || MagicState::shared().busy() || MagicShow::isRunning())
        return;
    // Markers in the typed text are turned into times before any mention is looked for.
    const Project &project = model->project();
    const QString text = MagicMention::markersAsTimes(typed, project);
    const QList<MagicMention::FolderLabel> folders = MagicMention::folderLabels(project);
    const QList<MediaAsset> media = LocalCommand::assetList(project);
    const auto mentions = MagicMention::find(text, media, {}, {}, folders);
    QSet<QUuid> asked;
    bool mentionsFolder = false;
    // A mentioned media file adds its own ID. A mentioned folder adds the files of the first
    // folder label with the same path, narrowed by the mention's `only`.
    for (const MagicMention::Found &f : mentions) {
        if (f.mention.kind == MagicMention::Kind::media)
            asked.insert(f.mention.id);
        if (f.mention.kind != MagicMention::Kind::folder)
            continue;
        mentionsFolder = true;
        for (const MagicMention::FolderLabel &label : folders)
            if (label.path == f.mention.path) {
                for (const QUuid &id : label.filesFor(text, f.mention.only))
                    asked.insert(id);
                break;
            }
    }
    const QString words =
        MagicMention::spelledOut(text, media, MagicMention::clipLabels(project), {}, folders);
    QPointer<EditorModel> weak = model;
    // An empty request runs the empty recipe straight away, without setting busy or opening an
    // overlay here.
    if (words.isEmpty()) {
        const double started = model->mainLoop().mediaTime();
        LocalRun::runLocally(LocalRecipe::empty(), model,
                             [weak, started](const QString &sentence, bool changed) {
                                 if (!weak)
                                     return;
                                 logTitles(*weak);
                                 note(weak, sentence, changed, partsSince(weak, started));
                             });
        return;
    }
    // Busy is set before run starts, so a second request arriving meanwhile is dropped by the
    // check above.
    MagicState::shared().setBusy(true);
    MagicState::shared().setStatus(u"Reading your request"_s);
    if (!MagicThinking::current())
        MagicThinking::begin(model, u"Local"_s, QColor::fromRgbF(0.95, 0.95, 0.95, 1));
    Inputs in;
    in.words = words;
    in.text = text;
    in.request = commandWords(text, project);
    in.model = weak;
    in.pointers = MagicPointers::of(*model);
    // Captured now so that a later stop, which raises the generation, is seen at each of run's
    // awaits.
    in.generation = MagicShow::generation();
    in.media = media;
    in.asked = asked;
    in.mentionsFolder = mentionsFolder;
    // The task is started and not awaited, so start can return while run waits for transcripts or
    // a show.
    run(std::move(in));
}

// The text with every asset, clip, marker and folder name cut out, so names cannot be mistaken for
// commands.
QString commandWords(const QString &text, const Project &project) {
    return MagicMention::namesCut(
        text, LocalCommand::assetList(project), MagicMention::clipLabels(project),
        MagicMention::markerLabels(project), MagicMention::folderLabels(project));
}

// Order matters: speech is tested before zoom, then the combined split, and ramp only when no part
// claimed the request. Anything left over is read as a recipe.
Route route(const QString &text, const Project &project) {
    const QString words = commandWords(text, project);
    if (LocalSpeech::handles(words))
        return Route::speech;
    if (LocalZoom::handles(words))
        return Route::zoom;
    // One split asks add, title and captions once each; a single taker is that command's route.
    const QList<LocalCombined::Part> parts = LocalCombined::split(words, project);
    if (parts.size() > 1)
        return Route::combined;
    if (parts.size() == 1)
        switch (parts.first()) {
        case LocalCombined::Part::captions:
            return Route::captions;
        case LocalCombined::Part::add:
            return Route::add;
        case LocalCombined::Part::title:
            return Route::title;
        }
    if (LocalRamp::handles(words))
        return Route::ramp;
    return Route::reading;
}

// A plan with no recorded origin is never stale.
bool isStale(const MagicPlan &plan, const Project &live) {
    return plan.origin && !(*plan.origin == live);
}

} // namespace LocalMagic
