/*
 * Plans speed ramps, either a slow or fast moment inside chosen shots or ramps into and back out
 * of the cuts between touching shots. plan gathers the main video track's shots and the clips
 * asked for by @ mentions or the selection, then builds one RampStep per shot. Each step's retime
 * calls setSpeedRamp on the shot and its unlocked linked clips. rampEdits turns the steps into
 * edits: one rippling edit per step, or, when several steps share no clips, the plain retimes plus
 * one "Close gaps" edit whose starts are worked out on numbers. The project is only read while the
 * plan is made.
 */
#include "magic/LocalRamp.h"

#include "magic/LocalBrain.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;

namespace {

// Pointers into the planned project, which does not change while a plan is made.
QList<const Clip *> byStart(QList<const Clip *> clips) {
    // stable_sort keeps project order among clips that start at the same time.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip *a, const Clip *b) { return a->start < b->start; });
    return clips;
}

bool rampable(const Project &project, const Clip &c) {
    // Only unlocked video clips with timed media can be ramped.
    return c.kind == ClipKind::video && c.isTimedMedia() && !project.isTrackLocked(c.trackID);
}

// A speed of 0.3 reads as the rounded text of 30.
QString speedPercent(double speed) { return LocalCommand::rounded(speed * 100); }

// One shot's ramp: `retime` changes the lengths of the clips `ids` in place (pushing later
// clips only to keep them clear); the later clips follow it through a ripple.
struct RampStep {
    QUuid shot;
    QString label;
    IDSet ids;
    MagicEdit::Action retime;
};

// Each step as one edit that ripples its own tracks.
QList<MagicEdit> ripplingEdits(const QList<RampStep> &steps) {
    QList<MagicEdit> edits;
    for (const RampStep &s : steps)
        edits.append(
            MagicEdit::change(s.shot, s.label, [ids = s.ids, retime = s.retime](Project &p) {
                LocalCommand::retimeRippling(p, ids, retime);
            }));
    return edits;
}

// Several rippling ramps, applied one after another, would copy every later clip once per
// ramp. The same final project comes from the plain retimes and one "Close gaps" edit that
// sets the starts the ripples would have given, worked out on numbers alone: the ripple of
// each step is replayed over starts and lengths with the very sums `retimeRippling` makes, so
// the result is equal to the last bit. Steps that share clips, or shifted clips that share an
// id, keep the rippling edits.
QList<MagicEdit> rampEdits(const Project &base, const QList<RampStep> &steps) {
    // With one step or none there is nothing to merge.
    if (steps.size() < 2)
        return ripplingEdits(steps);
    // A clip in two steps makes the union smaller than the summed sizes; the replay applies each
    // step's length once, so that case keeps the rippling edits.
    qsizetype idCount = 0;
    IDSet all;
    for (const RampStep &s : steps) {
        idCount += s.ids.size();
        all.unite(s.ids);
    }
    if (all.size() != idCount)
        return ripplingEdits(steps);

    // Every retime is applied to one copy to read each clip's new duration; the replay pairs clips
    // by index, so a changed clip count falls back.
    Project retimed = base;
    for (const RampStep &s : steps)
        s.retime(retimed);
    const qsizetype n = base.clips.size();
    if (retimed.clips.size() != n)
        return ripplingEdits(steps);

    // Retiming moves no clip to another track, so tracks and locks are read once.
    QHash<QUuid, bool> locked;
    // start and length follow each clip, indexed as in base.clips, as the ripples are replayed
    // step by step.
    const auto count = static_cast<std::size_t>(n);
    std::vector<double> start(count), length(count);
    for (qsizetype i = 0; i < n; ++i) {
        const Clip &c = base.clips[i];
        if (!locked.contains(c.trackID))
            locked.insert(c.trackID, base.isTrackLocked(c.trackID));
        start[std::size_t(i)] = c.start;
        length[std::size_t(i)] = c.duration;
    }
    struct Change {
        double oldEnd;
        double delta;
    };
    // Only the tracks holding the step's clips ripple.
    for (const RampStep &s : steps) {
        QSet<QUuid> touched;
        for (const Clip &c : base.clips)
            if (s.ids.contains(c.id))
                touched.insert(c.trackID);
        QHash<QUuid, QList<Change>> byTrack;
        for (qsizetype i = 0; i < n; ++i) {
            const Clip &c = base.clips[i];
            // Each step clip whose length changed records its replayed old end and the change in
            // length.
            const double now = retimed.clips[i].duration;
            if (touched.contains(c.trackID) && s.ids.contains(c.id) &&
                now != length[std::size_t(i)])
                byTrack[c.trackID].append(
                    {start[std::size_t(i)] + length[std::size_t(i)], now - length[std::size_t(i)]});
        }
        // Sorting by old end lets one prefix sum give the total change of the clips that end at or
        // before any start.
        for (auto it = byTrack.begin(); it != byTrack.end(); ++it)
            std::sort(it->begin(), it->end(),
                      [](const Change &a, const Change &b) { return a.oldEnd < b.oldEnd; });
        QHash<QUuid, QList<double>> sums;
        for (auto it = byTrack.cbegin(); it != byTrack.cend(); ++it) {
            // sum[k] is the total of the first k deltas: deltas +2 and −1 give 0, 2, 1.
            QList<double> sum(it->size() + 1, 0.0);
            for (qsizetype i = 0; i < it->size(); ++i)
                sum[i + 1] = sum[i] + (*it)[i].delta;
            sums.insert(it.key(), sum);
        }
        QHash<QUuid, double> linkShift;
        for (qsizetype i = 0; i < n; ++i) {
            const Clip &c = base.clips[i];
            if (!touched.contains(c.trackID))
                continue;
            const double oldStart = start[std::size_t(i)];
            double by = 0;
            const auto changes = byTrack.constFind(c.trackID);
            if (changes != byTrack.constEnd()) {
                // This counts the changes ending at or before oldStart, within tolerance: a clip
                // starting at 10, after one that ended at 10 and grew by 2, moves to 12.
                const auto at = std::upper_bound(changes->begin(), changes->end(), oldStart,
                                                 [](double v, const Change &ch) {
                                                     return v < ch.oldEnd - LocalCommand::tolerance;
                                                 });
                by = sums.value(c.trackID)[at - changes->begin()];
            }
            start[std::size_t(i)] = oldStart + by;
            // A step's own clips carry their new lengths into later steps.
            if (s.ids.contains(c.id))
                length[std::size_t(i)] = retimed.clips[i].duration;
            // Linked clips on other tracks get the first non-zero shift met for their link id.
            if (by != 0 && c.linkID && !linkShift.contains(*c.linkID))
                linkShift.insert(*c.linkID, by);
        }
        if (linkShift.isEmpty())
            continue;
        // Linked clips on unlocked tracks the step did not touch follow their group's shift.
        for (qsizetype i = 0; i < n; ++i) {
            const Clip &c = base.clips[i];
            if (!c.linkID || touched.contains(c.trackID) || locked.value(c.trackID))
                continue;
            const auto by = linkShift.constFind(*c.linkID);
            if (by != linkShift.constEnd())
                start[std::size_t(i)] += *by;
        }
    }

    // Shared, so the Close gaps action and every copy of it read one map.
    auto starts = std::make_shared<QHash<QUuid, double>>();
    const Clip *first = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        const Clip &c = retimed.clips[i];
        // Only clips whose replayed start differs from the plain retime's are listed; a second
        // such clip with the same id makes the by-id edit ambiguous.
        if (c.start == start[std::size_t(i)])
            continue;
        if (starts->contains(c.id))
            return ripplingEdits(steps);
        starts->insert(c.id, start[std::size_t(i)]);
        // The edit is tied to the earliest moved clip, with ties broken by the upper-case id text.
        if (!first || c.start < first->start ||
            (c.start == first->start && c.id.toString(QUuid::WithoutBraces).toUpper() <
                                            first->id.toString(QUuid::WithoutBraces).toUpper()))
            first = &c;
    }
    // The edit sets starts by id: a clip sharing the id of a shifted one would move with it.
    if (!starts->isEmpty())
        for (qsizetype i = 0; i < n; ++i) {
            const Clip &c = retimed.clips[i];
            if (starts->contains(c.id) && c.start == start[std::size_t(i)])
                return ripplingEdits(steps);
        }

    QList<MagicEdit> edits;
    // The plain retimes come first, then Close gaps sets each listed clip's start.
    for (const RampStep &s : steps)
        edits.append(MagicEdit::change(s.shot, s.label, s.retime));
    if (first)
        edits.append(MagicEdit::change(first->id, u"Close gaps"_s, [starts](Project &p) {
            for (qsizetype i = 0; i < p.clips.size(); ++i) {
                const auto s = starts->constFind(p.clips[i].id);
                // A start is written only where it differs.
                if (s != starts->constEnd() && p.clips[i].start != *s)
                    p.clips.edit(i).start = *s;
            }
        }));
    return edits;
}

} // namespace

namespace LocalRamp {

bool handles(const QString &request) {
    // Phrases that mark a ramp request.
    return holdsAny(request.toLower(),
                    {u"slow-mo moment"_s, u"slow mo moment"_s, u"slowmo moment"_s,
                     u"slow motion moment"_s, u"slow-motion moment"_s, u"ramp"_s});
}

// Words that ask for ramps around cuts rather than within a shot.
bool asksForCuts(const QString &request) {
    return holdsAny(request.toLower(), {u"cut"_s, u"transition"_s, u"between"_s, u"into each"_s,
                                        u"into the next"_s, u"whip"_s});
}

LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project) {
    // The main track is the first video track that holds clips; without one there is nothing to
    // ramp.
    const Track *main = LocalCommand::firstVideoClipTrack(project);
    if (!main)
        return {std::nullopt, u"There are no video shots on the timeline."_s};
    QList<const Clip *> mainShots;
    for (const Clip &c : project.clips)
        if (c.trackID == main->id && rampable(project, c))
            mainShots.append(&c);
    mainShots = byStart(mainShots);
    if (mainShots.isEmpty())
        return {std::nullopt, u"The main video track is locked, so nothing was changed."_s};

    QSet<QUuid> wanted;
    bool mentionedClip = false, mentionedSelected = false;
    // Mentions start with "@"; without one, the labels of every clip need not be made.
    const QList<MagicMention::Found> mentions =
        request.contains(u'@') ? MagicMention::find(request, LocalCommand::assetList(project),
                                                    MagicMention::clipLabels(project), {}, {})
                               : QList<MagicMention::Found>();
    for (const auto &f : mentions) {
        if (f.mention.kind == MagicMention::Kind::clip) {
            wanted.insert(f.mention.id);
            mentionedClip = true;
        }
        mentionedSelected = mentionedSelected || f.mention.kind == MagicMention::Kind::selected;
    }
    const QString lower = request.toLower();
    // The selection is added on "@selected" or "selected", or when no clip was mentioned.
    if (mentionedSelected || lower.contains(u"selected"_s) || !mentionedClip)
        for (const QUuid &id : pointers.selected)
            wanted.insert(id);
    QList<const Clip *> asked;
    for (const Clip &c : project.clips)
        if (wanted.contains(c.id) && rampable(project, c))
            asked.append(&c);
    asked = byStart(asked);
    const std::optional<double> speed = LocalBrain::requestedSpeed(request);

    auto idsOf = [&](const Clip &shot) {
        // A ramp covers the shot and its linked clips, less any on locked tracks.
        return project.unlockedClipIDs(project.withLinkedClips({shot.id}));
    };

    QList<RampStep> steps;
    if (asksForCuts(request)) {
        // Cut ramps use the asked speed only when it speeds up; otherwise 4×.
        const double ramp = speed && *speed > 1 ? *speed : 4.0;
        // With fewer than two asked shots, every cut on the main track is used.
        const QList<const Clip *> shots = asked.size() >= 2 ? asked : mainShots;
        const double half = 0.5 / effectiveFps(project.fps);
        // Two shots meet at a cut when the gap between them is under half a frame.
        auto meets = [&](const Clip *a, const Clip *b) {
            return std::abs(b->start - a->end()) < half;
        };
        int cuts = 0;
        for (qsizetype i = 0; i < shots.size(); ++i) {
            // A shot with no neighbour touching it is skipped; `cuts` counts each meeting once,
            // through `after`.
            const bool before = i > 0 && meets(shots[i - 1], shots[i]);
            const bool after = i + 1 < shots.size() && meets(shots[i], shots[i + 1]);
            if (!before && !after)
                continue;
            cuts += after;
            // inEnd and outStart are fractions of the shot: 0.25 and 0.75 on sides with a touching
            // neighbour, 0 and 1 otherwise.
            const double inEnd = before ? 0.25 : 0;
            const double outStart = after ? 0.75 : 1;
            const QUuid shotID = shots[i]->id;
            const IDSet ids = idsOf(*shots[i]);
            steps.append({shotID, u"Speed ramp"_s, ids, [=](Project &p) {
                              // The shot's speed is read when the edit runs; if the shot is gone,
                              // the step does nothing.
                              const Clip *shot = p.findClip(shotID);
                              if (!shot)
                                  return;
                              const double speed = shot->speed;
                              p.setSpeedRamp(ids, false, speed, 0, inEnd, outStart, 1, ramp, ramp);
                          }});
        }
        if (steps.isEmpty())
            return {std::nullopt, u"There are no cuts between shots to ramp into."_s};
        // A ramp of 4 over 2 cuts reads "Ramped up to 400% into 2 cuts and back down out of them."
        const QString said = u"Ramped up to "_s + speedPercent(ramp) + u"% into "_s +
                             QString::number(cuts) + u" cut"_s + (cuts == 1 ? QString() : u"s"_s) +
                             u" and back down out of "_s + (cuts == 1 ? u"it"_s : u"them"_s) +
                             u"."_s;
        return LocalCommand::planned(project, rampEdits(project, steps), said,
                                     LocalCommand::refusedSentence);
    }

    // An asked speed of 1 would change nothing, so it falls back to 0.3; "fast" or "speed up" with
    // no number gives 3.
    double moment = 0.3;
    if (speed)
        moment = *speed == 1 ? 0.3 : *speed;
    else if (holdsAny(lower, {u"fast"_s, u"speed up"_s}))
        moment = 3;
    QList<const Clip *> shots = asked;
    // With no asked shot, the main shot under the playhead is used, or else the longest one.
    if (shots.isEmpty()) {
        const Clip *under = nullptr;
        for (const Clip *c : mainShots)
            if (c->start <= pointers.playhead && pointers.playhead < c->end()) {
                under = c;
                break;
            }
        if (!under)
            for (const Clip *c : mainShots)
                if (!under || c->duration > under->duration)
                    under = c;
        shots.append(under);
    }
    const QString label = moment < 1 ? u"Slow-mo ramp"_s : u"Speed ramp"_s;
    for (const Clip *shotOf : shots) {
        const Clip &shot = *shotOf;
        double centre = 0.5;
        // Inside the shot, the moment centres on the playhead's source position, clamped to
        // 0.2–0.8 so centre ± 0.2 stays within 0–1; a fraction of 0.9 gives a moment over 0.6–1.0.
        if (shot.start < pointers.playhead && pointers.playhead < shot.end()) {
            // The floor keeps a zero-length source from dividing by zero.
            const double length = std::max(shot.sourceLength(), 0.000001);
            centre = std::clamp((shot.sourceTime(pointers.playhead) - shot.sourceStart) / length,
                                0.2, 0.8);
        }
        const IDSet ids = idsOf(shot);
        // The shot's speed at planning time is the one it eases back to outside the moment.
        const double own = shot.speed;
        steps.append({shot.id, label, ids, [=](Project &p) {
                          p.setSpeedRamp(ids, false, moment, centre - 0.2, centre - 0.1,
                                         centre + 0.1, centre + 0.2, own, own);
                      }});
    }
    // One shot reads "the shot"; more read as a count, e.g. "3 shots".
    const QString count =
        shots.size() == 1 ? u"the shot"_s : QString::number(shots.size()) + u" shots"_s;
    const QString said = (moment < 1 ? u"Slowed"_s : u"Sped up"_s) + u" a moment in "_s + count +
                         u" to "_s + speedPercent(moment) + u"%, easing in and out of it."_s;
    return LocalCommand::planned(project, rampEdits(project, steps), said,
                                 LocalCommand::refusedSentence);
}

} // namespace LocalRamp
