// One Magic show playing a plan over a tab's timeline. Begun once, it holds the model's edit
// lease, suspends its rebuilds and puts the plan's base on screen as a live edit; every frame it
// rebuilds the project at that moment of show time and hands it to the model as the same live
// edit, and publishes what to draw through the ShowGeometry. It ends exactly once: finished
// (the plan's result, normalised, is one undo step) or stopped (the project as before the show,
// no undo step). Any other edit of the model finishes it first (EditLease).
//
// Main thread only. Frames come from a repeating timer at the display's rate while the window
// can be seen and from a 0.2 s timer while it cannot; show time is the model's main loop
// media clock. A show is owned by MagicShow while current; its timers hold it weakly.
#pragma once

#include "editor/EditLease.h"
#include "editor/MagicMarks.h"
#include "magic/MagicShow.h"
#include "magic/ShowSchedule.h"
#include "platform/MainLoop.h"

#include <QPointer>

#include <memory>

class EditorModel;
class MainLoop;
class MagicPlanFrames;
class ShowGeometry;
class QTimer;

class ShowRun;

// One frame to draw: the show's script and state are read through `show`.
struct ShowFrame {
    const ShowRun *show = nullptr;
    double time = 0;
    MagicMarks marks;
    bool marksChanged = false;
    double backdropOpacity = 0;
    QString backdropCount; // "3 clips", or empty when no card is up
    bool last = false;     // the show ended: take everything down
};

class ShowRun : public EditLease, public std::enable_shared_from_this<ShowRun> {
  public:
    using Performer = MagicShow::Performer;

    // `click` is where the request was made (overlay space), when it was.
    ShowRun(EditorModel &model, MagicPlan plan, ShowGeometry &geometry,
            std::optional<QPointF> click = std::nullopt,
            std::optional<Performer> performer = std::nullopt);
    ~ShowRun() override;

    // Puts the show on screen and plays its first frame. Called once, by MagicShow.
    void begin();
    void finish();
    void stop();
    // Ends the show at once with its whole result: another edit wants the model.
    void settle() override { finish(); }

    // One frame.
    void tick();
    // The 0.2 s timer: steps the show while the window cannot be seen.
    void stepWhileHidden();
    double showTime() const;
    // Show time after `wall` seconds since begin: 4 times the wall clock with a performer, then
    // `pace` times slower after `quickEnd`, plus the fast-forward `skip`.
    static double clock(double wall, bool performer, double quickEnd, double pace, double skip);

    enum class Input { press, other };          // a click or key press; anything else
    enum class Verdict { pass, stop, blocked }; // the input lock's answer
    // Whether the event goes on to the window. A performer's show fast-forwards on a press
    // and swallows it; any other show follows the input lock's verdict.
    bool handleInput(Input input, Verdict verdict);

    // ---- Targets (overlay space) ----
    QRectF inspectorArea() const;
    QRectF timelineArea() const;
    // The clip in the live project, else as it first existed during the plan.
    std::optional<Clip> clip(const QUuid &id) const { return clip(id, m_script); }
    std::optional<Clip> clip(const QUuid &id, const ShowScript &script) const;
    std::optional<QRectF> liveRect(const Clip &clip) const;
    std::optional<QRectF> finalRect(const QUuid &id) const { return finalRect(id, m_script); }
    std::optional<QRectF> finalRect(const QUuid &id, const ShowScript &script) const;
    QRectF libraryRect(const std::optional<QUuid> &asset) const;
    QRectF cardFrame(const ShowCard &card) const { return cardFrame(card, m_script); }
    QRectF cardFrame(const ShowCard &card, const ShowScript &script) const;
    // Where an agent grabs and lets go of an edit; the cards and final project are the
    // script's (the schedule asks with the script it is making).
    std::pair<QPointF, QPointF> actionPoints(const MagicEdit &edit) const {
        return actionPoints(edit, m_script);
    }
    std::pair<QPointF, QPointF> actionPoints(const MagicEdit &edit, const ShowScript &script) const;
    // A slot's points, kept in the slot once asked with `store`.
    std::pair<QPointF, QPointF> points(int slot, bool store);
    QPointF hoverPoint(int slot, const ShowAgent &agent);
    // x of a grade value on a card `cardWidth` wide.
    static double knobX(MagicGradeKey key, double value, double cardWidth);
    // The gain line's place in a clip's height for `gainDB`.
    static double gainFraction(double gainDB);

    // ---- Per frame ----
    MagicMarks marks(double t) const;
    double backdropOpacity(double t) const;
    QString backdropCount(double t) const;
    void flashFootage(double t);

    // ---- State ----
    const ShowScript &script() const { return m_script; }
    const MagicPlan &plan() const { return m_plan; }
    EditorModel *model() const { return m_model; }
    const std::optional<Performer> &performer() const { return m_performer; }
    bool isDone() const { return m_done; }
    bool hasBegun() const { return m_begun; }
    QPointF spawn() const { return m_spawn; }
    double startPPS() const { return m_startPPS; }
    double skip() const { return m_skip; }
    int frames() const { return m_frames; }
    double longestFrame() const { return m_longestFrame; }
    int flashIndex() const { return m_flashIndex; }
    double lastFlash() const { return m_lastFlash; }
    // Where a finished show leaves the playhead: where the user left it, unless the edit took
    // that time away (it now lies past the end), then at the start.
    static double playheadAfter(double before, const Project &result);

    // Run 0.35 s after a finish of a show without performer; never after a stop.
    void setOnFinish(std::function<void()> then) { m_onFinish = std::move(then); }

  private:
    struct Ending;
    void end(bool finished);
    void lineOut(const QString &line) const;
    bool diagnostics() const;
    const Clip *liveClip(const QUuid &id) const;

    QPointer<EditorModel> m_model;
    MainLoop *m_loop;
    ShowGeometry *m_geometry;
    MagicPlan m_plan;
    std::optional<QPointF> m_click;
    std::optional<Performer> m_performer;
    ShowScript m_script;
    std::unique_ptr<MagicPlanFrames> m_planFrames;
    QHash<QUuid, qsizetype> m_liveIndex; // clip id -> index in the live project, per frame

    double m_t0 = 0;
    double m_playheadBefore = 0;
    double m_skip = 0;
    QPointF m_spawn;
    bool m_begun = false;
    bool m_done = false;
    double m_lastFlash = 0.7;
    int m_flashIndex = -1;
    int m_frames = 0;
    double m_longestFrame = 0;
    double m_lastFrame = 0;
    double m_startPPS = 1;
    std::function<void()> m_onFinish;
    MagicMarks m_lastMarks;
    TimerHandle m_frameTimer = 0;
    TimerHandle m_unseenTimer = 0;
    std::unique_ptr<QTimer> m_preciseTimer;
};
