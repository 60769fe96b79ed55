/*
 * Rates shots and trims the shot list. A scorer is built from the samples of every item the shots
 * use, and each shot's played samples are averaged into a quality. Those qualities decide which of
 * two repeated shots stays, which shots count as weak, and where a shortened video shot should
 * start in its source. Recipe lists filter shots by media id, pace settings give each shot a
 * target length that maxLength and canGrow bound, and small helpers order clips by track and find
 * the look most shots share. The scorer from shotScorer must exist before quality, qualities,
 * bestStart or dropRepeats can use it.
 */
#include "magic/LocalImprover.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace LocalImprover {

// The population holds pointers to sample lists inside `analyses`, so `analyses` must stay
// unchanged while the scorer is built. Example: an item used by three shots appears once, with
// times 3.
ShotScorer shotScorer(const QList<Clip> &shots, const Analyses &analyses) {
    // Every shot adds its item's samples; items counted once each, with how many shots use them.
    QList<AutoPlanner::SampleGroup> population;
    QHash<QUuid, qsizetype> groupOf;
    bool any = false;
    for (const Clip &shot : shots)
        if (shot.assetID)
            if (const auto it = analyses.constFind(*shot.assetID); it != analyses.cend()) {
                auto g = groupOf.find(*shot.assetID);
                if (g == groupOf.end()) {
                    g = groupOf.insert(*shot.assetID, population.size());
                    population.append({&it->samples, 0});
                }
                ++population[*g].times;
                // A scorer is made only when at least one item has samples; otherwise every sample
                // scores 0.5.
                any = any || !it->samples.isEmpty();
            }
    ShotScorer result;
    if (any)
        result.scorer = AutoPlanner::weightedScorer(population);
    return result;
}

bool isShot(const Clip &clip) {
    // Text and audio clips, and any clip without media, are not shots.
    return (clip.kind == ClipKind::video || clip.kind == ClipKind::image) && clip.assetID;
}

bool isShot(const Clip &clip, const QUuid &onTrack) {
    return clip.trackID == onTrack && isShot(clip);
}

bool hasPictureMedia(const QUuid &track, const Project &project) {
    return std::any_of(project.clips.begin(), project.clips.end(),
                       [&](const Clip &c) { return isShot(c, track); });
}

std::pair<double, double> sourceRange(const Clip &clip) {
    return {clip.sourceStart, clip.sourceStart + clip.sourceLength()};
}

// The bounds are inclusive, so a sample exactly at either end of the played range counts; a still
// plays every sample of its item.
QList<ClipAnalysis::Sample> samples(const Clip &clip, const Analyses &analyses) {
    if (!clip.assetID)
        return {};
    const auto it = analyses.constFind(*clip.assetID);
    if (it == analyses.cend())
        return {};
    if (clip.kind == ClipKind::image)
        return it->samples;
    const auto [from, to] = sourceRange(clip);
    QList<ClipAnalysis::Sample> result;
    for (const ClipAnalysis::Sample &s : it->samples)
        if (from <= s.time && s.time <= to)
            result.append(s);
    return result;
}

// A clip without media, analysis or played samples gets the neutral 0.5. Example: played samples
// scoring 0.4 and 0.8 give 0.6.
double quality(const Clip &clip, const Analyses &analyses, const ShotScorer &scorer) {
    const QList<ClipAnalysis::Sample> played = samples(clip, analyses);
    if (played.isEmpty())
        return 0.5;
    double sum = 0;
    for (const ClipAnalysis::Sample &s : played)
        sum += scorer(s);
    return sum / double(played.size());
}

QList<double> qualities(const QList<Clip> &shots, const Analyses &analyses,
                        const ShotScorer &scorer) {
    QList<double> result;
    result.reserve(shots.size());
    for (const Clip &shot : shots)
        result.append(quality(shot, analyses, scorer));
    return result;
}

double bestStart(const Clip &clip, const Analyses &analyses, const ShotScorer &scorer,
                 double length) {
    // Stills, clips without media and clips whose item has no samples keep their current start.
    if (clip.kind != ClipKind::video || !clip.assetID)
        return clip.sourceStart;
    const auto it = analyses.constFind(*clip.assetID);
    if (it == analyses.cend() || it->samples.isEmpty())
        return clip.sourceStart;
    const auto [s0, s1] = sourceRange(clip);
    // w is the source span that `length` timeline seconds cover at this speed; when that span does
    // not fit between s0 and s1, the current start stays.
    const double w = length * clip.speed;
    if (!(s0 + w <= s1 + 0.000001))
        return s0;
    QList<double> times, scores;
    for (const ClipAnalysis::Sample &s : it->samples) {
        times.append(s.time);
        scores.append(scorer(s));
    }
    if (!std::is_sorted(times.cbegin(), times.cend()))
        return s0; // a record out of time order is never stored
    SampleWindows windows(times, scores);
    std::optional<std::pair<double, double>> best; // (start, score)
    const double lastTime = times.last();
    // Starts are tried every 0.1 s from s0 and computed as s0 + k × 0.1 rather than by repeated
    // addition, so rounding does not build up. Example: s0 0, s1 10 and length 3 at speed 2 give w
    // 6, so starts run from 0 to 4.0. When windows.at gives none, k jumps to the step nextUseful
    // returns.
    for (qint64 k = 0;;) {
        const double v = s0 + double(k) * 0.1;
        if (!(v + w <= s1 + 0.000001) || v > lastTime)
            break;
        if (const auto win = windows.at(v, v + w)) {
            // The strict comparison keeps the earliest of equally scoring starts.
            if (!best || win->score() > best->second)
                best = std::pair{v, win->score()};
            ++k;
        } else {
            k = windows.nextUseful(k, s0, 0.1, w);
        }
    }
    return best ? best->first : s0;
}

namespace {

bool repeats(const Clip &a, const Clip &b) {
    if (!a.assetID || a.assetID != b.assetID || a.kind != b.kind)
        return false;
    // Any two stills of one item repeat each other.
    if (a.kind == ClipKind::image)
        return true;
    const auto [as, ae] = sourceRange(a);
    const auto [bs, be] = sourceRange(b);
    const double overlap = std::max(0.0, std::min(ae, be) - std::max(as, bs));
    // Example: source ranges 0–4 and 1–8 overlap 3 of the shorter 4 s, which is 0.75 and a repeat;
    // 0–4 and 2–8 overlap exactly half, which is not. The 0.01 floor keeps a zero-length range
    // from dividing by zero.
    return overlap / std::max(std::min(ae - as, be - bs), 0.01) > 0.5;
}

} // namespace

// Only shots of one item can repeat each other, so each shot is held against the later shots
// of its item alone, in the order of the plain pairwise loop, and the shots that go are
// marked rather than taken out of the list one by one.
qsizetype dropRepeats(QList<Clip> &shots, QList<Clip> &removed, const Analyses &analyses,
                      const ShotScorer &scorer) {
    const qsizetype n = shots.size();
    // The pointers aim into `shots`, which is read through std::as_const so the reads cannot
    // detach the list; the list is replaced only after the loop, so the pointers stay valid
    // throughout.
    std::vector<const Clip *> at(static_cast<size_t>(n)); // the shot now in each place
    // byAsset lists each item's positions in list order. place gives each shot's index within its
    // item's list, so the inner loop starts just after it.
    QHash<QUuid, std::vector<qsizetype>> byAsset;
    std::vector<size_t> place(size_t(n), 0); // the shot's position in its item's list
    for (qsizetype i = 0; i < n; ++i) {
        const Clip &shot = std::as_const(shots)[i];
        at[size_t(i)] = &shot;
        if (shot.assetID) {
            std::vector<qsizetype> &group = byAsset[*shot.assetID];
            place[size_t(i)] = group.size();
            group.push_back(i);
        }
    }
    std::vector<bool> gone(size_t(n), false);
    qsizetype count = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (gone[size_t(i)] || !at[size_t(i)]->assetID)
            continue;
        const std::vector<qsizetype> &group = *byAsset.constFind(*at[size_t(i)]->assetID);
        for (size_t k = place[size_t(i)] + 1; k < group.size(); ++k) {
            const qsizetype j = group[k];
            if (gone[size_t(j)] || !repeats(*at[size_t(i)], *at[size_t(j)]))
                continue;
            // When the later shot scores higher, it takes over the earlier place and the earlier
            // shot goes; on equal quality the earlier shot stays. Either way the later place is
            // marked gone, and the shot now in place i is held against the remaining later shots.
            if (quality(*at[size_t(j)], analyses, scorer) >
                quality(*at[size_t(i)], analyses, scorer)) {
                removed.append(*at[size_t(i)]);
                at[size_t(i)] = at[size_t(j)];
            } else {
                removed.append(*at[size_t(j)]);
            }
            gone[size_t(j)] = true;
            ++count;
        }
    }
    // The list is rebuilt only when something went, copying the shot now held in each remaining
    // place, so a winner appears where its loser was.
    if (count > 0) {
        QList<Clip> left;
        left.reserve(n - count);
        for (qsizetype i = 0; i < n; ++i)
            if (!gone[size_t(i)])
                left.append(*at[size_t(i)]);
        shots = std::move(left);
    }
    return count;
}

// An item used by several clips appears once per clip.
QList<ClipAnalysis> analysesOfShots(const QList<Clip> &clips, const Analyses &analyses) {
    QList<ClipAnalysis> result;
    for (const Clip &c : clips)
        if (c.assetID)
            if (const auto it = analyses.constFind(*c.assetID); it != analyses.cend())
                result.append(*it);
    return result;
}

namespace {

bool inSet(const std::optional<QUuid> &id, const QSet<QUuid> &set) {
    return id && set.contains(*id);
}

} // namespace

// Clips without media count as not kept, matching keepOnly, which removes them too.
QList<Clip> notKept(const QList<Clip> &shots, const LocalRecipe &recipe) {
    QList<Clip> result;
    for (const Clip &c : shots)
        if (!inSet(c.assetID, recipe.keepOnly))
            result.append(c);
    return result;
}

void keepOnly(QList<Clip> &shots, const LocalRecipe &recipe) {
    shots.removeIf([&](const Clip &c) { return !inSet(c.assetID, recipe.keepOnly); });
}

QList<Clip> takenOut(const QList<Clip> &shots, const LocalRecipe &recipe) {
    QList<Clip> result;
    for (const Clip &c : shots)
        if (inSet(c.assetID, recipe.takeOut))
            result.append(c);
    return result;
}

// Clips without media are never taken out.
void takeOut(QList<Clip> &shots, const LocalRecipe &recipe) {
    shots.removeIf([&](const Clip &c) { return inSet(c.assetID, recipe.takeOut); });
}

QList<qsizetype> positionsBelow(const QList<double> &values, double threshold) {
    QList<qsizetype> result;
    for (qsizetype i = 0; i < values.size(); ++i)
        if (values[i] < threshold)
            result.append(i);
    return result;
}

// `values` must hold an entry at every listed position; positions with equal values keep their
// order.
void sortPositions(QList<qsizetype> &positions, const QList<double> &values) {
    std::stable_sort(positions.begin(), positions.end(),
                     [&](qsizetype a, qsizetype b) { return values[a] < values[b]; });
}

// The span is clamped to the list, so an empty or out-of-range span gives none; the strict
// comparison keeps the earliest of equal values.
std::optional<qsizetype> weakestIndex(const QList<double> &values, qsizetype from, qsizetype to) {
    std::optional<qsizetype> best;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min(to, values.size()); ++i)
        if (!best || values[i] < values[*best])
            best = i;
    return best;
}

void removeShots(QList<Clip> &shots, const QSet<QUuid> &ids) {
    shots.removeIf([&](const Clip &c) { return ids.contains(c.id); });
}

double pacedLength(const Clip &clip, const LocalRecipe &recipe, bool focused) {
    const double d = clip.duration;
    // Calm shortens only shots over 6 s, to 80 % but not under 4 s: 10 s becomes 8 and 7 s becomes
    // 5.6. Fast shortens shots over 2 s to half, held between 1.2 and 2.5 s: 3 s becomes 1.5, 8 s
    // becomes 2.5 and 2.2 s becomes 1.2.
    switch (recipe.pace) {
    case LocalRecipe::Pace::calm:
        return d > 6 ? std::max(0.8 * d, 4.0) : d;
    case LocalRecipe::Pace::fast:
        return d > 2 ? std::max(std::min(0.5 * d, 2.5), 1.2) : d;
    case LocalRecipe::Pace::unchanged:
        break;
    }
    // With the pace unchanged, a focused edit and shots of 3.5 s or less keep their length. Longer
    // shots go to 60 %, held between 2.5 and 4.5 s: 5 s becomes 3 and 10 s becomes 4.5. The result
    // is never longer than the shot.
    if (focused || !(d > 3.5))
        return d;
    const double paced = std::max(std::min(0.6 * d, 4.5), 2.5);
    return paced < d ? paced : d;
}

QList<std::pair<QUuid, double>> pacedLengths(const QList<Clip> &shots, const LocalRecipe &recipe,
                                             bool focused) {
    QList<std::pair<QUuid, double>> result;
    for (const Clip &c : shots)
        result.append({c.id, pacedLength(c, recipe, focused)});
    return result;
}

double maxLength(const Clip &clip, const Project &project) {
    if (clip.kind == ClipKind::image)
        return 30;
    const MediaAsset *asset = project.findAsset(clip.assetID);
    // A video's room is its media length at the clip's speed, or its own duration when the asset
    // is missing, and never less than what it already plays. Example: a 20 s asset at speed 2
    // gives 10 s.
    const double length = (asset ? asset->duration : clip.duration) / std::max(clip.speed, 0.01);
    return std::max(length, clip.duration);
}

// A clip without a planned length cannot grow; a clip with one grows only when more than 0.05 s is
// left to spare.
bool canGrow(const Clip &clip, const Project &project, const QHash<QUuid, double> &lengths) {
    const auto it = lengths.constFind(clip.id);
    return it != lengths.cend() && maxLength(clip, project) - *it > 0.05;
}

namespace {
template <class List> QList<Clip> textClips(const List &clips) {
    QList<Clip> result;
    for (const Clip &c : clips)
        if (c.kind == ClipKind::text)
            result.append(c);
    return result;
}
} // namespace

QList<Clip> titles(const QList<Clip> &clips) { return textClips(clips); }
QList<Clip> titles(const Project &project) { return textClips(project.clips); }

// Only video tracks are numbered; for a repeated id, the first position wins.
QHash<QUuid, qsizetype> trackIndexTable(const Project &project) {
    QHash<QUuid, qsizetype> table;
    for (qsizetype i = 0; i < project.videoTracks.size(); ++i)
        if (!table.contains(project.videoTracks[i].id))
            table.insert(project.videoTracks[i].id, i);
    return table;
}

// Clips on tracks missing from the table sort as position 0, alongside the first track, and the
// stable sort keeps their order within each track.
void sortByTrack(QList<Clip> &clips, const QHash<QUuid, qsizetype> &table) {
    std::stable_sort(clips.begin(), clips.end(), [&](const Clip &a, const Clip &b) {
        return table.value(a.trackID, 0) < table.value(b.trackID, 0);
    });
}

// Looks are counted in first-worn order, so the strict comparison below settles ties in favour of
// the look worn first. Shots without a grade or look are skipped, and none is returned when no
// shot wears a look.
std::optional<QString> mostCommonLook(const QList<Clip> &shots) {
    QStringList order; // looks in the order they are first worn
    QHash<QString, int> counts;
    for (const Clip &c : shots) {
        if (!c.grade || !c.grade->look)
            continue;
        if (!counts.contains(*c.grade->look))
            order.append(*c.grade->look);
        ++counts[*c.grade->look];
    }
    std::optional<QString> best;
    for (const QString &look : order)
        if (!best || counts.value(look) > counts.value(*best))
            best = look;
    return best;
}

} // namespace LocalImprover
