// Improves the edit already on the timeline without any outside service: drops named, repeated
// and weak shots, paces and fits them to a length or to the beat of the music, keeps, removes
// or adds the music bed, evens out looks and exposure, places sound effects on strong moments
// and levels the sound. One call is one pure computation over values; the project it is given
// never changes, every change is an edit of the returned plan. Any thread: the editor calls it
// off the main thread and the same inputs always give the same plan (only fresh ids differ).
#pragma once

#include "magic/AutoPlanner.h"
#include "magic/LocalRecipe.h"
#include "magic/MagicPlan.h"
#include "media/AnalysisRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace LocalImprover {

using Analyses = QHash<QUuid, ClipAnalysis>; // by media asset id

struct Outcome {
    MagicPlan plan;
    QString summary;
    QStringList notes; // lower-case sentences without a final full stop
    bool focused = true;
    std::optional<QString> message; // only with an empty plan
};

// None when there is nothing to offer: no usable main track, no shots, nothing to change and
// nothing to say.
std::optional<Outcome> improve(const Project &project, const Analyses &analyses,
                               const std::optional<MusicAnalysis> &music, const LocalRecipe &recipe,
                               const std::optional<MediaAsset> &musicAsset = {});

// --- Shots and their scores -----------------------------------------------------------------

// The sample score of the shots' material; 0.5 for every sample when the shots have none.
struct ShotScorer {
    std::optional<SampleScorer> scorer;
    double operator()(const ClipAnalysis::Sample &sample) const {
        return scorer ? scorer->score(sample) : 0.5;
    }
};
ShotScorer shotScorer(const QList<Clip> &shots, const Analyses &analyses);

// A video or image clip with media.
bool isShot(const Clip &clip);
bool isShot(const Clip &clip, const QUuid &onTrack);
bool hasPictureMedia(const QUuid &track, const Project &project);
// sourceStart and sourceStart + the source length it plays.
std::pair<double, double> sourceRange(const Clip &clip);
// The analysis samples the clip plays: all of a still's, a video's within its source range.
QList<ClipAnalysis::Sample> samples(const Clip &clip, const Analyses &analyses);
// The mean score of those samples; 0.5 without any.
double quality(const Clip &clip, const Analyses &analyses, const ShotScorer &scorer);
QList<double> qualities(const QList<Clip> &shots, const Analyses &analyses,
                        const ShotScorer &scorer);
// Where in its source a video shot should start so that `length` timeline seconds score best.
double bestStart(const Clip &clip, const Analyses &analyses, const ShotScorer &scorer,
                 double length);
// The analyses of the clips' media in clip order; clips without one are skipped.
QList<ClipAnalysis> analysesOfShots(const QList<Clip> &clips, const Analyses &analyses);

// --- Shot-list operations ---------------------------------------------------------------------

QList<Clip> notKept(const QList<Clip> &shots, const LocalRecipe &recipe);
void keepOnly(QList<Clip> &shots, const LocalRecipe &recipe);
QList<Clip> takenOut(const QList<Clip> &shots, const LocalRecipe &recipe);
void takeOut(QList<Clip> &shots, const LocalRecipe &recipe);
// Positions whose value is strictly below `threshold`, ascending.
QList<qsizetype> positionsBelow(const QList<double> &values, double threshold);
// Positions sorted by their values, lowest first, stable.
void sortPositions(QList<qsizetype> &positions, const QList<double> &values);
// The position in [from, to) of the lowest value, the earliest of equal ones.
std::optional<qsizetype> weakestIndex(const QList<double> &values, qsizetype from, qsizetype to);
void removeShots(QList<Clip> &shots, const QSet<QUuid> &ids);
// Of two shots showing mostly the same source (or the same still), the better stays in the
// earlier one's place and the other goes to `removed`; each shot is held against every later
// one in turn. Returns how many went.
qsizetype dropRepeats(QList<Clip> &shots, QList<Clip> &removed, const Analyses &analyses,
                      const ShotScorer &scorer);
double pacedLength(const Clip &clip, const LocalRecipe &recipe, bool focused);
QList<std::pair<QUuid, double>> pacedLengths(const QList<Clip> &shots, const LocalRecipe &recipe,
                                             bool focused);
// How long the clip could play at its speed: 30 s for a still.
double maxLength(const Clip &clip, const Project &project);
bool canGrow(const Clip &clip, const Project &project, const QHash<QUuid, double> &lengths);
// The text clips, in order, and a stable sort of clips by their track's position.
QList<Clip> titles(const QList<Clip> &clips);
QList<Clip> titles(const Project &project);
QHash<QUuid, qsizetype> trackIndexTable(const Project &project);
void sortByTrack(QList<Clip> &clips, const QHash<QUuid, qsizetype> &table);
// The look most kept shots wear; of equally common looks, the one worn first.
std::optional<QString> mostCommonLook(const QList<Clip> &shots);

// --- Beats ----------------------------------------------------------------------------------

struct BeatCandidate {
    qsizetype offset = 0; // position in the list of timeline beats
    double element = 0;   // timeline seconds
    friend bool operator==(const BeatCandidate &, const BeatCandidate &) = default;
};
// A source time of the clip as timeline time.
double timelineTime(double sourceTime, const Clip &clip);
// Beats later than t + 0.2, in order.
QList<double> beatsAfter(const QList<double> &beats, double t);
// Beats with t + shortest ≤ beat ≤ t + longest (a millionth of slack each side).
QList<BeatCandidate> beatCandidates(const QList<double> &beats, double t, double shortest,
                                    double longest);
// The analysis beat nearest the candidate's source time in the music clip starts a bar.
bool isBarStart(const BeatCandidate &candidate, const Clip &music, const MusicAnalysis &analysis);
// The candidate closest to the goal, the first of equally close ones.
std::optional<BeatCandidate> nearest(const QList<BeatCandidate> &candidates, double goal);
// A still passes for every time; other clips when from ≤ time ≤ to.
bool inSpan(double time, const Clip &clip, double from, double to);

// --- Edit actions of `change` edits ---------------------------------------------------------

MagicEdit::Action setSpeedAction(const QSet<QUuid> &ids, double speed);
MagicEdit::Action setFrameAction(qint64 width, qint64 height);
MagicEdit::Action takeLookOffAction(const QUuid &clip);
MagicEdit::Action addAudioTrackAction(const QUuid &track);

// --- Music ----------------------------------------------------------------------------------

// An unlinked audio clip of audio media at least 8 s long.
bool isMusicClip(const Clip &clip, const Project &project);
// The audio clips linked to the shots, in project order.
QList<Clip> linkedSound(const QList<Clip> &shots, const Project &project);
// Unlocked, and nothing on it overlaps [start, end).
bool trackIsFree(const QUuid &track, const Project &project, double end, double start);

// --- Moments and sound effects --------------------------------------------------------------

enum class MomentKind { cut, motion };
struct Moment {
    double time = 0;
    MomentKind kind = MomentKind::cut;
    double score = 0;
    friend bool operator==(const Moment &, const Moment &) = default;
};
struct PlannedEffect {
    double time = 0;
    MediaAsset asset;
    bool whoosh = false;
};

QList<MediaAsset> whooshEffects(const QList<MediaAsset> &effects);
QList<MediaAsset> hitEffects(const QList<MediaAsset> &effects);
QList<MediaAsset> otherEffects(const QList<MediaAsset> &effects, const QList<MediaAsset> &whooshes,
                               const QList<MediaAsset> &hits);
// Mean luma and colour of the first (or last) two samples the clip plays.
std::optional<std::pair<double, double>> edgeLook(const Clip &clip, bool atEnd,
                                                  const Analyses &analyses);
// Hard cuts and sudden motion of the shots laid out at `starts` (`starts` may hold one more
// entry, the end of the last shot), strongest first, stable.
QList<Moment> moments(const QList<Clip> &shots, const QList<double> &starts,
                      const Analyses &analyses);
// Some clip of one of those assets overlaps [from, to).
bool hasEffect(const QList<Clip> &clips, const QSet<QUuid> &effects, double from, double to);
bool hasEffect(const Project &project, const QSet<QUuid> &effects, double from, double to);
QList<std::pair<double, double>> effectRanges(const QList<PlannedEffect> &effects, double from,
                                              double to);

// --- Levelling and speed --------------------------------------------------------------------

QList<MagicEdit> levelEdits(const Project &project, const LocalRecipe &recipe);
QString levelSentence(const QList<MagicEdit> &edits, const LocalRecipe &recipe);
bool speedDiffers(const QList<Clip> &shots, double speed);

} // namespace LocalImprover
