// How a Magic run made on this computer reports itself, as plain text: the sentence after an
// automatic cut, the analysis progress line, the diagnostic block written with "--magic" and
// the short word of each task for the "MAGIC STEPS" line. Main thread; no state of its own.
#pragma once

#include "magic/EditDecision.h"
#include "magic/MagicPlan.h"

#include <QString>

#include <cstdio>
#include <optional>

class MagicState;
struct LocalRecipe;
struct MusicAnalysis;

namespace MagicSummary {

// "Made a 30-second cut of the beach: 12 clips from beach.mov and dog.mov, cut to the beat."
// Asked only for a decision with at least one shot.
QString cutSummary(const EditDecision &decision, const LocalRecipe &recipe, double seconds);

// "Analyzing 3 of 12" while done < total, else no status; nothing once `run` is no longer the
// current Magic generation (a stopped run no longer reports).
void analysisProgress(int done, int total, quint64 run, MagicState &state);

// The "MAGIC PLAN", "MAGIC MUSIC" and "MAGIC SHOT" lines, each ending in a line feed.
QString planLines(const EditDecision &decision, const std::optional<MusicAnalysis> &music,
                  double analysisSeconds);
// Writes planLines() to `out` in one write.
void logPlan(const EditDecision &decision, const std::optional<MusicAnalysis> &music,
             double analysisSeconds, std::FILE *out = stderr);

// The task's word: "place×3", "remove×2 ripple", or the finished edit's label.
QString stepWord(const MagicTask &task);

// Text from names and titles as it goes into a diagnostic line: CR and LF written as \r, \n.
QString lineSafe(const QString &text);

} // namespace MagicSummary
