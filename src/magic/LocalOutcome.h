// What every local direct command answers: an optional plan and one sentence, and the small
// rules the commands share (counting, C-locale number formats, the main-track rules and the
// check that a plan's final project is sound). Pure; main thread like the planners.
#pragma once

#include "magic/MagicPlan.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace LocalPointed {

struct Outcome {
    std::optional<MagicPlan> plan;
    QString said;
};

// "1 clip", "3 clips", "0 clips".
QString counted(qint64 n, const QString &noun);

} // namespace LocalPointed

namespace LocalCommand {

inline constexpr double tolerance = 0.000001;

// printf's "%g" and "%.1f", whatever the process locale.
QString formatG(double value);
QString format1f(double value);
// The nearest whole number, halves away from zero, as text.
QString rounded(double value);

// Substring test of each phrase in `text` (already lower-cased).
bool holdsAny(const QString &text, const QStringList &phrases);

bool isPicture(const Clip &clip);

// The library's media as the mention scanner takes them.
QList<MediaAsset> assetList(const Project &project);

// The four meanings of "the main track" the commands use, kept apart by name:
// the first video track of the project;
const Track *firstVideoTrack(const Project &project);
// the first video track holding a video or image clip;
const Track *firstPictureTrack(const Project &project);
// the first video track holding a video clip;
const Track *firstVideoClipTrack(const Project &project);
// the track of the unlocked picture clip that ends last (the first of equals).
const Clip *latestUnlockedPicture(const Project &project);

// Runs `retime` (which changes the length of the clips `ids` in place, without moving others),
// then moves the later clips of each touched track by the change in length of the retimed clips
// before them, and their linked partners with them; locked tracks stay. One pass over the clips.
void retimeRippling(Project &project, const IDSet &ids,
                    const std::function<void(Project &)> &retime);

// True when `after` has two clips overlapping on one track that did not overlap in `before`.
bool addsOverlaps(const Project &before, const Project &after);

// The plan of `edits` over `base`, with `said`, when its final project keeps the rules every
// plan keeps (no new same-track overlaps, already normal); otherwise no plan and `refusal`.
LocalPointed::Outcome planned(const Project &base, const QList<MagicEdit> &edits,
                              const QString &said, const QString &refusal);

inline const QString refusedSentence = QStringLiteral(
    "Local can't make that change without clips running into each other. For that, use Claude "
    "or ChatGPT.");

} // namespace LocalCommand
