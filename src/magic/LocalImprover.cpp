/*
 * Plans an automatic tidy-up of the timeline from a parsed LocalRecipe and returns it as an
 * Outcome: a MagicPlan of edits, a short summary and notes. improve() takes one of three paths. A
 * recipe that only levels audio goes to levellingOnly, and a recipe with a speed goes to
 * speedChange. Anything else fills a Work, which holds references to the inputs plus the state
 * built up so far, and runs its steps in a fixed order. Each step appends MagicEdits and notes and
 * leaves fields that later steps read: lengths, then starts and newEnd, then music track ids.
 * Level edits are computed last, on a copy with every other edit applied.
 */
#include "magic/LocalImprover.h"

#include "magic/DraftPlan.h"
#include "magic/LocalBrain.h"
#include "magic/LocalOutcome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace LocalImprover {

namespace {

// printf-style numbers in the C locale, as the summaries are written.
template <class... Args> QString cFormat(const char *format, Args... args) {
    // snprintf cuts output longer than 255 characters short instead of writing past the buffer.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return QString::fromUtf8(buffer);
}

// Capitalises the first letter of each non-empty note, joins them with ". " and ends with a
// period. For example, {"no music", "", "too short"} gives "No music. Too short." With no
// non-empty notes it returns a null QString, which improve() then replaces with a default message.
QString sentence(const QStringList &notes) {
    QStringList parts;
    for (const QString &note : notes)
        if (!note.isEmpty())
            parts.append(note.left(1).toUpper() + note.mid(1));
    return parts.isEmpty() ? QString() : parts.join(u". "_s) + u'.';
}

// A plan over the unchanged project with no edits, so the user sees `message` instead of a
// summary; always marked focused.
Outcome emptyOutcome(const Project &project, QStringList notes, QString message) {
    Outcome outcome;
    outcome.plan = MagicPlan{project, {}};
    outcome.notes = std::move(notes);
    outcome.focused = true;
    outcome.message = std::move(message);
    return outcome;
}

// The summary is the parts joined with ", "; the plan itself comes from DraftPlan over the
// original project, not a copy.
Outcome plannedOutcome(const Project &project, const QList<MagicEdit> &edits,
                       const QStringList &parts, QStringList notes, bool focused) {
    Outcome outcome;
    outcome.plan = DraftPlan::plan(project, edits);
    outcome.summary = parts.join(u", "_s);
    outcome.notes = std::move(notes);
    outcome.focused = focused;
    return outcome;
}

// Works on a copy, so the caller's project is untouched; used to measure clips as they will be
// once `edits` have run.
Project applied(const Project &project, const QList<MagicEdit> &edits) {
    Project copy = project;
    for (const MagicEdit &edit : edits)
        DraftPlan::applyEdit(copy, edit);
    return copy;
}

// "none" means taking looks off, so it does not count as a look to apply here.
bool realLook(const std::optional<QString> &look) { return look && *look != u"none"_s; }

// True when giving the clip `look` would change it: it has no grade, no look, or a different one.
bool wearsOtherLook(const Clip &clip, const QString &look) {
    return !clip.grade || !clip.grade->look || *clip.grade->look != look;
}

// Handles a recipe that asks only for levelling, plus an optional look, and always returns an
// outcome. When there are no level gains, the "no audio" message wins even if look edits were
// made.
std::optional<Outcome> levellingOnly(const Project &project, const LocalRecipe &recipe) {
    QList<MagicEdit> edits = levelEdits(project, recipe);
    // Counted before look edits are appended, so the summary mentions levelling only when at least
    // one level edit exists.
    const qsizetype gains = edits.size();
    if (realLook(recipe.look))
        for (const Clip &c : project.clips)
            if ((c.kind == ClipKind::video || c.kind == ClipKind::image) &&
                wearsOtherLook(c, *recipe.look))
                edits.append(MagicEdit::look(c.id, *recipe.look));
    if (recipe.levelGains.isEmpty())
        return emptyOutcome(project, {}, u"There's no audio on the timeline to level."_s);
    if (edits.isEmpty())
        return emptyOutcome(project, {}, u"Your audio clips are already at the same level."_s);
    QStringList parts;
    if (gains > 0)
        parts.append(levelSentence(edits, recipe));
    if (realLook(recipe.look))
        parts.append(u"one look ("_s + *recipe.look + u')');
    return plannedOutcome(project, edits, parts, {}, true);
}

// Returns nullopt for a non-finite speed or when nothing would change; otherwise plans the speed,
// the look, then levels measured after both.
std::optional<Outcome> speedChange(const Project &project, const Track &mainTrack,
                                   const QList<Clip> &shots, const LocalRecipe &recipe) {
    const double speed = *recipe.speed;
    if (!std::isfinite(speed))
        return std::nullopt;
    IDSet shotIDs;
    for (const Clip &s : shots)
        shotIDs.insert(s.id);
    // The speed applies to the shots and every clip linked to them, minus those on locked tracks.
    const IDSet ids = project.unlockedClipIDs(project.withLinkedClips(shotIDs));
    QList<MagicEdit> edits;
    if (speedDiffers(shots, speed))
        edits.append(MagicEdit::change(shots.first().id, cFormat("Speed \u00d7%g", speed),
                                       setSpeedAction(ids, speed)));
    if (realLook(recipe.look))
        for (const Clip &s : shots)
            if (wearsOtherLook(s, *recipe.look))
                edits.append(MagicEdit::look(s.id, *recipe.look));
    // Levels are measured on the project after the speed and look edits, since changing speed
    // changes what the levels see.
    Project after = applied(project, edits);
    const QList<MagicEdit> levels = levelEdits(after, recipe);
    edits.append(levels);
    if (edits.isEmpty())
        return std::nullopt;
    // `levels` are applied onto `after` alone, because `edits` now already holds them and applying
    // all of `edits` again would double the speed and look changes.
    after = applied(after, levels);

    // Spans run from the first shot's start; the new end is the latest end of any main-track clip
    // after the edits, not only of the shots.
    const double first = shots.first().start;
    double oldEnd = first, newEnd = first;
    for (const Clip &s : shots)
        oldEnd = std::max(oldEnd, s.end());
    for (const Clip &c : after.clips)
        if (c.trackID == mainTrack.id)
            newEnd = std::max(newEnd, c.end());
    // %% prints a literal percent, so speed 0.5 reads "set every clip to 50% speed (...)".
    QStringList parts{cFormat("set every clip to %g%% speed (%.1fs to %.1fs)", speed * 100,
                              oldEnd - first, newEnd - first)};
    if (realLook(recipe.look))
        parts.append(u"one look ("_s + *recipe.look + u')');
    if (!levels.isEmpty())
        parts.append(levelSentence(levels, recipe));
    return plannedOutcome(project, edits, parts, {}, true);
}

// Everything one call works with, as the steps pass it on.
struct Work {
    const Project &project;
    const Analyses &analyses;
    const std::optional<MusicAnalysis> &music;
    const LocalRecipe &recipe;
    const std::optional<MediaAsset> &musicAsset;

    Work(const Project &project, const Analyses &analyses,
         const std::optional<MusicAnalysis> &music, const LocalRecipe &recipe,
         const std::optional<MediaAsset> &musicAsset)
        : project(project), analyses(analyses), music(music), recipe(recipe),
          musicAsset(musicAsset) {}

    // Placeholder; improve() sets the project's effective rate before any snapping happens.
    double fps = 30;
    Track mainTrack{TrackKind::video};
    QList<Clip> shots;
    ShotScorer scorer;
    // True when the recipe narrows the footage. It then skips dropping repeats and weak shots,
    // exposure fixes and doubled-title removal, and marks the outcome focused.
    bool focused = false;
    QList<Clip> kept, removed;
    // namedCount counts shots removed by keepOnly or takeOut. weakCount is set in improve() as
    // whatever else is in `removed` besides repeats and named shots.
    qsizetype namedCount = 0, repeatCount = 0, weakCount = 0;
    // Target length per kept clip id. targetLength falls back to the paced length for ids without
    // an entry.
    QHash<QUuid, double> lengths;
    // Set when the asked length exceeds the footage; rebuildMainTrack then removes and re-places
    // shots instead of trimming them.
    bool lengthened = false;
    std::optional<double> seconds;
    double editStart = 0, oldEnd = 0, newEnd = 0;
    // starts holds one more entry than durations: starts[k] is where kept[k] begins, and the last
    // entry is the end of the edit.
    QList<double> starts, durations;
    QList<MagicEdit> edits;
    QStringList notes;
    // Ids already removed by clearRest or doubled-title removal, so later passes in
    // tidyOtherTracks skip them.
    QSet<QUuid> cleared;
    qsizetype adjustedCount = 0, lookCount = 0, effectCount = 0;
    bool noMoment = false;
    // existingMusic is the longest music clip, keptMusic is the bed the cuts may follow, and
    // newMusic is a bed placed from Media.
    std::optional<Clip> existingMusic, keptMusic, newMusic;
    bool musicStays = false, musicOut = false, retimed = false, beatCut = false;
    std::optional<QString> targetLook;

    // Rounds to the nearest frame: at 30 fps, 1.017 s becomes round(30.51)/30 = 31/30 ≈ 1.033 s.
    double snap(double t) const { return std::round(t * fps) / fps; }
    double targetLength(const Clip &c) const {
        const auto it = lengths.constFind(c.id);
        return it != lengths.cend() ? *it : pacedLength(c, recipe, focused);
    }
    bool locked(const QUuid &track) const { return project.isTrackLocked(track); }

    // Positions in `clips` of each link group, in project order; made once, as a long edit
    // asks for the group of every shot.
    QHash<QUuid, QList<qsizetype>> linkGroups;
    // Must run before sameOrLinked or itsIDs. The positions index project.clips, so they hold only
    // while the project stays as it is.
    void indexLinks() {
        for (qsizetype i = 0; i < project.clips.size(); ++i)
            if (project.clips[i].linkID)
                linkGroups[*project.clips[i].linkID].append(i);
    }
    // The clip itself or, when linked, its whole group, in project order.
    QList<Clip> sameOrLinked(const Clip &clip) const {
        // A clip without a link, or whose group was never indexed, stands for itself.
        if (!clip.linkID || !linkGroups.contains(*clip.linkID))
            return {clip};
        QList<Clip> result;
        for (const qsizetype i : linkGroups.value(*clip.linkID))
            result.append(project.clips[i]);
        return result;
    }
    // The clip's id with the clips linked to it, without those on locked tracks.
    QList<QUuid> itsIDs(const Clip &clip) const {
        QList<QUuid> result;
        const auto take = [&](const Clip &c) {
            if (!locked(c.trackID))
                result.append(c.id);
        };
        const auto group = clip.linkID ? linkGroups.constFind(*clip.linkID) : linkGroups.cend();
        if (group == linkGroups.cend()) {
            take(clip);
            return result;
        }
        for (const qsizetype i : *group)
            take(project.clips[i]);
        return result;
    }
    // A linear scan of the video tracks for each call.
    bool onVideoTrack(const Clip &c) const {
        return std::any_of(project.videoTracks.begin(), project.videoTracks.end(),
                           [&](const Track &t) { return t.id == c.trackID; });
    }

    void chooseShots();
    void fitLengths();
    void prepareMusic();
    void placeTimes();
    void frame();
    void rebuildMainTrack();
    void tidyOtherTracks();
    void musicEdits();
    void looks();
    void soundEffects();
    QStringList summary(const QList<MagicEdit> &levels) const;
};

// Named filters come first, and their removals are counted as named. Unless focused, repeats are
// dropped, and then, with five or more shots, up to a quarter of the weakest. The kept list ends
// sorted by start.
void Work::chooseShots() {
    kept = shots;
    if (!recipe.keepOnly.isEmpty()) {
        // The clips are collected before keepOnly filters them out of `kept`, so `removed` still
        // sees them.
        removed.append(notKept(kept, recipe));
        keepOnly(kept, recipe);
    }
    if (!recipe.takeOut.isEmpty()) {
        removed.append(takenOut(kept, recipe));
        takeOut(kept, recipe);
    }
    namedCount = removed.size();
    if (kept.isEmpty() || focused)
        return;

    repeatCount = dropRepeats(kept, removed, analyses, scorer);

    if (kept.size() >= 5) {
        const QList<double> q = qualities(kept, analyses, scorer);
        // The 15th percentile of quality minus a 0.05 margin; only shots below it are candidates.
        const double threshold = AutoPlanner::quantile(q, 0.15) - 0.05;
        QList<qsizetype> weak = positionsBelow(q, threshold);
        sortPositions(weak, q);
        // At most a quarter of the shots go, and never so many that fewer than four remain. With
        // 10 shots and 5 weak: min(2, 5, 6) = 2. With 5 shots: at most 1.
        const qsizetype n = std::min({kept.size() / 4, weak.size(), kept.size() - 4});
        QSet<QUuid> ids;
        for (qsizetype i = 0; i < n; ++i)
            ids.insert(kept[weak[i]].id);
        for (const Clip &c : kept)
            if (ids.contains(c.id))
                removed.append(c);
        removeShots(kept, ids);
    }
    // A stable sort, so shots with equal starts keep their earlier order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
}

// Each length starts paced. With a target, shots whose paced sum is far too long are dropped, then
// lengths are shrunk, blended or grown to reach the asked seconds.
void Work::fitLengths() {
    for (const Clip &c : kept)
        lengths.insert(c.id, pacedLength(c, recipe, focused));
    if (!seconds)
        return;
    const double asked = *seconds;
    const auto pacedSum = [&] {
        double sum = 0;
        for (const Clip &c : kept)
            sum += pacedLength(c, recipe, focused);
        return sum;
    };
    double paced = pacedSum();
    // Shots are dropped only when the target is under 60% of the paced sum and there are at least
    // three. The loop stops once the sum fits or two shots remain.
    if (asked < 0.6 * paced && kept.size() >= 3) {
        // The weakest shot goes until the rest fit: a shot's quality and paced length stay
        // as they are while others go, so both are taken once, and the list is rebuilt once.
        QList<double> left = qualities(kept, analyses, scorer);
        std::vector<double> pacedOf;
        std::vector<qsizetype> at; // positions in `kept` of the shots still in
        for (qsizetype i = 0; i < kept.size(); ++i) {
            pacedOf.push_back(pacedLength(std::as_const(kept)[i], recipe, focused));
            at.push_back(i);
        }
        while (asked < 0.6 * paced && at.size() >= 3) {
            // `left` and `at` shrink at the same index, so left[j] stays the quality of
            // kept[at[j]].
            const qsizetype weakest = *weakestIndex(left, 0, left.size());
            // `kept` is left alone until the loop ends, so at[] maps straight back to it.
            const Clip &shot = std::as_const(kept)[at[size_t(weakest)]];
            removed.append(shot);
            lengths.remove(shot.id);
            left.removeAt(weakest);
            at.erase(at.begin() + weakest);
            paced = 0;
            for (const qsizetype i : at)
                paced += pacedOf[size_t(i)];
        }
        QList<Clip> stay;
        stay.reserve(qsizetype(at.size()));
        for (const qsizetype i : at)
            stay.append(std::as_const(kept)[i]);
        kept = std::move(stay);
    }
    double footage = 0;
    for (const Clip &c : kept)
        footage += c.duration;
    // Three cases. When asked ≤ paced, every length scales down, so 20 s asked of 40 paced halves
    // each shot, with a floor of 0.8 s that can push the total above the target. When asked ≤
    // footage, lengths blend toward full duration. Otherwise the footage is extended.
    if (asked <= paced) {
        for (const Clip &c : kept)
            lengths[c.id] =
                std::max(asked * pacedLength(c, recipe, focused) / std::max(paced, 0.01), 0.8);
    } else if (asked <= footage) {
        // A blend factor between paced and full length. Paced 20, footage 60, asked 30 gives f =
        // 0.25, so a shot paced at 2 s with 10 s of footage gets 2 + 0.25 × 8 = 4 s.
        const double f = (asked - paced) / std::max(footage - paced, 0.01);
        for (const Clip &c : kept) {
            const double p = pacedLength(c, recipe, focused);
            lengths[c.id] = p + f * (c.duration - p);
        }
    } else {
        for (const Clip &c : kept)
            lengths[c.id] = c.duration;
        // The shortfall is shared equally among shots that can still grow past their duration,
        // each capped at its maxLength. This runs for up to six rounds, or until less than 0.05 s
        // is left.
        double missing = asked - footage;
        for (int round = 0; round < 6 && missing > 0.05; ++round) {
            QList<Clip> growable;
            for (const Clip &c : kept)
                if (maxLength(c, project) - lengths.value(c.id) > 0.05)
                    growable.append(c);
            if (growable.isEmpty())
                break;
            const double share = missing / double(growable.size());
            for (const Clip &c : growable) {
                const double add = std::min(share, maxLength(c, project) - lengths.value(c.id));
                lengths[c.id] += add;
                missing -= add;
            }
        }
        // Asked 90 s with 30 s still missing reports "about 60". The whole seconds come from a
        // qint64 cast.
        if (missing > 0.5)
            notes.append(u"it can't be "_s + QString::number(qint64(asked)) +
                         u" seconds long: all the footage in your shots only adds up to about "_s +
                         QString::number(qint64(std::round(asked - missing))));
        // Set even when the target was reached, because every length here comes from full duration
        // or beyond.
        lengthened = true;
    }
}

// Must run after editStart is set. A new bed gets no track here; musicEdits picks one.
void Work::prepareMusic() {
    for (const Clip &c : project.clips)
        if (isMusicClip(c, project) && (!existingMusic || c.duration > existingMusic->duration))
            existingMusic = c;
    if (recipe.music != LocalRecipe::Music::off)
        keptMusic = existingMusic;
    // Music is added only when asked for and no music clip exists already.
    if (recipe.music != LocalRecipe::Music::add || existingMusic)
        return;
    if (!musicAsset || !music) {
        notes.append(u"there's no music in your Media to add"_s);
        return;
    }
    Clip clip;
    clip.kind = ClipKind::audio;
    clip.assetID = musicAsset->id;
    clip.start = editStart;
    // The bed starts in the song at the first beat that opens a bar. If none does, sourceStart
    // keeps Clip's default.
    for (qsizetype i = 0; i < music->beats.size(); ++i)
        if (music->isBarStart(int(i))) {
            clip.sourceStart = music->beats[i];
            break;
        }
    clip.duration = std::max(musicAsset->duration - clip.sourceStart, 1.0);
    newMusic = clip;
    keptMusic = clip;
}

// Beat-cut durations need a kept bed and at least nine beats. Otherwise each shot gets its snapped
// target length. Either way, starts accumulate from editStart.
void Work::placeTimes() {
    starts = {editStart};
    durations.clear();
    // Plain means nothing asks for new timing. Shots still get their target lengths, but the
    // summary does not call the edit retimed.
    const bool plain =
        focused && !seconds && recipe.pace == LocalRecipe::Pace::unchanged && !newMusic;
    retimed = !plain;
    if (retimed && keptMusic && music && music->beats.size() >= 9) {
        beatCut = true;
        const Clip &m = *keptMusic;
        QList<double> onTimeline;
        // Beats are moved from song time to timeline time through the bed's placement, and only
        // those after editStart are used.
        for (const double b : music->beats)
            onTimeline.append(timelineTime(b, m));
        const QList<double> beats = beatsAfter(onTimeline, editStart);
        // A cut lasts at least two beats and never less than 0.8 s. With 0.3 s beats that gives
        // max(0.6, 0.8) = 0.8.
        const double minLen = std::max(2 * AutoPlanner::beatLength(*music), 0.8);
        for (qsizetype k = 0; k < kept.size(); ++k) {
            const Clip &c = kept[k];
            const bool last = k + 1 == kept.size();
            const double from = starts.last();
            const double goal = from + targetLength(c);
            // A shot can stretch no further than its own duration. The exceptions are lengthened
            // edits and the last shot, which may run to the end of its source. For example, source
            // 20 s, sourceStart 5 and speed 2 allow 7.5 s, though never less than the current
            // duration.
            double maxLen = c.duration;
            if (lengthened) {
                maxLen = maxLength(c, project);
            } else if (last) {
                if (c.kind == ClipKind::image) {
                    maxLen = 3600;
                } else if (const auto source = project.sourceDuration(c)) {
                    maxLen =
                        std::max((*source - c.sourceStart) / std::max(c.speed, 0.01), c.duration);
                }
            }
            const QList<BeatCandidate> candidates = beatCandidates(beats, from, minLen, maxLen);
            double end = goal;
            // Inner cuts take the beat nearest their goal. The last cut prefers a bar start, then
            // any beat, then plain length.
            if (!last) {
                if (const auto n = nearest(candidates, goal))
                    end = n->element;
            } else {
                QList<BeatCandidate> down;
                for (const BeatCandidate &b : candidates)
                    if (isBarStart(b, m, *music))
                        down.append(b);
                if (const auto n = nearest(down, goal))
                    end = n->element;
                else if (const auto any = nearest(candidates, goal))
                    end = any->element;
                else
                    end = from + std::min(maxLen, targetLength(c));
            }
            // Durations are snapped to frames before they are summed, so each start is editStart
            // plus whole frames.
            const double d = snap(end - from);
            durations.append(d);
            starts.append(from + d);
        }
    } else {
        for (const Clip &c : kept) {
            const double d = snap(targetLength(c));
            durations.append(d);
            starts.append(starts.last() + d);
        }
    }
    // The end of the new edit, which tidyOtherTracks, musicEdits and soundEffects all trim
    // against.
    newEnd = starts.last();
}

// Uses fixed pixel sizes per shape and adds an edit only when the project's size differs.
void Work::frame() {
    qint64 width = 0, height = 0;
    QString label;
    switch (recipe.frame) {
    case LocalRecipe::Frame::unchanged:
        return;
    case LocalRecipe::Frame::vertical:
        width = 1080, height = 1920, label = u"Vertical"_s;
        break;
    case LocalRecipe::Frame::horizontal:
        width = 1920, height = 1080, label = u"Horizontal"_s;
        break;
    case LocalRecipe::Frame::square:
        width = 1080, height = 1080, label = u"Square"_s;
        break;
    }
    if (project.width != width || project.height != height)
        edits.append(MagicEdit::change(std::nullopt, label, setFrameAction(width, height)));
}

// h is half a frame; changes smaller than that are skipped. Removed shots go first. Then shots are
// re-placed (when lengthened) or trimmed and moved.
void Work::rebuildMainTrack() {
    const double h = 0.5 / fps;
    for (const Clip &r : removed)
        if (const QList<QUuid> ids = itsIDs(r); !ids.isEmpty())
            edits.append(MagicEdit::remove(ids));

    if (lengthened) {
        for (const Clip &c : kept)
            if (const QList<QUuid> ids = itsIDs(c); !ids.isEmpty())
                edits.append(MagicEdit::remove(ids));
        for (qsizetype k = 0; k < kept.size(); ++k) {
            const Clip &c = kept[k];
            const double d = durations[k];
            double ns = c.sourceStart;
            const MediaAsset *asset = project.findAsset(c.assetID);
            const auto analysis = c.assetID ? analyses.constFind(*c.assetID) : analyses.cend();
            if (c.kind == ClipKind::video && asset && analysis != analyses.cend()) {
                // s is the source time the shot needs: 4 s on the timeline at speed 1.5 uses 6 s
                // of source.
                const double s = d * c.speed;
                // Keeps the current source start unless the window would run past the asset's end.
                // With an asset of 10 s, s = 6 and sourceStart 7, it gives min(7, 4) = 4.
                const double fallback = std::min(c.sourceStart, std::max(asset->duration - s, 0.0));
                ns = fallback;
                QList<double> times, scores;
                for (const ClipAnalysis::Sample &sample : analysis->samples) {
                    times.append(sample.time);
                    scores.append(scorer(sample));
                }
                // The window search runs only when the window fits the asset and the sample times
                // are ascending.
                if (s <= asset->duration + 0.000001 && !times.isEmpty() &&
                    std::is_sorted(times.cbegin(), times.cend())) {
                    SampleWindows windows(times, scores);
                    std::optional<double> best;
                    double bestScore = 0;
                    // Tries starts every 0.1 s, jumping ahead with nextUseful where no window
                    // exists. It stops once the window passes the asset's end or the start passes
                    // the last sample.
                    for (qint64 i = 0;;) {
                        const double v = double(i) * 0.1;
                        if (!(v + s <= asset->duration + 0.000001) || v > times.last())
                            break;
                        const auto w = windows.at(v, v + s);
                        if (!w) {
                            i = windows.nextUseful(i, 0, 0.1, s);
                            continue;
                        }
                        // Nearby windows win ties: a start 5 s away from the current one loses
                        // 0.05 points.
                        const double score = w->score() - 0.01 * std::abs(v - c.sourceStart);
                        if (!best || score > bestScore) {
                            best = v;
                            bestScore = score;
                        }
                        ++i;
                    }
                    if (best)
                        ns = *best;
                }
            }
            // Every clip in the link group gets the same start, length and source start, so
            // picture and sound stay in sync. Image clips keep their source start.
            QList<Clip> copies;
            for (const Clip &other : sameOrLinked(c)) {
                Clip copy = other;
                copy.start = snap(starts[k]);
                copy.duration = snap(d);
                if (copy.kind != ClipKind::image)
                    copy.sourceStart = ns;
                // Fades are clamped again after the duration changes.
                copy.clampFades();
                copies.append(copy);
            }
            edits.append(MagicEdit::place(copies, c.assetID));
            ++adjustedCount;
        }
        return;
    }

    for (qsizetype k = 0; k < kept.size(); ++k) {
        const Clip &c = kept[k];
        const double d = durations[k];
        const QList<QUuid> ids = itsIDs(c);
        double head = c.start;
        // Only video shortened by more than half a frame gets a head trim. bestStart's source time
        // becomes a timeline time through speed. Start 10, sourceStart 2, b 3.5 and speed 1 give o
        // = 11.5.
        if (c.kind == ClipKind::video && d < c.duration - h) {
            const double b = bestStart(c, analyses, scorer, d);
            const double o = snap(c.start + (b - c.sourceStart) / std::max(c.speed, 0.01));
            if (std::abs(o - c.start) > h) {
                edits.append(MagicEdit::trimHead(ids, c.start, o));
                head = o;
            }
        }
        const double tail = snap(head + d);
        // adjustedCount counts tail trims only. A shot moved or trimmed only at its head is not
        // counted.
        if (std::abs(tail - c.end()) > h) {
            edits.append(MagicEdit::trimTail(ids, c.end(), tail));
            ++adjustedCount;
        }
        const double to = snap(starts[k]);
        // The move starts from `head`, the position after any head trim above.
        if (std::abs(to - head) > h)
            edits.append(MagicEdit::move(ids, head, to));
    }
}

// Clears other unlocked video tracks when asked, except clips whose asset was named in keepOnly.
// When unfocused, it drops later overlapping copies of a title with the same text. Finally it cuts
// remaining video-track clips back to the new end.
void Work::tidyOtherTracks() {
    if (recipe.clearRest)
        for (const Clip &c : project.clips)
            if (c.trackID != mainTrack.id && onVideoTrack(c) && !locked(c.trackID) &&
                !(c.assetID && recipe.keepOnly.contains(*c.assetID))) {
                cleared.insert(c.id);
                edits.append(MagicEdit::remove({c.id}));
            }
    if (!focused) {
        QList<Clip> texts = titles(project);
        sortByTrack(texts, trackIndexTable(project));
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (cleared.contains(texts[i].id))
                continue;
            for (qsizetype j = i + 1; j < texts.size(); ++j) {
                const Clip &a = texts[i];
                const Clip &b = texts[j];
                if (cleared.contains(b.id) || b.text.string != a.text.string)
                    continue;
                // Only titles that overlap in time count as doubled; the one earlier in track
                // order stays.
                if (b.start < a.end() && b.end() > a.start && !locked(b.trackID)) {
                    cleared.insert(b.id);
                    edits.append(MagicEdit::remove({b.id}));
                }
            }
        }
    }
    for (const Clip &c : project.clips) {
        if (c.trackID == mainTrack.id || !onVideoTrack(c) || locked(c.trackID) ||
            cleared.contains(c.id))
            continue;
        // A clip starting within 0.2 s of the new end, or after it, is removed rather than left as
        // a sliver.
        if (c.start >= newEnd - 0.2)
            edits.append(MagicEdit::remove({c.id}));
        else if (c.end() > newEnd)
            edits.append(MagicEdit::trimTail({c.id}, c.end(), newEnd));
    }
}

// Decides whether the existing bed stays, places or trims the bed, and ducks shot sound under it.
// Without a bed, and unless focused, it fades the shots' own sound at the edges instead.
void Work::musicEdits() {
    using Music = LocalRecipe::Music;
    // clearRest also clears the bed unless music is being added or the bed's asset was named in
    // keepOnly.
    const bool clearedAway = recipe.clearRest && recipe.music != Music::add &&
                             (!existingMusic || !existingMusic->assetID ||
                              !recipe.keepOnly.contains(*existingMusic->assetID));
    musicStays = recipe.music != Music::off && !clearedAway;
    if (existingMusic && !musicStays && !locked(existingMusic->trackID)) {
        edits.append(MagicEdit::remove({existingMusic->id}));
        // Reported as "music out" only when the recipe turned music off, not when clearRest swept
        // it away.
        musicOut = recipe.music == Music::off;
    }
    // Shot sound louder than −10 dB drops to −16 dB under music.
    const auto duck = [&] {
        for (const Clip &s : linkedSound(kept, project))
            if (s.gainDB > -10)
                edits.append(MagicEdit::gain(s.id, s.gainDB, -16));
    };
    // newMusic is set only when musicAsset and music exist, so the dereferences below hold. The
    // bed goes on the first audio track free over the edit, or on a new track.
    if (newMusic) {
        std::optional<QUuid> track;
        for (const Track &t : project.audioTracks)
            if (trackIsFree(t.id, project, newEnd, editStart)) {
                track = t.id;
                break;
            }
        if (!track) {
            track = QUuid::createUuid();
            edits.append(
                MagicEdit::change(std::nullopt, u"Add audio track"_s, addAudioTrackAction(*track)));
        }
        newMusic->trackID = *track;
        double duration = snap(newEnd - editStart);
        // The bed never runs past the end of its song, or its fade would land in silence.
        const double remaining =
            std::floor((musicAsset->duration - newMusic->sourceStart) * fps + 1e-6) / fps;
        duration = std::max(std::min(duration, remaining), 1 / fps);
        newMusic->duration = duration;
        edits.append(MagicEdit::place({*newMusic}, musicAsset->id));
        // Fade is 15% of the bed, at most 2 s: an 8 s bed gets 1.2 s.
        edits.append(MagicEdit::fadeOut(newMusic->id, std::min(duration * 0.15, 2.0)));
        duck();
    } else if (keptMusic && musicStays && !locked(keptMusic->trackID)) {
        const Clip &m = *keptMusic;
        if (m.end() > newEnd + 0.001)
            edits.append(MagicEdit::trimTail({m.id}, m.end(), newEnd));
        // A weak fade is replaced. A bed from 0 to 12 s trimmed to 10 s gets clamp(1.5, 0.5, 2) =
        // 1.5 s.
        if (m.fadeOut < 1.5)
            edits.append(MagicEdit::fadeOut(
                m.id, std::clamp((std::min(m.end(), newEnd) - m.start) * 0.15, 0.5, 2.0)));
        duck();
    } else if (!focused) {
        const QList<Clip> sound = linkedSound(kept, project);
        if (sound.isEmpty())
            return;
        // The earliest and latest sound by start get short fades so the edit does not open or
        // close on a hard cut.
        const Clip *first = &sound.first();
        const Clip *last = &sound.first();
        for (const Clip &s : sound) {
            if (s.start < first->start)
                first = &s;
            if (s.start > last->start)
                last = &s;
        }
        if (first->fadeIn < 0.2)
            edits.append(MagicEdit::fadeIn(first->id, 0.3));
        if (last->fadeOut < 0.3)
            edits.append(MagicEdit::fadeOut(last->id, 0.6));
    }
}

// The look comes from the recipe or, when unfocused, from the kept shots' most common one.
// Unfocused shots without an exposure setting also get a brightness nudge.
void Work::looks() {
    if (recipe.look)
        targetLook = recipe.look;
    else if (!focused)
        targetLook = mostCommonLook(kept);
    for (const Clip &c : kept) {
        if (c.kind == ClipKind::audio)
            continue;
        if (targetLook && *targetLook == u"none"_s) {
            if (c.grade && c.grade->look) {
                edits.append(MagicEdit::change(c.id, u"No look"_s, takeLookOffAction(c.id)));
                ++lookCount;
            }
        } else if (targetLook && wearsOtherLook(c, *targetLook)) {
            edits.append(MagicEdit::look(c.id, *targetLook));
            ++lookCount;
        }
        if (focused || (c.grade && c.grade->exposure != 0))
            continue;
        const QList<double> l = AutoPlanner::lumas(samples(c, analyses));
        if (l.isEmpty())
            continue;
        double sum = 0;
        for (const double x : l)
            sum += x;
        const double mean = sum / double(l.size());
        if (!std::isfinite(mean))
            continue;
        // Pushes mean luma toward 0.45, limited to ±0.5 and rounded to tenths. A mean of 0.3 gives
        // 0.5 × log2(1.5) ≈ 0.29, which rounds to 0.3. A mean of 0.2 gives 0.585, clamped to 0.5.
        const double v =
            std::round(std::clamp(0.5 * std::log2(0.45 / std::max(mean, 0.05)), -0.5, 0.5) * 10) /
            10;
        // Nudges under 0.2 are left out as too small to matter.
        if (std::abs(v) >= 0.2)
            edits.append(MagicEdit::grade(c.id, MagicGradeKey::exposure, v));
    }
}

// Picks times for sound effects, then places them on one audio track that is free over their whole
// span. Music tracks are never used.
void Work::soundEffects() {
    const QList<MediaAsset> effects = LocalBrain::soundEffectFiles(project);
    if (effects.isEmpty()) {
        notes.append(u"there are no sound effects in your Media (sound files under 10 seconds)"_s);
        return;
    }
    const QList<MediaAsset> whooshes = whooshEffects(effects);
    const QList<MediaAsset> hits = hitEffects(effects);
    const QList<MediaAsset> others = otherEffects(effects, whooshes, hits);
    // Whooshes are preferred, then other effects, then hits.
    const QList<MediaAsset> &pool = !whooshes.isEmpty() ? whooshes
                                    : !others.isEmpty() ? others
                                                        : hits;
    const auto isWhoosh = [&](const MediaAsset &a) {
        return std::any_of(whooshes.cbegin(), whooshes.cend(),
                           [&](const MediaAsset &w) { return w.id == a.id; });
    };

    QList<PlannedEffect> planned;
    // When judgement was asked for, effects go on the eight strongest moments: motion gets the
    // first hit, and the rest cycle through the pool.
    if (recipe.askedJudgement) {
        const QList<Moment> strong = moments(kept, starts, analyses).mid(0, 8);
        for (qsizetype i = 0; i < strong.size(); ++i) {
            if (strong[i].kind == MomentKind::motion && !hits.isEmpty()) {
                planned.append({strong[i].time, hits.first(), false});
            } else {
                const MediaAsset &a = pool[i % pool.size()];
                planned.append({strong[i].time, a, isWhoosh(a)});
            }
        }
        std::stable_sort(
            planned.begin(), planned.end(),
            [](const PlannedEffect &a, const PlannedEffect &b) { return a.time < b.time; });
        // No strong moment gives an explanatory note and no edits; noMoment stops improve() from
        // dropping the outcome.
        if (planned.isEmpty()) {
            noMoment = true;
            notes.append(
                u"Local could add your sound effects, but it doesn't see a strong moment for "
                u"them: the cuts don't change the picture much, and nothing in the shots moves "
                u"suddenly. Say where you'd like them (for example \"a whoosh on every cut\" or "
                u"\"an impact at the start\"), or ask Claude or ChatGPT, which can watch the "
                u"footage"_s);
            return;
        }
    } else {
        // Without judgement, a hit opens the edit, then pool effects land on cuts until eight are
        // planned.
        if (!hits.isEmpty())
            planned.append({editStart, hits.first(), false});
        // starts[kept.size()] is the edit's end, not a cut.
        for (qsizetype i = 1; i < kept.size() && planned.size() < 8; ++i) {
            // Cut i uses pool[(i − 1) % size], so a pool of two cycles a, b, a, b.
            const MediaAsset &a = pool[(i - 1) % pool.size()];
            planned.append({starts[i], a, isWhoosh(a)});
        }
    }
    if (planned.isEmpty())
        return;

    // lo and hi bound every effect's range, so one track can hold them all.
    const QList<std::pair<double, double>> ranges = effectRanges(planned, editStart, newEnd);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto &[s, e] : ranges) {
        lo = std::min(lo, s);
        hi = std::max(hi, e);
    }
    std::optional<QUuid> track;
    for (const Track &t : project.audioTracks) {
        if ((existingMusic && existingMusic->trackID == t.id) ||
            (newMusic && newMusic->trackID == t.id))
            continue;
        if (trackIsFree(t.id, project, hi, lo)) {
            track = t.id;
            break;
        }
    }
    if (!track) {
        track = QUuid::createUuid();
        edits.append(
            MagicEdit::change(std::nullopt, u"Add audio track"_s, addAudioTrackAction(*track)));
    }
    QSet<QUuid> assetIDs;
    for (const PlannedEffect &p : planned)
        assetIDs.insert(p.asset.id);
    double last = -std::numeric_limits<double>::infinity();
    for (qsizetype k = 0; k < planned.size(); ++k) {
        const auto [s, e] = ranges[k];
        // A range that already holds one of the chosen effects is skipped, which keeps a rerun
        // from stacking duplicates.
        if (hasEffect(project, assetIDs, s, e))
            continue;
        // Each effect starts no earlier than the end of the previous one placed, and anything left
        // shorter than 0.1 s is dropped.
        const double from = std::max(s, last);
        if (!(e - from > 0.1))
            continue;
        Clip clip;
        clip.trackID = *track;
        clip.kind = ClipKind::audio;
        clip.assetID = planned[k].asset.id;
        clip.start = snap(from);
        clip.duration = snap(e - from);
        clip.sourceStart = 0;
        clip.speed = 1;
        clip.gainDB = -6;
        // A fade of a third of the clip, never more than 0.15 s.
        clip.fadeOut = std::min(clip.duration / 3, 0.15);
        edits.append(MagicEdit::place({clip}, planned[k].asset.id));
        ++effectCount;
        last = e;
    }
}

// Summary phrases in a fixed order. lookCount is counted only when targetLook is set, so the
// dereference below holds.
QStringList Work::summary(const QList<MagicEdit> &levels) const {
    QStringList parts;
    const QString names = recipe.mediaNames.join(u", "_s);
    // The span is shown unless the edit was focused with no length asked.
    if (!(focused && !seconds))
        parts.append(cFormat("%.1fs to %.1fs", oldEnd - editStart, newEnd - editStart));
    if (effectCount >= 1)
        parts.append(u"added "_s + LocalPointed::counted(effectCount, u"sound effect"_s) +
                     u" on the cuts"_s);
    if (!recipe.keepOnly.isEmpty())
        parts.append(u"kept only "_s + names + u" ("_s +
                     LocalPointed::counted(namedCount, u"shot"_s) + u" out)"_s);
    if (!recipe.takeOut.isEmpty())
        parts.append(u"took out "_s + names + u" ("_s +
                     LocalPointed::counted(namedCount, u"shot"_s) + u')');
    if (recipe.clearRest)
        parts.append(u"cleared everything else off the timeline"_s);
    if (repeatCount >= 1)
        parts.append(LocalPointed::counted(repeatCount, u"repeat"_s) + u" out"_s);
    if (!cleared.isEmpty() && !recipe.clearRest)
        parts.append(LocalPointed::counted(cleared.size(), u"doubled title"_s) + u" out"_s);
    if (weakCount >= 1)
        parts.append(LocalPointed::counted(weakCount, u"weak shot"_s) + u" out"_s);
    if (adjustedCount >= 1)
        parts.append(LocalPointed::counted(adjustedCount, u"shot"_s) +
                     (lengthened ? u" lengthened"_s : u" trimmed"_s));
    if (newMusic)
        parts.append(u"music added"_s);
    else if (recipe.music == LocalRecipe::Music::off && musicOut)
        parts.append(u"music out"_s);
    if (musicStays && beatCut)
        parts.append(u"cut to the beat"_s);
    if (lookCount >= 1)
        parts.append(*targetLook == u"none"_s ? u"looks off"_s
                                              : u"one look ("_s + *targetLook + u')');
    switch (recipe.frame) {
    case LocalRecipe::Frame::unchanged:
        break;
    case LocalRecipe::Frame::vertical:
        parts.append(u"vertical"_s);
        break;
    case LocalRecipe::Frame::horizontal:
        parts.append(u"horizontal"_s);
        break;
    case LocalRecipe::Frame::square:
        parts.append(u"square"_s);
        break;
    }
    if (!levels.isEmpty())
        parts.append(levelSentence(levels, recipe));
    return parts;
}

} // namespace

// Returns nullopt when there is no unlocked picture track, no shots, nothing kept, a speed with
// nothing to change, or no edits and no notes.
std::optional<Outcome> improve(const Project &project, const Analyses &analyses,
                               const std::optional<MusicAnalysis> &music, const LocalRecipe &recipe,
                               const std::optional<MediaAsset> &musicAsset) {
    if (recipe.onlyLevels())
        return levellingOnly(project, recipe);

    Work work(project, analyses, music, recipe, musicAsset);
    work.fps = effectiveFps(project.fps);
    const Track *main = nullptr;
    // The main track is the first video track carrying picture media; a locked one stops the whole
    // improvement.
    for (const Track &t : project.videoTracks)
        if (hasPictureMedia(t.id, project)) {
            main = &t;
            break;
        }
    if (!main || main->locked)
        return std::nullopt;
    work.mainTrack = *main;
    for (const Clip &c : project.clips)
        if (isShot(c, main->id))
            work.shots.append(c);
    std::stable_sort(work.shots.begin(), work.shots.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    if (work.shots.isEmpty())
        return std::nullopt;
    work.scorer = shotScorer(work.shots, analyses);
    work.indexLinks();
    // A speed takes its own path; every other recipe part except look and levels is left out
    // there.
    if (recipe.speed)
        return speedChange(project, *main, work.shots, recipe);

    work.focused = recipe.narrowsFootage();
    if (recipe.seconds && std::isfinite(*recipe.seconds))
        work.seconds = recipe.seconds;
    work.chooseShots();
    if (work.kept.isEmpty())
        return std::nullopt;
    work.fitLengths();
    // The rest of `removed`: weak shots from chooseShots plus shots dropped in fitLengths to fit
    // the length.
    work.weakCount = work.removed.size() - work.repeatCount - work.namedCount;
    // The edit opens where the main track did, even when its first shot goes.
    work.editStart = work.shots.first().start;
    // The old end is the latest end of any shot, not of the first one.
    work.oldEnd = work.shots.first().end();
    for (const Clip &s : work.shots)
        work.oldEnd = std::max(work.oldEnd, s.end());
    // The order is required: placeTimes needs the bed and lengths, tidying and music need newEnd,
    // and soundEffects needs starts and the new bed's track.
    work.prepareMusic();
    work.placeTimes();
    work.frame();
    work.rebuildMainTrack();
    work.tidyOtherTracks();
    work.musicEdits();
    work.looks();
    if (recipe.soundEffects)
        work.soundEffects();

    // Levelled as the clips will be once the other edits have moved and placed them.
    const QList<MagicEdit> levels = recipe.levelGains.isEmpty()
                                        ? QList<MagicEdit>()
                                        : levelEdits(applied(project, work.edits), recipe);
    work.edits.append(levels);
    // Only a focused edit with no other notes explains why no effect was added.
    if (recipe.soundEffects && work.effectCount == 0 && !work.noMoment && work.notes.isEmpty() &&
        work.focused)
        work.notes.append(u"every cut already has a sound effect, so there was nowhere new to "
                          u"put one"_s);

    if (!work.edits.isEmpty())
        return plannedOutcome(project, work.edits, work.summary(levels), work.notes, work.focused);
    // An edit that needs no change still answers when it has something to say; otherwise nullopt.
    if (work.noMoment || !work.notes.isEmpty()) {
        QString message = sentence(work.notes);
        if (message.isEmpty())
            message = u"Your edit already looks good; nothing to change."_s;
        return emptyOutcome(project, work.notes, message);
    }
    return std::nullopt;
}

} // namespace LocalImprover
