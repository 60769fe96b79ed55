/*
 * Builds the Transitions section's In and Out rows from the cuts around the given picture clips,
 * and carries out the kind, length and fade edits those rows make. TransitionSection::make
 * collects the cut pairs from each clip's neighbours. makeRow turns each list of pairs into a row
 * with the ids it edits, the first pair's transition and a note from shortenedNote, which compares
 * each wanted transition length with the span the project can play. Length edits run as a live
 * edit on the model, which endDuration commits before transitions are settled. Fade edits change a
 * copy of each clip and write it back only when the copy differs.
 */
#include "editor/inspector/TransitionRows.h"

#include "editor/inspector/RowValue.h"

#include <algorithm>
#include <cstdio>

namespace {

// A single pair gets a note with its exact shortened length, and several pairs get a count of
// those falling short; no transition on the first pair means no note at all.
QString shortenedNote(const Project &project, const TransitionRow &row) {
    if (!row.transition)
        return {};
    // The 0.01 s slack keeps a span that is short only by rounding from raising a note: a 0.50 s
    // transition wants 0.49, so a 0.495 s span passes.
    const double want = row.transition->duration - 0.01;
    if (row.pairs.size() == 1) {
        const double length = TransitionEdits::spanLength(project, row.pairs.first());
        if (length >= want)
            return {};
        // spanLength gives 0 when the project has no span for the pair, so this also covers a cut
        // with no media beyond it.
        if (length <= 0)
            return QStringLiteral("Needs media beyond the cut to blend; try Dip to Black.");
        char text[96];
        std::snprintf(text, sizeof text, "Shortened to %.2fs: no more media beyond the cut.",
                      length);
        return QString::fromUtf8(text);
    }
    // With several pairs, each incoming clip's own transition is checked, not the row's first one,
    // and pairs without a transition are skipped. A missing span counts as shortened only when the
    // pair wants more than 0.
    long long shortened = 0;
    for (const CutPair &pair : row.pairs) {
        if (!pair.incoming.transitionIn)
            continue;
        const double pairWant = pair.incoming.transitionIn->duration - 0.01;
        const auto span = project.transitionSpan(pair.outgoing, pair.incoming);
        if ((!span && pairWant > 0) || (span && span->end - span->start < pairWant))
            ++shortened;
    }
    if (shortened == 0)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "%lld of these %s shorter: no more media beyond the cut.",
                  shortened, shortened == 1 ? "is" : "are");
    return QString::fromUtf8(text);
}

// `pairs` must not be empty, because the shown transition is read from the first pair; make only
// calls this for non-empty lists.
TransitionRow makeRow(const Project &project, const QString &label, QList<CutPair> pairs) {
    TransitionRow row;
    row.label = label;
    row.pairs = std::move(pairs);
    IDSet incoming;
    for (const CutPair &pair : row.pairs)
        incoming.insert(pair.incoming.id);
    // Edits go to these ids, while the note and the shown transition are read from every pair.
    row.ids = project.unlockedClipIDs(incoming);
    row.transition = row.pairs.first().incoming.transitionIn;
    row.note = shortenedNote(project, row);
    return row;
}

} // namespace

// Each picture with a clip before it gives an In pair with itself as the incoming clip, and each
// picture with a clip after it gives an Out pair with that neighbour as incoming. A neighbour
// reached as the following clip of more than one picture is paired once, with the first of them.
TransitionSection TransitionSection::make(const Project &project, const QList<Clip> &pictures) {
    TransitionSection section;
    QList<CutPair> ins, outs;
    QSet<QUuid> outIncoming;
    for (const Clip &clip : pictures)
        if (const auto before = project.clipBefore(clip))
            ins.append({clip, *before});
    for (const Clip &clip : pictures)
        if (const auto after = project.clipAfter(clip); after && !outIncoming.contains(after->id)) {
            outIncoming.insert(after->id);
            outs.append({*after, clip});
        }
    // With no cuts, a single picture leaves the section hidden, while two or more show it with
    // only the empty line.
    if (ins.isEmpty() && outs.isEmpty()) {
        if (pictures.size() >= 2) {
            section.shown = true;
            section.emptyLine = QStringLiteral("None of these clips meet another on their track.");
        }
        return section;
    }
    section.shown = true;
    // marked is set when any incoming clip of either row already has a transition.
    const auto hasTransition = [](const CutPair &p) { return p.incoming.transitionIn.has_value(); };
    section.marked = std::any_of(ins.begin(), ins.end(), hasTransition) ||
                     std::any_of(outs.begin(), outs.end(), hasTransition);
    if (!ins.isEmpty())
        section.rows.append(makeRow(project, QStringLiteral("In"), ins));
    if (!outs.isEmpty())
        section.rows.append(makeRow(project, QStringLiteral("Out"), outs));
    return section;
}

namespace TransitionEdits {

double spanLength(const Project &project, const CutPair &pair) {
    const auto span = project.transitionSpan(pair.outgoing, pair.incoming);
    return span ? span->end - span->start : 0;
}

// Clearing with no kind removes the transition; picking a kind keeps a clip's existing length, so
// only clips without a transition take `duration`.
void pickKind(EditorModel &model, const IDSet &ids, std::optional<TransitionKind> kind,
              double duration) {
    model.updateTransitions(ids, [&](std::optional<Transition> &t) {
        if (!kind) {
            t.reset();
            return;
        }
        const double length = t ? t->duration : duration;
        t = Transition{*kind, length};
    });
}

// Only clips that have a transition and whose length differs from the rounded value are edited, so
// the live edit touches nothing else.
void setDuration(EditorModel &model, const IDSet &ids, double seconds) {
    const double d = RowValue::roundTo(seconds, 2);
    model.liveEdit(false, [&](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i) {
            const Clip &c = p.clips[i];
            if (ids.contains(c.id) && c.transitionIn && c.transitionIn->duration != d)
                p.clips.edit(i).transitionIn->duration = d;
        }
    });
}

// Must follow the setDuration calls for the same ids, because the commit closes the live edit that
// those calls kept open.
void endDuration(EditorModel &model, const IDSet &ids) {
    model.commitLiveEdit();
    model.settleTransitions(ids);
}

} // namespace TransitionEdits

namespace FadeEdits {

// A 25 s clip gives 10, a 4 s clip gives 4, and a 0.05 s clip still gives 0.1.
double rangeEnd(const Clip &first) { return std::max(std::min(first.duration, 10.0), 0.1); }

namespace {

// The copy is compared before writing, so project.clips.edit is reached only for clips that really
// change.
template <class Change> void eachClip(Project &project, const IDSet &ids, Change change) {
    for (qsizetype i = 0; i < project.clips.size(); ++i)
        if (ids.contains(project.clips[i].id)) {
            Clip c = project.clips[i];
            change(c);
            if (!(c == project.clips[i]))
                project.clips.edit(i) = c;
        }
}

} // namespace

// The value is snapped once and then clamped per clip: a 5 s clip with a 2 s fade out asked for 4
// s gets 3 s, and negative input gives 0.
void setFadeIn(Project &project, const IDSet &ids, double seconds) {
    const double snapped = project.snapToFrame(seconds);
    eachClip(project, ids,
             [&](Clip &c) { c.fadeIn = std::max(0.0, std::min(c.duration - c.fadeOut, snapped)); });
}

void setFadeOut(Project &project, const IDSet &ids, double seconds) {
    const double snapped = project.snapToFrame(seconds);
    eachClip(project, ids,
             [&](Clip &c) { c.fadeOut = std::max(0.0, std::min(c.duration - c.fadeIn, snapped)); });
}

// The curve is stored even when that fade's length is 0.
void setCurve(Project &project, const IDSet &ids, bool fadeIn, FadeCurve curve) {
    eachClip(project, ids, [&](Clip &c) { (fadeIn ? c.fadeInCurve : c.fadeOutCurve) = curve; });
}

// Only the lengths are reset; both curves are kept.
void clearFades(Project &project, const IDSet &ids) {
    eachClip(project, ids, [](Clip &c) {
        c.fadeIn = 0;
        c.fadeOut = 0;
    });
}

} // namespace FadeEdits
