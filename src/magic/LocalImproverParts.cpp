/*
 * Small helpers for the improver's later stages: converting a clip's source time to timeline time,
 * choosing beats a cut can land on, building edit actions that run against a project only when the
 * plan is applied, telling music beds apart from clip-linked sound, sorting sound effects by words
 * in their names, finding hard cuts and bursts of motion worth an effect, and turning the recipe's
 * gain targets into gain edits with a summary sentence. Every function only reads its inputs. The
 * actions capture their values by copy in lambdas, so they can run long after the call that made
 * them.
 */
#include "magic/LocalAddTracks.h"
#include "magic/LocalImprover.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace LocalImprover {

// Source seconds past sourceStart are divided by the speed, floored at 0.01 so a zero or negative
// speed cannot divide by zero. Example: start 10, sourceStart 2, speed 2 and sourceTime 6 give 10
// + 4 / 2 = 12.
double timelineTime(double sourceTime, const Clip &clip) {
    return clip.start + (sourceTime - clip.sourceStart) / std::max(clip.speed, 0.01);
}

// The 0.2 s margin leaves out beats at t and within 0.2 s after it; a beat exactly at t + 0.2 is
// left out too.
QList<double> beatsAfter(const QList<double> &beats, double t) {
    QList<double> result;
    for (const double b : beats)
        if (b > t + 0.2)
            result.append(b);
    return result;
}

// Each candidate keeps its index in `beats`, which isBarStart falls back on when the analysis has
// no beat times. The millionth of slack lets a beat that lies exactly on t + shortest or t +
// longest still count despite floating-point rounding.
QList<BeatCandidate> beatCandidates(const QList<double> &beats, double t, double shortest,
                                    double longest) {
    QList<BeatCandidate> result;
    for (qsizetype i = 0; i < beats.size(); ++i)
        if (t + shortest - 0.000001 <= beats[i] && beats[i] <= t + longest + 0.000001)
            result.append({i, beats[i]});
    return result;
}

// With no beat times, the offset itself is taken as the analysis beat index. Otherwise the
// timeline time is turned into a source time of the music clip and the closest analysis beat is
// found; the strict comparison keeps the earlier of two equally close beats.
bool isBarStart(const BeatCandidate &candidate, const Clip &music, const MusicAnalysis &analysis) {
    if (analysis.beats.isEmpty())
        return analysis.isBarStart(int(candidate.offset));
    const double source = music.sourceTime(candidate.element);
    qsizetype best = 0;
    for (qsizetype i = 1; i < analysis.beats.size(); ++i)
        if (std::abs(analysis.beats[i] - source) < std::abs(analysis.beats[best] - source))
            best = i;
    return analysis.isBarStart(int(best));
}

// An empty list gives none.
std::optional<BeatCandidate> nearest(const QList<BeatCandidate> &candidates, double goal) {
    std::optional<BeatCandidate> best;
    for (const BeatCandidate &c : candidates)
        if (!best || std::abs(c.element - goal) < std::abs(best->element - goal))
            best = c;
    return best;
}

// A still has no source timing to check against, so it is accepted at any time.
bool inSpan(double time, const Clip &clip, double from, double to) {
    return clip.kind == ClipKind::image || (from <= time && time <= to);
}

MagicEdit::Action setSpeedAction(const QSet<QUuid> &ids, double speed) {
    // The ids and speed are captured by value, so the action can run later against whichever
    // project the plan is applied to.
    return [ids, speed](Project &project) { project.setSpeed(speed, ids, false); };
}

MagicEdit::Action setFrameAction(qint64 width, qint64 height) {
    return [width, height](Project &project) {
        project.width = width;
        project.height = height;
        project.settingsLocked = true;
    };
}

MagicEdit::Action takeLookOffAction(const QUuid &clip) {
    return [clip](Project &project) {
        // A clip that no longer exists when the plan is applied is left alone.
        Clip *c = project.editClip(clip);
        if (!c)
            return;
        // Only the look is cleared and other grade settings stay; a grade that is neutral once the
        // look is gone is dropped altogether, so the clip carries no empty grade.
        ColorGrade grade = c->grade.value_or(ColorGrade());
        grade.look.reset();
        if (grade.isNeutral())
            c->grade.reset();
        else
            c->grade = grade;
    };
}

MagicEdit::Action addAudioTrackAction(const QUuid &track) {
    return [track](Project &project) { LocalAdd::appendAudioTrack(track, project); };
}

bool isMusicClip(const Clip &clip, const Project &project) {
    // Audio linked to another clip is refused before the asset lookup, so a shot's own sound never
    // counts as a music bed.
    if (clip.kind != ClipKind::audio || clip.linkID)
        return false;
    const MediaAsset *asset = project.findAsset(clip.assetID);
    // A missing asset, media that is not audio, or audio shorter than 8 s is not treated as music.
    return asset && asset->kind == MediaKind::audio && asset->duration >= 8;
}

// The shots' link ids are gathered first, so each project clip needs only one set lookup; the
// result follows project order, not shot order.
QList<Clip> linkedSound(const QList<Clip> &shots, const Project &project) {
    QSet<QUuid> links;
    for (const Clip &s : shots)
        if (s.linkID)
            links.insert(*s.linkID);
    QList<Clip> result;
    for (const Clip &c : project.clips)
        if (c.kind == ClipKind::audio && c.linkID && links.contains(*c.linkID))
            result.append(c);
    return result;
}

// Overlap is half-open: a clip that ends exactly at `start` or begins exactly at `end` leaves the
// track free. The parameters come end first, then start.
bool trackIsFree(const QUuid &track, const Project &project, double end, double start) {
    if (project.isTrackLocked(track))
        return false;
    return std::none_of(project.clips.begin(), project.clips.end(), [&](const Clip &c) {
        return c.trackID == track && c.start < end && c.end() > start;
    });
}

namespace {

// Matching is a substring test on the lower-cased name, so the word lists must be lower case; a
// name matches when it contains any listed word anywhere.
bool nameHasAny(const MediaAsset &asset, const QStringList &words) {
    const QString name = asset.name.toLower();
    return std::any_of(words.cbegin(), words.cend(),
                       [&](const QString &w) { return name.contains(w); });
}

} // namespace

// An asset can match both this list and hitEffects; otherEffects leaves such an asset out of the
// rest.
QList<MediaAsset> whooshEffects(const QList<MediaAsset> &effects) {
    static const QStringList words = {u"whoosh"_s,     u"swoosh"_s, u"swish"_s, u"woosh"_s,
                                      u"transition"_s, u"riser"_s,  u"sweep"_s};
    QList<MediaAsset> result;
    for (const MediaAsset &a : effects)
        if (nameHasAny(a, words))
            result.append(a);
    return result;
}

QList<MediaAsset> hitEffects(const QList<MediaAsset> &effects) {
    static const QStringList words = {u"hit"_s,   u"impact"_s, u"boom"_s,      u"thud"_s,
                                      u"punch"_s, u"slam"_s,   u"bass drop"_s, u"drop"_s};
    QList<MediaAsset> result;
    for (const MediaAsset &a : effects)
        if (nameHasAny(a, words))
            result.append(a);
    return result;
}

// Assets are compared by id, and the remaining effects keep their input order.
QList<MediaAsset> otherEffects(const QList<MediaAsset> &effects, const QList<MediaAsset> &whooshes,
                               const QList<MediaAsset> &hits) {
    QSet<QUuid> named;
    for (const MediaAsset &a : whooshes)
        named.insert(a.id);
    for (const MediaAsset &a : hits)
        named.insert(a.id);
    QList<MediaAsset> result;
    for (const MediaAsset &a : effects)
        if (!named.contains(a.id))
            result.append(a);
    return result;
}

// Averages the last two (or first two) played samples, or only one when the clip plays a single
// sample; a clip with no played samples gives none.
std::optional<std::pair<double, double>> edgeLook(const Clip &clip, bool atEnd,
                                                  const Analyses &analyses) {
    const QList<ClipAnalysis::Sample> played = samples(clip, analyses);
    if (played.isEmpty())
        return std::nullopt;
    const qsizetype n = std::min<qsizetype>(2, played.size());
    const qsizetype from = atEnd ? played.size() - n : 0;
    double luma = 0, color = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        luma += played[i].luma;
        color += played[i].color;
    }
    return std::pair{luma / double(n), color / double(n)};
}

// At least two shots and a start for each are needed; otherwise no moments are returned.
QList<Moment> moments(const QList<Clip> &shots, const QList<double> &starts,
                      const Analyses &analyses) {
    QList<Moment> found;
    if (shots.size() < 2 || starts.size() < shots.size())
        return found;
    for (qsizetype i = 0; i + 1 < shots.size(); ++i) {
        const auto end = edgeLook(shots[i], true, analyses);
        const auto start = edgeLook(shots[i + 1], false, analyses);
        if (!end || !start)
            continue;
        // A luma difference counts twice as much as a colour difference, and a change of media
        // adds 0.1. Example: luma 0.4 to 0.5 and colour 0.2 to 0.3 between different assets give
        // 0.3 + 0.15 + 0.1 = 0.55, which passes 0.5; the same change within one asset gives 0.45,
        // which does not.
        double change =
            3 * std::abs(end->first - start->first) + 1.5 * std::abs(end->second - start->second);
        if (shots[i].assetID != shots[i + 1].assetID)
            change += 0.1;
        if (change >= 0.5) // false for NaN
            found.append({starts[i + 1], MomentKind::cut, change});
    }

    // Played samples are gathered once per shot and reused below. The pool of finite motion values
    // sets a threshold relative to the motion in these shots.
    QList<double> pool;
    QList<QList<ClipAnalysis::Sample>> played;
    for (const Clip &shot : shots) {
        played.append(samples(shot, analyses));
        for (const ClipAnalysis::Sample &s : played.last())
            if (std::isfinite(s.motion))
                pool.append(s.motion);
    }
    // With eight or more values, the threshold is the largest of the 95th-percentile value, three
    // times the median and 0.02. Example: for 20 values, the median is at index 10 of the sorted
    // pool and the high value at index floor(19 × 0.95) = 18.
    if (pool.size() > 7) {
        std::sort(pool.begin(), pool.end());
        const double median = pool[pool.size() / 2];
        const double high = pool[qsizetype(double(pool.size() - 1) * 0.95)];
        const double threshold = std::max({high, 3 * median, 0.02});
        for (qsizetype i = 0; i < shots.size(); ++i) {
            const Clip &shot = shots[i];
            const double shotStart = starts[i];
            const double shotEnd =
                i + 1 < starts.size() ? starts[i + 1] : shotStart + shot.duration;
            for (const ClipAnalysis::Sample &s : played[i]) {
                // The test is written negated so that a NaN motion value is skipped.
                if (!(s.motion >= threshold))
                    continue;
                // This is the same mapping as timelineTime, but it starts from the shot's laid-out
                // start rather than clip.start.
                const double t =
                    shotStart + (s.time - shot.sourceStart) / std::max(shot.speed, 0.01);
                // Ramped or reversed shots can map a sample outside the shot.
                if (!(t >= shotStart && t <= shotEnd))
                    continue;
                // A motion moment within 1.5 s of any moment already found, cut or motion, is
                // dropped. Cuts therefore win over nearby motion, and the earliest of several
                // close motion peaks stays.
                const bool near = std::any_of(found.cbegin(), found.cend(), [&](const Moment &m) {
                    return std::abs(m.time - t) < 1.5;
                });
                if (!near)
                    found.append({t, MomentKind::motion, 0.5 + 0.1 * s.motion / threshold});
            }
        }
    }
    // Because cuts are appended before motion, the stable sort keeps cuts first and earlier
    // moments first among equal scores.
    std::stable_sort(found.begin(), found.end(),
                     [](const Moment &a, const Moment &b) { return a.score > b.score; });
    return found;
}

namespace {
template <class List>
bool anyEffect(const List &clips, const QSet<QUuid> &effects, double from, double to) {
    return std::any_of(clips.begin(), clips.end(), [&](const Clip &c) {
        return c.assetID && effects.contains(*c.assetID) && c.start < to && c.end() > from;
    });
}
} // namespace

bool hasEffect(const QList<Clip> &clips, const QSet<QUuid> &effects, double from, double to) {
    return anyEffect(clips, effects, from, to);
}

bool hasEffect(const Project &project, const QSet<QUuid> &effects, double from, double to) {
    return anyEffect(project.clips, effects, from, to);
}

QList<std::pair<double, double>> effectRanges(const QList<PlannedEffect> &effects, double from,
                                              double to) {
    QList<std::pair<double, double>> result;
    for (const PlannedEffect &e : effects) {
        // A whoosh starts ahead of its moment by 60 % of its length, at most 0.5 s; any other
        // effect starts 0.03 s early. Example: a 0.5 s whoosh at 12 s gets a 0.3 s lead and covers
        // 11.7 to 12.2, with both ends clamped to from and to.
        const double lead = e.whoosh ? std::min(0.6 * e.asset.duration, 0.5) : 0.03;
        const double start = std::max(from, e.time - lead);
        result.append({start, std::min(start + e.asset.duration, to)});
    }
    return result;
}

// Gain edits follow project clip order. Only clips named in the recipe whose current gain is more
// than 0.05 dB from the target get one; recipe ids missing from the project are ignored.
QList<MagicEdit> levelEdits(const Project &project, const LocalRecipe &recipe) {
    QList<MagicEdit> edits;
    if (recipe.levelGains.isEmpty())
        return edits;
    for (const Clip &c : project.clips) {
        const auto it = recipe.levelGains.constFind(c.id);
        if (it != recipe.levelGains.cend() && std::abs(*it - c.gainDB) > 0.05)
            edits.append(MagicEdit::gain(c.id, c.gainDB, *it));
    }
    return edits;
}

QString levelSentence(const QList<MagicEdit> &edits, const LocalRecipe &recipe) {
    // Only gain edits are counted, so other edits in the list do not change the number. Example:
    // one gives "set 1 audio clip to the same level" and three give "set 3 audio clips to the same
    // level".
    const auto n = std::count_if(edits.cbegin(), edits.cend(),
                                 [](const MagicEdit &e) { return e.as<MagicEdit::Gain>(); });
    QString text = u"set "_s + QString::number(n) + u" audio clip"_s +
                   (n == 1 ? QString() : u"s"_s) + u" to the same level"_s;
    // The names of silent clips are joined with commas, and the verbs agree with how many there
    // are.
    if (!recipe.levelSilent.isEmpty()) {
        const bool one = recipe.levelSilent.size() == 1;
        text += u" ("_s + recipe.levelSilent.join(u", "_s) + u" "_s + (one ? u"has"_s : u"have"_s) +
                u" no sound, so "_s + (one ? u"it was"_s : u"they were"_s) + u" left as "_s +
                (one ? u"it is"_s : u"they are"_s) + u")"_s;
    }
    return text;
}

// Only video clips are compared, and differences of up to 0.001 count as equal.
bool speedDiffers(const QList<Clip> &shots, double speed) {
    return std::any_of(shots.cbegin(), shots.cend(), [&](const Clip &c) {
        return c.kind == ClipKind::video && std::abs(c.speed - speed) > 0.001;
    });
}

} // namespace LocalImprover
