// The bodies of the pointed requests' change edits and the look-ups of named clips.
#include "magic/LocalPointed.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::tolerance;

namespace {

// A clip counts as inside only when both of its ends lie in the range, with tolerance slack on
// each side, so a clip that merely overlaps one end is left alone unless the range has been cut
// first.
bool inside(const Clip &c, double from, double to) {
    return c.start >= from - tolerance && c.end() <= to + tolerance;
}

// cutAtRange calls this again before its second split instead of reusing one set, so that split
// works on the clips as the first split left them.
IDSet unlockedIDs(const Project &project) {
    IDSet ids;
    for (const Clip &c : project.clips)
        if (!project.isTrackLocked(c.trackID))
            ids.insert(c.id);
    return ids;
}

} // namespace

namespace LocalPointed {

QList<MagicEdit> lookEdits(const IDSet &ids, const Project &project,
                           const std::optional<QString> &look) {
    QList<MagicEdit> edits;
    // With no look asked for, there are no edits at all.
    if (!look)
        return edits;
    for (const Clip &c : project.clips) {
        if (!ids.contains(c.id) || !LocalCommand::isPicture(c))
            continue;
        // Asking for "none" makes a change edit only for clips that wear a look, so clips without
        // one produce nothing.
        if (*look == u"none"_s) {
            if (c.grade && c.grade->look) {
                // The id is captured by value because the edit runs later on another project,
                // after this loop's clip reference is gone.
                const QUuid id = c.id;
                edits.append(
                    MagicEdit::change(id, u"No look"_s, [id](Project &p) { takeLookOff(p, id); }));
            }
        } else if (!(c.grade && c.grade->look == *look)) {
            edits.append(MagicEdit::look(c.id, *look));
        }
    }
    return edits;
}

void takeLookOff(Project &project, const QUuid &clip) {
    if (Clip *c = project.editClip(clip)) {
        // A clip without a grade gets a default one with no look, so afterwards grade is always
        // set.
        ColorGrade g = c->grade.value_or(ColorGrade());
        g.look.reset();
        c->grade = g;
    }
}

void keepRange(Project &project, double from, double to) { project = project.trimmed(from, to); }

void cutAtRange(Project &project, double from, double to) {
    // Splitting at `from` and then at `to` leaves whole pieces between them, which inside() then
    // matches exactly.
    project.split(unlockedIDs(project), from);
    project.split(unlockedIDs(project), to);
}

void removeRange(Project &project, double from, double to) {
    // Unlocked pieces inside the range are dropped, and unlocked clips at or after `to` move left
    // by its length: removing 10–14 moves a clip at 20 to 16.
    cutAtRange(project, from, to);
    project.clips.removeIf(
        [&](const Clip &c) { return inside(c, from, to) && !project.isTrackLocked(c.trackID); });
    for (qsizetype i = 0; i < project.clips.size(); ++i) {
        const Clip &c = project.clips[i];
        if (!project.isTrackLocked(c.trackID) && c.start >= to - tolerance)
            project.clips.edit(i).start -= to - from;
    }
    // Both points described the span that was just removed, so they are cleared.
    project.inPoint.reset();
    project.outPoint.reset();
}

void speedRange(Project &project, double from, double to, double speed) {
    // Only unlocked clips wholly inside the range are retimed; the ripple then moves later clips
    // on their tracks.
    IDSet ids;
    for (const Clip &c : project.clips)
        if (inside(c, from, to) && !project.isTrackLocked(c.trackID))
            ids.insert(c.id);
    LocalCommand::retimeRippling(project, ids, [&](Project &p) { p.setSpeed(speed, ids, false); });
}

void lookRange(Project &project, double from, double to, const QString &look) {
    for (qsizetype i = 0; i < project.clips.size(); ++i) {
        const Clip &c = project.clips[i];
        // Only unlocked picture clips wholly in the range change; "none" clears their look instead
        // of setting one.
        if (!inside(c, from, to) || project.isTrackLocked(c.trackID) || !LocalCommand::isPicture(c))
            continue;
        Clip &w = project.clips.edit(i);
        ColorGrade g = w.grade.value_or(ColorGrade());
        if (look == u"none"_s)
            g.look.reset();
        else
            g.look = look;
        w.grade = g;
    }
}

// A clip that starts or ends within half a frame of the playhead cannot be split there; it
// counts as lying on that side of it.
void endHere(Project &project, double at) {
    // Half a frame in seconds: at 25 fps it is 0.02.
    const double half = 0.5 / effectiveFps(project.fps);
    project.split(unlockedIDs(project), at);
    // Drops unlocked clips starting at or after the playhead less half a frame: at 10 s and 25
    // fps, a clip starting at 9.99 goes.
    project.clips.removeIf([&](const Clip &c) {
        return c.start >= at - half + tolerance && !project.isTrackLocked(c.trackID);
    });
}

void startHere(Project &project, double at) {
    const double half = 0.5 / effectiveFps(project.fps);
    project.split(unlockedIDs(project), at);
    // Drops unlocked clips ending by the playhead plus half a frame, then shifts the rest left by
    // `at` so what is kept begins at zero, with no start below zero.
    project.clips.removeIf([&](const Clip &c) {
        return c.end() <= at + half - tolerance && !project.isTrackLocked(c.trackID);
    });
    for (qsizetype i = 0; i < project.clips.size(); ++i)
        if (!project.isTrackLocked(project.clips[i].trackID)) {
            Clip &c = project.clips.edit(i);
            c.start = std::max(c.start - at, 0.0);
        }
}

void splitHere(Project &project, const IDSet &clips, double at) { project.split(clips, at); }

QString mentionName(const QUuid &id, const Project &project,
                    const QList<MagicMention::ClipLabel> &labels) {
    // An asset's name comes first, then a clip label, then a generic phrase.
    if (const MediaAsset *a = project.findAsset(id))
        return a->name;
    for (const MagicMention::ClipLabel &l : labels)
        if (l.id == id)
            return l.name;
    return u"that clip"_s;
}

// A clip id match wins; only when none exists is the first clip made from an asset of that id
// taken.
std::optional<Clip> timelineClip(const QUuid &id, const QList<Clip> &clips) {
    for (const Clip &c : clips)
        if (c.id == id)
            return c;
    for (const Clip &c : clips)
        if (c.assetID == id)
            return c;
    return std::nullopt;
}

QList<Clip> linkedClips(const Clip &clip, const Project &project) {
    // An unlinked clip forms a group of one; otherwise the group is every clip with its link id,
    // itself included.
    if (!clip.linkID)
        return {clip};
    QList<Clip> out;
    for (const Clip &c : project.clips)
        if (c.linkID == clip.linkID)
            out.append(c);
    return out;
}

void applyStarts(const QHash<QUuid, double> &shifts, Project &project) {
    // Each link group takes the shift of its first clip, in project order, that is named in
    // `shifts`.
    QHash<QUuid, double> linkShifts;
    for (const Clip &c : project.clips) {
        const auto s = shifts.constFind(c.id);
        if (s != shifts.constEnd() && c.linkID && !linkShifts.contains(*c.linkID))
            linkShifts.insert(*c.linkID, *s);
    }
    // Clips named in `shifts` move even on locked tracks; their linked partners follow the group's
    // shift only on unlocked tracks.
    for (qsizetype i = 0; i < project.clips.size(); ++i) {
        const Clip &c = project.clips[i];
        const auto s = shifts.constFind(c.id);
        if (s != shifts.constEnd()) {
            project.clips.edit(i).start += *s;
        } else if (c.linkID && linkShifts.contains(*c.linkID) &&
                   !project.isTrackLocked(c.trackID)) {
            project.clips.edit(i).start += linkShifts.value(*c.linkID);
        }
    }
}

} // namespace LocalPointed
