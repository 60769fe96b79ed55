// Hands an outside agent's recorded draft edits over to the live tab. `showPlan` rewrites the
// agent's list into the net change between the live project and where the agent's edits lead
// (removals, the sequence, moves and trims per linked group, bare placements, then each clip's
// setting steps with a catch-all "Edit" change), keeps the rewrite only when replaying it gives
// exactly the agent's result, and plans whichever list it keeps. `deliver` plays that plan on
// the tab as one undo step once no other show is on screen. Main thread only.
#pragma once

#include "magic/MagicPlan.h"
#include "model/Project.h"

#include <QList>
#include <QPointer>

#include <functional>

class EditorModel;

namespace AgentHandover {

struct ShowPlan {
    MagicPlan plan;
    // The net rewrite was proven equal and kept; false: the agent's own list was planned.
    bool rewritten = false;
};

// The plan of `edits` against `live` (the tab's project as it is now, not the draft's base).
// Pure; its `origin` is `live`.
ShowPlan showPlan(const Project &live, const QList<MagicEdit> &edits);

// `clips` in groups of one link each: sorted by start, then by the row of their track in
// `project` (stable); an unlinked clip stands alone; groups in the order of their first clip.
QList<QList<Clip>> linkedGroups(const QList<Clip> &clips, const Project &project);

// What became of a delivery.
struct Delivered {
    // The tab's project differs from what it was before the edits landed.
    bool changed = false;
    // The tab went away before the edits could land.
    bool closed = false;
};

struct DeliverHooks {
    // Checked before the plan is made and after every wait; true drops the delivery silently.
    std::function<bool()> stopped;
    // Called once the edits have landed (when the show ends, or at once), or the tab went.
    std::function<void(Delivered)> done;
};

// Waits, checking every 50 ms, until no Magic show is on screen, then builds the plan against
// the tab's project as it is then and plays it (`MagicShow::play`). When no show can start
// (the window is hidden, or the plan is empty) the edits are applied directly as one undo step.
// An empty list or a gone tab answers at once without touching anything.
void deliver(EditorModel *model, QList<MagicEdit> edits, DeliverHooks hooks);

// How often a delivery looks again for a running show to end.
constexpr int deliverCheckMs = 50;

} // namespace AgentHandover
