// Turns a base project and a list of edits into a plan whose tasks wait only for earlier
// tasks that touch the same clips, the same stretch of a track or the whole sequence, so a
// show can play independent steps side by side. Whatever order of the tasks respects every
// `after` gives the project that the edits give in list order. The draft hand-over, the local
// direct commands and the improver of an existing edit plan through it. Pure; main thread.
#pragma once

#include "magic/MagicPlan.h"

#include <QList>
#include <QSet>

namespace DraftPlan {

// What one planned edit touches.
struct Footprint {
    struct Span {
        QUuid track;
        double from = 0;
        double to = 0;
    };
    QSet<QUuid> ids;
    QList<Span> spans;
    bool barrier = false;    // tracks, frame size or rate change; or a change without a clip
    bool lift = false;       // a removal without ripple
    bool setting = false;    // gain, fades, look or grade
    bool transition = false; // a transition edit
};

// The plan: `base` and the edits after the ripple-run rewrite, each task with delay 0 and
// `after` ascending, naming no task another of its entries already waits for.
MagicPlan plan(const Project &base, const QList<MagicEdit> &edits);
// The same, with the project the plan gives (its `outcome()`), made on the way.
MagicPlan plan(const Project &base, const QList<MagicEdit> &edits, Project &outcome);

// `edit` applied at its end; one that names many clips finds them through an index of the
// list rather than a scan for each.
void applyEdit(Project &project, const MagicEdit &edit);
// The same, with `mayCut` telling the edit when its overwrite can be skipped.
void applyEdit(Project &project, const MagicEdit &edit, const MagicEdit::SettleCheck *mayCut);

// Two ripple removals in a row would shift clips twice in a show: every run of two or more
// becomes plain removals and one "Close gaps" change that sets the shifted clips' starts.
QList<MagicEdit> mergeRippleRuns(const Project &base, const QList<MagicEdit> &edits);

// The footprint of `edit` applied to `before`, which becomes the project after it.
Footprint footprint(Project &project, const MagicEdit &edit);

} // namespace DraftPlan
