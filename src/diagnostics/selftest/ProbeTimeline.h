// Read-back probes of timelines, titles, captions and automatic plans: pure functions of the
// values given; comparisons are exact unless a tolerance is named.
#pragma once

#include "magic/EditDecision.h"
#include "model/Project.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class EditorModel;

namespace SelfTest {

// "%.1f-%.1f" of every clip of the model's project, sorted as texts, joined by blanks:
// "0.0-4.0 0.0-4.0 0.0-8.0 4.0-8.0". "" without clips.
QString clipSpans(const EditorModel &model);
// The smallest start; the first of equal starts wins.
std::optional<Clip> earliestClip(const QList<Clip> &clips);
// The track's clips in a stable ascending sort by start.
QList<Clip> clipsOnTrack(const Project &project, const QUuid &trackID);

bool isVideoClip(const Clip &clip, const QUuid &asset);
bool usesAsset(const Clip &clip, const QUuid &asset);
// On the track of the list's first clip with another asset (none counts as other); false for
// an empty list.
bool isOtherAssetOnFirstTrack(const Clip &clip, const QList<Clip> &clips, const QUuid &asset);
// Ends less than 0.05 s from the other clip's end (−1 without one) and reads "Title".
bool isTitleEnding(const Clip &clip, const std::optional<Clip> &other);
// The transition into the clip from the one before it on its track lasts at least
// `seconds` − 0.02; false when the clip or the one before it is missing.
bool hasTransitionSpan(const Project &project, const QUuid &clipID, double seconds);

double speedNearSourceEnd(const Clip &clip);  // at sourceStart + sourceLength − 0.001
double speedAtSourceMiddle(const Clip &clip); // at sourceStart + sourceLength / 2

QList<CaptionBlock::Word> captionWords(const QList<CaptionBlock> &blocks);
double totalShotDuration(const QList<EditDecision::Shot> &shots);
// "%.2f+%.2f" of each shot's source and duration, joined by ","; "" for none.
QString shotList(const std::optional<EditDecision> &plan);

} // namespace SelfTest
