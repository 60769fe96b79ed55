// The best-cut planner: scores analysis samples with fixed weights, finds the best windows of a
// clip and makes a whole edit decision from the library, fitted to a song's beats when one is
// given. Every function is pure and keeps no state; any thread. Window searches slide two
// pointers over the samples and score a set of samples once, however many window starts hold
// it, so a ten-hour file costs about one pass, not one pass per window.
#pragma once

#include "magic/EditDecision.h"
#include "magic/LocalRecipe.h"
#include "media/AnalysisRecords.h"

#include <QList>

#include <optional>
#include <vector>

// The score of one analysis sample, with normalisers taken from the material at hand.
struct SampleScorer {
    double sharpLow = 0;
    double sharpHigh = 0.000001;
    double colorScale = 0.05;
    double motionScale = 0.02;

    // Never NaN: a field that is not finite adds nothing.
    double score(const ClipAnalysis::Sample &sample) const;

    friend bool operator==(const SampleScorer &, const SampleScorer &) = default;
};

// Scores of samples in windows of time, for windows whose bounds only move forward. Samples
// must be in ascending time order.
class SampleWindows {
  public:
    struct Window {
        qsizetype first = 0; // the window's samples are [first, last)
        qsizetype last = 0;
        double mean = 0;
        double smallest = 0;
        int faces = 0; // the largest face count

        // 0.75 × mean + 0.25 × smallest.
        double score() const;
    };

    SampleWindows(const QList<double> &times, const QList<double> &scores,
                  const QList<int> &faces = {});

    // The samples with from ≤ time ≤ to; none without any. Each call's bounds must be at or
    // after the previous call's.
    std::optional<Window> at(double from, double to);

    // After an empty window of a scan whose k-th window starts at base + k × step and lasts
    // `length`: the step of the first window that can hold the next sample (a step early, for
    // rounding), at least k + 1. Windows between hold nothing and can be passed over.
    qint64 nextUseful(qint64 k, double base, double step, double length) const;

  private:
    QList<double> m_times;
    QList<double> m_scores;
    QList<int> m_faces;
    double m_sum = 0; // of the scores in [m_sumFirst, m_sumLast)
    qsizetype m_sumFirst = -1, m_sumLast = -1;
    std::vector<qsizetype> m_minQueue, m_maxQueue;
    qsizetype m_minHead = 0, m_maxHead = 0;
    qsizetype m_first = 0, m_last = 0;
};

namespace AutoPlanner {

struct Moment {
    double start = 0;
    double end = 0;
    double score = 0;
    int faces = 0;
    friend bool operator==(const Moment &, const Moment &) = default;
};

// A library item with its analysis, and a song with its beat analysis.
struct Footage {
    MediaAsset asset;
    ClipAnalysis analysis;
};
struct Song {
    MediaAsset asset;
    MusicAnalysis analysis;
};

// The lower nearest-rank quantile; values that are not finite are left out, p is held in
// 0...1 (NaN counts as 0); an empty list gives 0.
double quantile(QList<double> values, double p);
SampleScorer scorer(const QList<ClipAnalysis::Sample> &population);
// The same scorer for a population given as lists of samples, each counted `times` times (the
// shots of one item repeat its samples): the quantiles of the whole population, without a
// copy of every repeat.
struct SampleGroup {
    const QList<ClipAnalysis::Sample> *samples = nullptr;
    qsizetype times = 1;
};
SampleScorer weightedScorer(const QList<SampleGroup> &population);
QList<double> lumas(const QList<ClipAnalysis::Sample> &samples);
// The samples with start ≤ time ≤ start + length, in order.
QList<ClipAnalysis::Sample> samples(const QList<ClipAnalysis::Sample> &samples, double start,
                                    double length);
// Seconds per beat; a tempo that is not a positive finite number counts as 0.8 s a beat.
double beatLength(const MusicAnalysis &music);

// The best non-overlapping windows of a clip, best first. A length that is not finite counts
// as 2 s and is held within 0.25 s and the clip's span; a negative count as 0.
QList<Moment> bestMoments(const ClipAnalysis &analysis, qint64 count, const SampleScorer &scorer,
                          double duration, double length);

struct Source {
    MediaAsset asset;
    ClipAnalysis analysis;
    QList<double> scores;
    QList<std::pair<double, double>> picked;
};
Source makeSource(const MediaAsset &asset, const ClipAnalysis &analysis,
                  const SampleScorer &scorer);

struct Window {
    double start = 0;
    double score = 0;
};
// The best window of `length` seconds in a source, kept `gap` seconds from what it already
// gave; a window round one of the recipe's moments of the item wins.
std::optional<Window> bestWindow(const Source &source, const LocalRecipe &recipe, double length,
                                 double gap);

// The picked shots with their lengths in grid units (beats, or half beats when subdivided).
struct BeatCut {
    QList<EditDecision::Shot> shots;
    QList<int> beats;
    int subdivision = 1;
};
// Completes the cut to a bar, chooses the part of the song with the most lift, puts every cut
// on the beat grid and sets the bed, the tempo, the dissolves and the shots' gains. False, with
// nothing changed, when the cut needs more grid than the song has.
bool fitToMusic(EditDecision &decision, BeatCut &cut, const Song &song, bool every,
                bool hasSeconds);

// A whole best cut; none when nothing could be planned.
std::optional<EditDecision> plan(const QList<Footage> &clips, const std::optional<Song> &music,
                                 const LocalRecipe &recipe);

} // namespace AutoPlanner
