// What the Transitions and fade sections show and write. The rows of the Transitions section
// come from the cuts where a picture clip meets a neighbour on its track: the "In" row for the
// cuts at the heads of the clips, the "Out" row for those at their tails. A transition belongs
// to the incoming clip of its cut. Pure functions over a project, plus the model edits of the
// kind menu, Length and fade rows (main thread).
#pragma once

#include "editor/EditorModel.h"

#include <QList>
#include <QString>

#include <optional>

struct CutPair {
    Clip incoming;
    Clip outgoing;
};

struct TransitionRow {
    QString label; // "In" or "Out"
    QList<CutPair> pairs;
    IDSet ids; // the incoming clips on unlocked tracks
    // What the first pair shows.
    std::optional<Transition> transition;
    QString note; // empty when there is nothing to say

    // The length a kind picked in the menu gets on a clip without a transition.
    double pickedDuration() const { return transition ? transition->duration : 0.5; }
};

struct TransitionSection {
    bool shown = false;
    QString emptyLine; // set when picture clips meet nothing on their tracks
    bool marked = false;
    QList<TransitionRow> rows;

    static TransitionSection make(const Project &project, const QList<Clip> &pictures);
};

namespace TransitionEdits {

// Length of a pair's span (0 when it cannot play for a frame).
double spanLength(const Project &project, const CutPair &pair);
// The kind menu: none removes, a kind keeps a clip's own length or takes `duration`.
void pickKind(EditorModel &model, const IDSet &ids, std::optional<TransitionKind> kind,
              double duration);
// The Length row's change (live, no pause): hundredths of a second, clips with a transition.
void setDuration(EditorModel &model, const IDSet &ids, double seconds);
// The Length row's end: the live edit committed, then space made as a step of its own.
void endDuration(EditorModel &model, const IDSet &ids);

} // namespace TransitionEdits

namespace FadeEdits {

// The fade rows' range: 0 … max(min(duration, 10), 0.1).
double rangeEnd(const Clip &first);
// The fade on the frame grid, never past what the other fade leaves free, never below 0.
void setFadeIn(Project &project, const IDSet &ids, double seconds);
void setFadeOut(Project &project, const IDSet &ids, double seconds);
void setCurve(Project &project, const IDSet &ids, bool fadeIn, FadeCurve curve);
void clearFades(Project &project, const IDSet &ids);

} // namespace FadeEdits
