/*
 * Turns a request that points into the timeline into a plan and a sentence. `plan` reads the
 * request's mentions and tries the named-clip move, then the named-clip add. After those it acts
 * on the selection, the in/out range or the playhead, whichever comes first among those the
 * request points at. The action meant is chosen by substring tests on the lower-cased text. Each
 * answer is either a sentence alone or a plan built through LocalCommand::planned, which can swap
 * the plan for the refusal sentence; a request that points at nothing gets no outcome.
 */
#include "magic/LocalPointed.h"

#include "magic/MagicTimes.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;
using LocalCommand::tolerance;

namespace {

const QString forMore = u"For anything more, use Claude or ChatGPT."_s;

// Joins the phrases with " and ", capitalises the first letter and ends with a full stop. For
// example, "set the 2 selected clips to 50% speed" and "gave them the warm look" become "Set the 2
// selected clips to 50% speed and gave them the warm look."
QString pointedSentence(const QStringList &phrases) {
    QString s = phrases.join(u" and "_s);
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s + u"."_s;
}

// The label names the edit: 0.5 gives "Speed ×0.5".
QString speedLabel(double s) { return u"Speed \u00d7"_s + LocalCommand::formatG(s); }

LocalPointed::Outcome said(const QString &text) { return {std::nullopt, text}; }

// A plan whose final project equals its base changes nothing and says so instead.
LocalPointed::Outcome changing(const Project &project, const QList<MagicEdit> &edits,
                               const QString &done, const QString &nothing) {
    // A refused plan passes through unchanged; only an accepted plan is compared with the project.
    LocalPointed::Outcome o =
        LocalCommand::planned(project, edits, done, LocalCommand::refusedSentence);
    if (o.plan && o.plan->outcome() == project)
        return said(nothing);
    return o;
}

} // namespace

namespace LocalPointed {

std::optional<Outcome> plan(const QString &request, const LocalRecipe &recipe,
                            const MagicPointers &pointers, const Project &project) {
    // Every mention kind is noted, but only clip mentions give targets.
    const auto labels = MagicMention::clipLabels(project);
    QList<QUuid> mentionedClips;
    QSet<MagicMention::Kind> kinds;
    for (const auto &f :
         MagicMention::find(request, LocalCommand::assetList(project), labels, {}, {})) {
        kinds.insert(f.mention.kind);
        if (f.mention.kind == MagicMention::Kind::clip)
            mentionedClips.append(f.mention.id);
    }
    const QString lower = request.toLower();
    // These lists are built once, and all of them are matched as substrings of the lower-cased
    // request.
    static const QStringList selectionWords = {
        u"selected"_s,    u"selection"_s, u"this clip"_s, u"this shot"_s,   u"these clips"_s,
        u"these shots"_s, u"that clip"_s, u"that shot"_s, u"those clips"_s, u"those shots"_s};
    static const QStringList rangeWords = {u"in/out"_s, u"in-out"_s, u"in and out points"_s,
                                           u"marked range"_s, u"the range"_s};
    static const QStringList takeOutWords = {
        u"remove"_s,  u"delete"_s,   u"take out"_s, u"take it out"_s, u"take them out"_s,
        u"get rid"_s, u"cut out"_s,  u"cut it"_s,   u"cut them"_s,    u"drop"_s,
        u"no good"_s, u"not good"_s, u"bad"_s,      u"don't like"_s,  u"dont like"_s,
        u"hate"_s,    u"useless"_s,  u"lose "_s,    u"kill"_s};

    // Selection words count only while something is selected; a clip mention or "@selected" points
    // at the selection without them.
    const bool atSelection = !mentionedClips.isEmpty() ||
                             kinds.contains(MagicMention::Kind::selected) ||
                             (!pointers.selected.isEmpty() && holdsAny(lower, selectionWords));
    const std::optional<MagicTimes::Range> typedRange = MagicTimes::range(request, project.fps);
    const bool atRange =
        typedRange || kinds.contains(MagicMention::Kind::range) || holdsAny(lower, rangeWords);
    const bool atPlayhead =
        kinds.contains(MagicMention::Kind::playhead) || lower.contains(u"playhead"_s);

    // The named-clip move and add come before the pointer checks, so they answer even when nothing
    // is selected or marked.
    if (auto moved = moveNamedClip(request, project, labels))
        return moved;
    std::optional<double> addAt;
    const bool pictures =
        std::any_of(project.clips.begin(), project.clips.end(), LocalCommand::isPicture);
    // The add goes to the playhead when the project has no picture clips or the request names the
    // playhead. Otherwise addAt stays empty and the clip is appended after the latest one.
    if (!pictures || kinds.contains(MagicMention::Kind::playhead) ||
        holdsAny(lower, {u"playhead"_s, u"right here"_s, u"at this point"_s}))
        addAt = pointers.playhead;
    if (auto added = addNamedClip(request, recipe, project, addAt))
        return added;
    // Nothing is pointed at, so there is no outcome.
    if (!atSelection && !atRange && !atPlayhead)
        return std::nullopt;

    const std::optional<QString> look = recipe.look;
    const std::optional<double> speed = recipe.speed;
    const bool takeOut = holdsAny(lower, takeOutWords);

    if (atSelection) {
        // Mentioned clips win over the timeline selection, and ids that find no clip are dropped.
        const QList<QUuid> targets = mentionedClips.isEmpty() ? pointers.selected : mentionedClips;
        QList<Clip> chosen;
        IDSet chosenIDs;
        for (const QUuid &id : targets)
            if (const Clip *c = project.findClip(id)) {
                chosen.append(*c);
                chosenIDs.insert(id);
            }
        if (chosen.isEmpty())
            return said(
                u"Nothing was selected. Select clips on the timeline first, then ask again."_s);
        // Linked partners join the set, and clips on locked tracks leave it.
        const IDSet working = project.unlockedClipIDs(project.withLinkedClips(chosenIDs));
        if (working.isEmpty())
            return said(u"The selected clips are on locked tracks, so nothing was changed."_s);
        QString label;
        if (!mentionedClips.isEmpty()) {
            QStringList names;
            for (const Clip &c : chosen)
                names.append(project.displayName(c));
            label = (chosen.size() == 1 ? u"clip "_s : u"clips "_s) + names.join(u", "_s);
        } else {
            // Counts the chosen non-audio clips that survived, with a minimum of 1, so selecting a
            // single audio clip reads "1 selected clip".
            qint64 n = 0;
            for (const Clip &c : chosen)
                n += working.contains(c.id) && c.kind != ClipKind::audio;
            label = counted(std::max<qint64>(n, 1), u"selected clip"_s);
        }
        QList<QUuid> workingList;
        // The working clips are kept in the project's clip order.
        for (const Clip &c : project.clips)
            if (working.contains(c.id))
                workingList.append(c.id);
        // Take-out words act only when no speed or look was asked, so "delete" together with a
        // speed is read as a speed change.
        if (takeOut && !speed && !look)
            return LocalCommand::planned(project, {MagicEdit::remove(workingList, true)},
                                         u"Took out the "_s + label + u" and closed the gap."_s,
                                         LocalCommand::refusedSentence);
        QList<MagicEdit> edits;
        QStringList phrases;
        if (speed) {
            const double s = *speed;
            // The retime ripples later clips on the same tracks and their linked partners. The
            // speed is said as a percentage: 0.5 gives "50% speed".
            edits.append(
                MagicEdit::change(chosen.front().id, speedLabel(s), [working, s](Project &p) {
                    LocalCommand::retimeRippling(
                        p, working, [&](Project &q) { q.setSpeed(s, working, false); });
                }));
            phrases.append(u"set the "_s + label + u" to "_s + LocalCommand::formatG(s * 100) +
                           u"% speed"_s);
        }
        if (look) {
            // lookEdits may find nothing to change, and then no phrase is added. After a speed
            // phrase, the look phrase says "them".
            const QList<MagicEdit> looks = lookEdits(working, project, look);
            edits += looks;
            if (!looks.isEmpty())
                phrases.append(*look == u"none"_s
                                   ? u"took the look off"_s
                                   : u"gave "_s + (speed ? u"them"_s : u"the "_s + label) +
                                         u" the "_s + *look + u" look"_s);
        }
        // Only a look was asked, and it is already in place.
        if (edits.isEmpty() && look)
            return said(
                u"The "_s + label + u" already "_s +
                (*look == u"none"_s ? u"have no look"_s : u"have the "_s + *look + u" look"_s) +
                u"."_s);
        if (edits.isEmpty())
            return said(u"Local can take out, speed up, slow down or give a look to the selected "
                        u"clips. "_s +
                        forMore);
        return LocalCommand::planned(project, edits, pointedSentence(phrases),
                                     LocalCommand::refusedSentence);
    }

    if (atRange) {
        double a = 0, b = 0;
        // A typed range wins over the marked one, and its end is cut to the edit's length.
        if (typedRange) {
            a = typedRange->start;
            b = std::min(typedRange->end, project.duration());
        } else if (pointers.range) {
            a = pointers.range->first;
            b = pointers.range->second;
        } else {
            return said(u"There's no in/out range set. Mark one with I and O, then ask again."_s);
        }
        a = project.snapToFrame(a);
        b = project.snapToFrame(b);
        // After snapping, an empty or inverted range gets the past-the-end sentence when it was
        // typed; a marked one is treated as unset.
        if (!(a < b))
            return said(
                typedRange
                    ? u"That time is past the end of the edit."_s
                    : u"There's no in/out range set. Mark one with I and O, then ask again."_s);
        // For example, "2.0s to 5.5s".
        const QString label =
            LocalCommand::format1f(a) + u"s to "_s + LocalCommand::format1f(b) + u"s"_s;
        // Keep words apply only without removal words, so "only remove …" removes.
        const bool keep =
            holdsAny(lower, {u"only"_s, u"keep "_s, u"just "_s}) &&
            !holdsAny(lower, {u"remove"_s, u"delete"_s, u"take out"_s, u"get rid"_s, u"cut out"_s});
        if (keep)
            return LocalCommand::planned(
                project,
                {MagicEdit::change(std::nullopt, u"Keep range"_s,
                                   [a, b](Project &p) { keepRange(p, a, b); })},
                u"Kept just "_s + label + u" and took out the rest."_s,
                LocalCommand::refusedSentence);
        // With neither a speed nor a look asked, only removal words make an edit.
        if (!speed && !look) {
            if (!takeOut)
                return said(u"Local can take out, keep only, speed up, slow down or give a look "
                            u"to the in/out range. "_s +
                            forMore);
            return LocalCommand::planned(
                project,
                {MagicEdit::change(std::nullopt, u"Remove range"_s,
                                   [a, b](Project &p) { removeRange(p, a, b); })},
                u"Took out "_s + label + u" and closed the gap."_s, LocalCommand::refusedSentence);
        }
        // The range is cut first, so the speed and look act only on the pieces inside it.
        QList<MagicEdit> edits{MagicEdit::change(std::nullopt, u"Cut at range"_s,
                                                 [a, b](Project &p) { cutAtRange(p, a, b); })};
        QStringList phrases;
        if (speed) {
            const double s = *speed;
            edits.append(MagicEdit::change(std::nullopt, speedLabel(s),
                                           [a, b, s](Project &p) { speedRange(p, a, b, s); }));
            phrases.append(u"set "_s + label + u" to "_s + LocalCommand::formatG(s * 100) +
                           u"% speed"_s);
        }
        if (look) {
            // The look is tested on a copy cut the same way: the unlocked clips wholly inside the
            // range decide whether the look changes anything. The edit itself runs lookRange when
            // it is applied.
            Project cut = project;
            cutAtRange(cut, a, b);
            IDSet ids;
            for (const Clip &c : cut.clips)
                if (c.start >= a - tolerance && c.end() <= b + tolerance &&
                    !cut.isTrackLocked(c.trackID))
                    ids.insert(c.id);
            if (!lookEdits(ids, cut, look).isEmpty()) {
                const QString name = *look;
                edits.append(
                    MagicEdit::change(std::nullopt, name == u"none"_s ? u"No look"_s : name,
                                      [a, b, name](Project &p) { lookRange(p, a, b, name); }));
                phrases.append(name == u"none"_s
                                   ? u"took the look off "_s + label
                                   : u"gave "_s + label + u" the "_s + name + u" look"_s);
            }
        }
        // Reached when only a look was asked and nothing would change; the cut alone is not
        // planned.
        if (phrases.isEmpty())
            return said(label + u" already looks like that."_s);
        return LocalCommand::planned(project, edits, pointedSentence(phrases),
                                     LocalCommand::refusedSentence);
    }

    // Reached only when the request points at the playhead.
    const double p = project.snapToFrame(pointers.playhead);
    const QString time = LocalCommand::format1f(p) + u"s"_s;
    IDSet all;
    for (const Clip &c : project.clips)
        all.insert(c.id);
    const IDSet unlocked = project.unlockedClipIDs(all);
    static const QStringList endWords = {u"after"_s,   u"end here"_s,  u"end at"_s,  u"end it"_s,
                                         u"ends at"_s, u"ends here"_s, u"stop at"_s, u"stop here"_s,
                                         u"finish"_s,  u"rest of"_s};
    static const QStringList startWords = {u"before"_s,   u"start here"_s, u"start at"_s,
                                           u"start it"_s, u"starts at"_s,  u"starts here"_s,
                                           u"begin"_s,    u"open at"_s,    u"open here"_s};
    // End words are tried before start words, and both before split words, so "cut everything
    // after" ends the video rather than splitting it.
    if (holdsAny(lower, endWords)) {
        // A clip must end more than 1 ms past the playhead to count as after it.
        const bool after =
            std::any_of(project.clips.begin(), project.clips.end(), [&](const Clip &c) {
                return unlocked.contains(c.id) && c.end() > p + 0.001;
            });
        if (!after)
            return said(u"Nothing comes after the playhead."_s);
        return changing(
            project,
            {MagicEdit::change(std::nullopt, u"End here"_s, [p](Project &pr) { endHere(pr, p); })},
            u"Ended it at "_s + time + u", taking out everything after."_s,
            u"Nothing comes after the playhead."_s);
    }
    if (holdsAny(lower, startWords)) {
        // A playhead within 1 ms of zero has nothing before it.
        if (!(p > 0.001))
            return said(u"The playhead is at the start, so there's nothing before it."_s);
        return changing(project,
                        {MagicEdit::change(std::nullopt, u"Start here"_s,
                                           [p](Project &pr) { startHere(pr, p); })},
                        u"Started it at "_s + time + u", taking out everything before."_s,
                        u"The playhead is at the start, so there's nothing before it."_s);
    }
    if (holdsAny(lower, {u"split"_s, u"cut"_s, u"blade"_s, u"slice"_s})) {
        // Only unlocked clips that reach more than 1 ms past both sides of the playhead are split.
        QList<QUuid> under;
        for (const Clip &c : project.clips)
            if (unlocked.contains(c.id) && c.start < p - 0.001 && c.end() > p + 0.001)
                under.append(c.id);
        if (under.isEmpty())
            return said(u"There's no clip under the playhead to split."_s);
        const IDSet ids(under.begin(), under.end());
        return changing(project,
                        {MagicEdit::change(under.front(), u"Split"_s,
                                           [ids, p](Project &pr) { splitHere(pr, ids, p); })},
                        u"Split "_s + counted(under.size(), u"clip"_s) + u" at "_s + time + u"."_s,
                        u"There's no clip under the playhead to split."_s);
    }
    // No action word was found, so the answer says what can be done at the playhead.
    return said(u"At the playhead, Local can split the clips there, or end or start the video "
                u"there. "_s +
                forMore);
}

} // namespace LocalPointed
