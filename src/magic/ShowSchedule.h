// The timed script of a Magic show: which agent cursor acts each task of the plan and when,
// the clip cards that look and grade edits are acted on, and the show-wide times. Made once
// when a show begins, from the plan, the spawn point, the inspector's place and where each edit
// is grabbed and released; nothing in it depends on the wall clock, so the same inputs give
// the same script. Times are seconds of show time from 0; points are overlay space.
// Pure values; any thread.
#pragma once

#include "magic/MagicPlan.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <utility>

// One scheduled task: the edit an agent acts out.
struct ShowSlot {
    MagicEdit edit;
    int task = 0;  // index of the task in the plan
    int agent = 0; // index into the agents
    double travelStart = 0;
    double start = 0; // the edit starts to take effect
    double end = 0;   // the edit is complete
    // Computed on first need and kept (see ShowRun::points).
    std::optional<QPointF> grab;
    std::optional<QPointF> release;
    std::optional<QPointF> hover;
};

// One agent cursor.
struct ShowAgent {
    QColor color;
    QList<int> slotIndices; // indices into the slots, in scheduling order
    QString label;          // the tag text last shown
    double birth = 0;
    double angle = 0; // radians
    double speed = 1;
    double home = 0; // starts to leave; infinite in a performer's show
    double gone = 0; // has left
};

// The card of a clip whose look or grade the plan changes, over the inspector.
struct ShowCard {
    QUuid clip;
    int row = 0;
    QList<int> slotIndices; // its look and grade slots
    double appear = 0;
    double vanish = 0;
};

struct ShowScript {
    QList<ShowSlot> slotTable;
    QList<int> order; // slot indices by ascending start (stable)
    QList<ShowAgent> agents;
    std::map<QUuid, ShowCard> cards;
    double workEnd = 0;
    double showEnd = 0;
    Project finalProject;
    // Each clip the plan brings in, as it was right after the first task after which it
    // existed (the base's own clips are not repeated here).
    QHash<QUuid, Clip> staged;
    int cardSlots = 4;
    QSizeF cardSize{290, 106};
    std::pair<double, double> backdropSpan{0, 0};
    double pace = 1;
    double quickEnd = 0;
    bool few = false;
    // Plan faults met while scheduling (an `after` naming no task, a task that could never
    // start), one sentence each, for the diagnostic lines.
    QStringList faults;
};

class ShowSchedule {
  public:
    // Where an edit is grabbed and released, given the script so far (its cards).
    using ActionPoints =
        std::function<std::pair<QPointF, QPointF>(const MagicEdit &, const ShowScript &)>;

    struct Input {
        const MagicPlan *plan = nullptr;
        std::optional<QColor> performer; // the performer's colour: one agent, no pacing
        QPointF spawn;
        QRectF inspectorArea;
        ActionPoints actionPoints;
    };

    static ShowScript make(const Input &input);

    // 1.1·e^(−t/0.8) + 0.72: agents hurry at the start of a show.
    static double tempo(double t);
    // Seconds one slot may work at most, whatever its edit (long typed titles).
    static constexpr double maxWorkTime = 3.0;
    // Whether a card (look or grade) edit.
    static bool isCardEdit(const MagicEdit &edit) { return edit.isColor(); }
    // Agents for a show of `tasks` tasks without performer: 14 up to 35, 64 from 154 on.
    static int agentCount(qsizetype tasks, bool performer);
};
