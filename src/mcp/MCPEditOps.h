// The project changes and small lookups the editing tools share: each change is what one
// `MagicEdit::change` runs on the project it lands on (a draft's or the live one), so it looks
// its clips up again and leaves the project as it was when they are gone. The caption lookups
// find the block an agent means by a time, and the report is what the caption tool answers.
// Main thread, inside a tool call.
#pragma once

#include "model/Project.h"
#include "render/CaptionLayout.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class EditorModel;

namespace MCPTools {

// The grade settings the "Color" change writes; only those given are touched.
struct ColorSettings {
    std::optional<double> lookIntensity{}; // 0...1
    std::optional<double> temperature{};   // -50...50
    std::optional<double> tint{};          // -50...50
    std::optional<double> shadowsLevel{};  // -100...100
    std::optional<double> midtonesLevel{};
    std::optional<double> highlightsLevel{};
    std::optional<bool> enabled{};

    bool isEmpty() const {
        return !lookIntensity && !temperature && !tint && !shadowsLevel && !midtonesLevel &&
               !highlightsLevel && !enabled;
    }
};

// Equal to the neutral grade in every field, the look intensity counting as 1 without a look;
// a grade switched off is never neutral.
bool isNeutralGrade(const ColorGrade &grade);
// Stores `grade`, or no grade when it is neutral.
void storeGrade(Clip &clip, const ColorGrade &grade);

void applyColorSettings(Project &project, const QUuid &clip, const ColorSettings &settings);
// The "No look" change: the look goes, and the grade with it when nothing else is left.
void removeLook(Project &project, const QUuid &clip);
// Takes the ramps away without moving later clips; each clip plays its span at plain speed.
void removeRamps(Project &project, const IDSet &clips);

// One rewrite of a caption block the caption tool gathers.
struct CaptionRewrite {
    CaptionBlock block;
    QString text;
};

// Turns captions on for `clips`, then writes the style values given and the rewrites in order.
// The caller has clamped size to 28...140 and position to 0.1...0.95.
void applyCaptions(Project &project, const IDSet &clips, std::optional<double> size,
                   std::optional<double> position, std::optional<bool> highlight,
                   std::optional<bool> hidden, const QList<CaptionRewrite> &rewrites);
// Captions off for `clips`; with none, the whole caption track goes.
void captionsOff(Project &project, const IDSet &clips);

// No clip of the track overlaps start...start + duration (touching edges leave it free). The
// track's lock is not looked at.
bool spanIsFree(const QUuid &track, double start, double duration, const Project &project);
// `candidate` is another clip of `clip`'s track ending within a millisecond of its start.
bool endsRightBefore(const Clip &candidate, const Clip &clip);
bool hasClipEndingAtStart(const Clip &clip, const Project &project);

// The first block with start <= time < end.
std::optional<CaptionBlock> captionBlock(double time, const QList<CaptionBlock> &blocks);
// The block whose middle is nearest; the earlier of equally near ones.
std::optional<CaptionBlock> nearestCaptionBlock(double time, const QList<CaptionBlock> &blocks);
// The block when the time lies within half a second of it.
std::optional<CaptionBlock> captionBlockNear(const std::optional<CaptionBlock> &block, double time);
// The block an edit at `time` means: the one holding it, else the nearest within half a second.
std::optional<CaptionBlock> captionBlockFor(double time, const QList<CaptionBlock> &blocks);

// How many captions a report lists.
constexpr qsizetype reportedCaptions = 60;

// Null without a caption track; else the style, the captioned clips, the count of blocks and
// the first 60 of them. Only transcripts that exist are used; nothing is transcribed.
QJsonValue captionsReport(const Project &project,
                          const CaptionLayout::TranscriptLookup &transcript);
QJsonValue captionsReport(const Project &project, EditorModel &model);

// Imports without asking anything and calls `done` with the items the import added; with an
// empty list when the model goes first.
void importFiles(const QStringList &paths, EditorModel &model,
                 std::function<void(const QList<MediaAsset> &)> done);

} // namespace MCPTools
