// The road every Magic change takes onto a tab's timeline: a plan (`play`) or the edits of one
// outside agent's tool call (`perform`) either play as a show over the editor, the timeline
// changing frame by frame under agent cursors, or land at once; either way the whole change is
// one undo step. A show is drawn by whoever registers a ShowGeometry (the window's overlay);
// without one, or with reduced motion or "magicShowWork" off, changes land at once.
//
// Main thread only. Callers that must wait for a running show (or for Magic to stop being busy)
// queue in order and are woken when it ends; a wait whose model goes answers
// "The project was closed.".
#pragma once

#include "magic/MagicPlan.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class ShowGeometry;
class ShowRun;

class MagicShow {
  public:
    // Who plays a show of live edits: an outside agent's display name and colour.
    struct Performer {
        QString name;
        QColor color;
        // Where its cursor starts, overlay space; none: the standard spawn point.
        std::optional<QPointF> start;
        // Called once the edits are in the project, with where the cursor rests (or none).
        std::function<void(std::optional<QPointF>)> done;
        // Called instead of `done` when the edits could not land (the model went away while
        // the call waited), with the sentence to answer.
        std::function<void(const QString &message)> failed;
        // When set and gone while the call waits (the client disconnected), the call is
        // dropped without an answer.
        QPointer<QObject> client;
        bool waitsForClient = false;
    };

    // A show is on screen.
    static bool isRunning();
    // Whether Magic shows its work: never with reduced motion; else the stored Boolean
    // "magicShowWork", true when unset or not a Boolean.
    static bool showsWork();
    // Raised by every stopAll(); a local run drops its results once it changed.
    static quint64 generation();

    // Plays the edits of one tool call on `model` as one undo step (see the header comment).
    // Waits while a show runs or Magic is busy; an empty list answers `done(start)` once free.
    static void perform(QList<MagicEdit> edits, EditorModel *model, Performer performer);

    // Takes a plan when no show runs and it has tasks: applies it at once (reduced motion or
    // "magicShowWork" off), calling `then` before returning, or starts a show over the
    // registered geometry, calling `then` when it has ended. False when nothing happened:
    // a show runs, the plan is empty, its origin is no longer the model's project (re-plan),
    // or motion is wanted and no visible window shows the timeline.
    static bool play(const MagicPlan &plan, EditorModel *model, std::function<void()> then = {});

    // Sets the tab's row height and zoom so that the plan's result is in view; gives the
    // points per second it chose.
    static double fitTimeline(EditorModel &model, const MagicPlan &plan);

    // Stops Magic: ends a show without performer (its edits undone), raises the generation,
    // runs the stop hooks (agent runs, thinking overlay) and clears busy and status.
    static void stopAll();
    // Extra work stopAll() runs, such as stopping an outside agent's run; replaces any earlier.
    static void setStopHook(std::function<void()> hook);

    // The plan's result: its base with every task applied in plan order at progress 1.
    static void applyPlan(const MagicPlan &plan, Project &project);

    // Queues `go` until no show runs and Magic is not busy (at once when free). `closed` runs
    // instead when `model` goes first; a destroyed `client` (when given) drops the wait.
    static void whenFree(EditorModel *model, std::function<void()> go,
                         std::function<void(const QString &)> closed, QPointer<QObject> client = {},
                         bool waitsForClient = false);
    static qsizetype waitingCount();

    // The window the shows draw over; none (the default) makes every change land at once.
    static void setGeometry(ShowGeometry *geometry);
    static ShowGeometry *geometry();

    // The show now on screen, for the overlay and tests; none when none runs.
    static ShowRun *current();
    // Makes a show of `plan` on `model` over the registered geometry, makes it current and
    // begins it; none when a show runs or no geometry shows the model's timeline.
    static ShowRun *start(EditorModel &model, MagicPlan plan,
                          std::optional<QPointF> click = std::nullopt,
                          std::optional<Performer> performer = std::nullopt,
                          std::function<void()> onFinish = {});
    // A show that ended lets go of being current.
    static void release(const ShowRun *show);

    // Where a performer's cursor rests when its show ends (the agents' cursor overlay).
    using ParkHook = std::function<void(const QString &name, const QColor &color, QPointF at)>;
    static void setParkHook(ParkHook hook);
    static void park(const QString &name, const QColor &color, QPointF at);
    // Takes a performer's parked cursor away before its next live edit; where it stood, or none.
    using TakeHook = std::function<std::optional<QPointF>(const QString &name)>;
    static void setTakeHook(TakeHook hook);
    static std::optional<QPointF> takeParked(const QString &name);
    // Whether a thinking overlay is up (a show's end then leaves the stage line to it).
    static void setThinkingShown(std::function<bool()> shown);
    static bool thinkingShown();

    // Wakes queued callers when nothing holds Magic any more.
    static void wake();
};
