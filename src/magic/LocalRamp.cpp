#include "magic/LocalRamp.h"

#include "magic/LocalBrain.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;

namespace {

// Pointers into the planned project, which does not change while a plan is made.
QList<const Clip *> byStart(QList<const Clip *> clips) {
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip *a, const Clip *b) { return a->start < b->start; });
    return clips;
}

bool rampable(const Project &project, const Clip &c) {
    return c.kind == ClipKind::video && c.isTimedMedia() && !project.isTrackLocked(c.trackID);
}

QString percent(double speed) { return LocalCommand::rounded(speed * 100); }

} // namespace

namespace LocalRamp {

bool handles(const QString &request) {
    return holdsAny(request.toLower(),
                    {u"slow-mo moment"_s, u"slow mo moment"_s, u"slowmo moment"_s,
                     u"slow motion moment"_s, u"slow-motion moment"_s, u"ramp"_s});
}

bool asksForCuts(const QString &request) {
    return holdsAny(request.toLower(), {u"cut"_s, u"transition"_s, u"between"_s, u"into each"_s,
                                        u"into the next"_s, u"whip"_s});
}

LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project) {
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
    for (const auto &f : MagicMention::find(request, LocalCommand::assetList(project),
                                            MagicMention::clipLabels(project), {}, {})) {
        if (f.mention.kind == MagicMention::Kind::clip) {
            wanted.insert(f.mention.id);
            mentionedClip = true;
        }
        mentionedSelected = mentionedSelected || f.mention.kind == MagicMention::Kind::selected;
    }
    const QString lower = request.toLower();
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
        return project.unlockedClipIDs(project.withLinkedClips({shot.id}));
    };

    QList<MagicEdit> edits;
    if (asksForCuts(request)) {
        const double ramp = speed && *speed > 1 ? *speed : 4.0;
        const QList<const Clip *> shots = asked.size() >= 2 ? asked : mainShots;
        const double half = 0.5 / effectiveFps(project.fps);
        auto meets = [&](const Clip *a, const Clip *b) {
            return std::abs(b->start - a->end()) < half;
        };
        int cuts = 0;
        for (qsizetype i = 0; i < shots.size(); ++i) {
            const bool before = i > 0 && meets(shots[i - 1], shots[i]);
            const bool after = i + 1 < shots.size() && meets(shots[i], shots[i + 1]);
            if (!before && !after)
                continue;
            cuts += after;
            const double inEnd = before ? 0.25 : 0;
            const double outStart = after ? 0.75 : 1;
            const QUuid shotID = shots[i]->id;
            const IDSet ids = idsOf(*shots[i]);
            edits.append(MagicEdit::change(shotID, u"Speed ramp"_s, [=](Project &p) {
                const Clip *shot = p.findClip(shotID);
                if (!shot)
                    return;
                const double speed = shot->speed;
                LocalCommand::retimeRippling(p, ids, [&](Project &q) {
                    q.setSpeedRamp(ids, false, speed, 0, inEnd, outStart, 1, ramp, ramp);
                });
            }));
        }
        if (edits.isEmpty())
            return {std::nullopt, u"There are no cuts between shots to ramp into."_s};
        const QString said = u"Ramped up to "_s + percent(ramp) + u"% into "_s +
                             QString::number(cuts) + u" cut"_s + (cuts == 1 ? QString() : u"s"_s) +
                             u" and back down out of "_s + (cuts == 1 ? u"it"_s : u"them"_s) +
                             u"."_s;
        return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
    }

    double moment = 0.3;
    if (speed)
        moment = *speed == 1 ? 0.3 : *speed;
    else if (holdsAny(lower, {u"fast"_s, u"speed up"_s}))
        moment = 3;
    QList<const Clip *> shots = asked;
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
        if (shot.start < pointers.playhead && pointers.playhead < shot.end()) {
            const double length = std::max(shot.sourceLength(), 0.000001);
            centre = std::clamp((shot.sourceTime(pointers.playhead) - shot.sourceStart) / length,
                                0.2, 0.8);
        }
        const IDSet ids = idsOf(shot);
        const double own = shot.speed;
        edits.append(MagicEdit::change(shot.id, label, [=](Project &p) {
            LocalCommand::retimeRippling(p, ids, [&](Project &q) {
                q.setSpeedRamp(ids, false, moment, centre - 0.2, centre - 0.1, centre + 0.1,
                               centre + 0.2, own, own);
            });
        }));
    }
    const QString count =
        shots.size() == 1 ? u"the shot"_s : QString::number(shots.size()) + u" shots"_s;
    const QString said = (moment < 1 ? u"Slowed"_s : u"Sped up"_s) + u" a moment in "_s + count +
                         u" to "_s + percent(moment) + u"%, easing in and out of it."_s;
    return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
}

} // namespace LocalRamp
