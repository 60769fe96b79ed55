// Yes-or-no tests of timelines, plans and projects with their tolerances fixed here. Optional
// predicates answer none for an absent value; "all" lists are true when empty, "has"/"any"
// false; pairwise ones walk two lists side by side to the end of the shorter. Pure.
#pragma once

#include "magic/EditDecision.h"
#include "magic/MagicMention.h"
#include "magic/MagicPlan.h"
#include "model/Project.h"
#include "playback/MeterState.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class EditorModel;

namespace SelfTest {

std::optional<bool> isDayOneAtStart(const std::optional<Clip> &clip);    // start 0, "Day one"
std::optional<bool> startsAtThree(const std::optional<Clip> &clip);      // |start − 3| < 0.01
std::optional<bool> isEightSecondsLong(const std::optional<Clip> &clip); // |d − 8| < 0.02
std::optional<bool> isFreeTrack(const std::optional<Track> &track);      // neither solo nor locked
std::optional<bool> isMediaMention(const std::optional<MagicMention::Found> &found);
std::optional<bool> hasNoCaptions(const std::optional<Project> &project);

bool allEndOnHalfSeconds(const QList<Clip> &clips);
bool allAtMostFourAndAHalf(const QList<Clip> &clips); // duration ≤ 4.500001
bool allFourSecondsLong(const QList<Clip> &clips);    // |d − 4| < 0.01
// sourceStart + source length ≤ 4.001 and |duration − 3| < 0.02
bool allThreeSecondsWithinFourOfSource(const QList<Clip> &clips);
bool allGradedMono(const QList<Clip> &clips);
// sourceStart ≥ −1e-6 and sourceStart + duration × speed ≤ 10.000001
bool allWithinTenSecondSource(const QList<Clip> &clips);
bool hasTextClip(const QList<Clip> &clips);
bool hasCaptionedClip(const QList<Clip> &clips);

bool allShotsInsideAsset(const QList<EditDecision::Shot> &shots);
bool hasShotReachingEight(const QList<EditDecision::Shot> &shots);
bool allBlocksAtMostEight(const QList<CaptionBlock> &blocks);
bool allMetersAtFloor(const QHash<QUuid, MeterReading> &meters); // level and peak at −60
// Whole text a C-locale number (no leading blank) of magnitude below 1.
bool allSmallNumbers(const QStringList &texts);
bool containsAll(const QList<int> &values, const QSet<int> &set);
struct TimecodeCase {
    QString text;
    double seconds = 0;
    bool bad = false;
};
// Read at 30 fps: bad rows give nothing, good ones a value within 1e-9.
bool timecodeCasesPass(const QList<TimecodeCase> &cases);

// first[i] starts where second[i] ends (with the list without its first clip and the whole
// list: each clip starts where the one before it ends).
bool abutsPrevious(const QList<Clip> &first, const QList<Clip> &second);
// second[i] starts no earlier than first[i] ends, less 1e-6.
bool isInOrderWithoutOverlap(const QList<Clip> &first, const QList<Clip> &second);
bool endsMeetStarts(const QList<Clip> &first, const QList<Clip> &second);
bool sameSpans(const QList<Clip> &first, const QList<Clip> &second);
bool timesInside(const QList<double> &times, const QList<Clip> &clips); // start < t < end + 1e-6

// Ends at 10 (±0.05), reads "Title" and lies on the second video track; false with fewer.
bool isEndTitle(const Clip &clip, const Project &project);
// Captions exist and are made from exactly the one clip with that id.
bool captionsOnly(const Project &project, const QUuid &clipID);

// Stages in which the plan's tasks can play (0 without tasks). An `after` entry that names no
// earlier task makes the plan unmeasurable: −1.
int planDepth(const MagicPlan &plan);

// Filters of the main run, keeping order.
QList<Clip> clipsStartingAtTen(const QList<Clip> &clips);
QList<Clip> clipsStartingAtFive(const QList<Clip> &clips);
QList<Clip> clips(const QList<Clip> &clips, ClipKind kind);
// Clips whose link equals the link of `with`'s first clip (two absent links are equal); []
// when `with` is empty.
QList<Clip> clipsSharingLink(const QList<Clip> &clips, const QList<Clip> &with);
// Against the model's current project; false when it lacks the third track or first asset.
bool allOnThirdVideoTrack(const QList<Clip> &clips, const EditorModel &model);
bool allUseFirstAsset(const QList<Clip> &clips, const EditorModel &model);
// Every path lies under folder + "/" (checked first) and names an existing file.
bool allAssetsInside(const QList<MediaAsset> &assets, const QString &folder);
// Every text (some text) asks about folders, as the request language reads it.
bool allFolderRequests(const QStringList &texts);
bool anyFolderRequest(const QStringList &texts);

bool allAssetsPresent(const QList<QUuid> &ids, const EditorModel &model);
bool allAssetsGone(const QList<QUuid> &ids, const EditorModel &model);
Qt::KeyboardModifiers modifiers(const QList<Qt::KeyboardModifier> &list);
// Blocks starting at or after the reference's second block (less 1e-9); [] when the reference
// has fewer than two blocks.
QList<CaptionBlock> blocksFromSecond(const QList<CaptionBlock> &blocks,
                                     const QList<CaptionBlock> &reference);

} // namespace SelfTest
