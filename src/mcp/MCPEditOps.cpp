/*
 * Carries out the project changes that the editing tools wrap in MagicEdit::change, and the small
 * lookups those tools share. The grade changes look their clip up again in the project they run on
 * and return untouched when it is gone. They start from the clip's grade or a default one and end
 * in storeGrade, which drops a grade that ends neutral. The caption lookups pick a block for a
 * time in two steps: the block holding the time, then the nearest block by middle if the time
 * falls in its half-second margin. importFiles wraps the model's import so that its callback runs
 * exactly once, whether the import finishes or the model is destroyed first.
 */
#include "mcp/MCPEditOps.h"

#include "editor/EditorModel.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace MCPTools {

namespace {

// Clamps into low...high. Example: within(70, -50, 50) gives 50.
double within(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

} // namespace

bool isNeutralGrade(const ColorGrade &grade) {
    // A grade that is switched off is kept even when its values are all neutral, so the off state
    // is not lost.
    if (grade.off)
        return false;
    ColorGrade plain = grade;
    if (!plain.look)
        plain.lookIntensity = 1;
    return plain == ColorGrade();
}

void storeGrade(Clip &clip, const ColorGrade &grade) {
    if (isNeutralGrade(grade))
        clip.grade.reset();
    else
        clip.grade = grade;
}

void applyColorSettings(Project &project, const QUuid &id, const ColorSettings &settings) {
    Clip *clip = project.editClip(id);
    if (!clip)
        return;
    // A clip without a grade starts from the default grade. Each given setting overwrites its
    // field, clamped: temperature 80 becomes 50, and shadows -150 becomes -100.
    ColorGrade grade = clip->grade.value_or(ColorGrade());
    if (settings.lookIntensity)
        grade.lookIntensity = within(*settings.lookIntensity, 0, 1);
    if (settings.temperature)
        grade.temperature = within(*settings.temperature, -50, 50);
    if (settings.tint)
        grade.tint = within(*settings.tint, -50, 50);
    if (settings.shadowsLevel)
        grade.shadowsLevel = within(*settings.shadowsLevel, -100, 100);
    if (settings.midtonesLevel)
        grade.midtonesLevel = within(*settings.midtonesLevel, -100, 100);
    if (settings.highlightsLevel)
        grade.highlightsLevel = within(*settings.highlightsLevel, -100, 100);
    // enabled false sets `off`, and enabled true clears it.
    if (settings.enabled)
        grade.off = !*settings.enabled;
    // Setting every value back to neutral therefore removes the grade from the clip.
    storeGrade(*clip, grade);
}

void removeLook(Project &project, const QUuid &id) {
    Clip *clip = project.editClip(id);
    if (!clip)
        return;
    // Only the look is cleared; storeGrade then drops the grade when nothing else in it differs
    // from neutral.
    ColorGrade grade = clip->grade.value_or(ColorGrade());
    grade.look.reset();
    storeGrade(*clip, grade);
}

void removeRamps(Project &project, const IDSet &clips) {
    project.retimeClips(clips, false, [](Clip &c) { c.ramp.reset(); });
}

void applyCaptions(Project &project, const IDSet &clips, std::optional<double> size,
                   std::optional<double> position, std::optional<bool> highlight,
                   std::optional<bool> hidden, const QList<CaptionRewrite> &rewrites) {
    // Captions are turned on first so project.captions exists when the style is written. If it is
    // still absent, the style values are skipped, but the rewrites below still run.
    project.turnOnCaptions(clips);
    if (project.captions) {
        if (size)
            project.captions->style.size = *size;
        if (position)
            project.captions->style.y = *position;
        if (highlight)
            project.captions->style.highlight = *highlight;
        if (hidden)
            project.captions->hidden = *hidden;
    }
    // The rewrites are applied one by one, in list order.
    for (const CaptionRewrite &rewrite : rewrites)
        project.fixCaptionWords(rewrite.block, rewrite.text);
}

void captionsOff(Project &project, const IDSet &clips) {
    if (clips.isEmpty())
        project.removeCaptions();
    else
        project.removeCaptions(clips);
}

bool spanIsFree(const QUuid &track, double start, double duration, const Project &project) {
    // The comparisons are strict, so touching edges do not count. Example: the span 2...5 is free
    // next to a clip running 5...7.
    const double end = start + duration;
    return std::none_of(project.clips.begin(), project.clips.end(), [&](const Clip &c) {
        return c.trackID == track && c.start < end && c.end() > start;
    });
}

bool endsRightBefore(const Clip &candidate, const Clip &clip) {
    // The clip itself is excluded. The 1 ms tolerance absorbs rounding: a neighbour ending at
    // 4.0004 counts for a clip starting at 4.
    return candidate.trackID == clip.trackID && candidate.id != clip.id &&
           std::fabs(candidate.end() - clip.start) < 0.001;
}

bool hasClipEndingAtStart(const Clip &clip, const Project &project) {
    return std::any_of(project.clips.begin(), project.clips.end(),
                       [&](const Clip &c) { return endsRightBefore(c, clip); });
}

std::optional<CaptionBlock> captionBlock(double time, const QList<CaptionBlock> &blocks) {
    // Blocks are checked in list order, and the first one that holds the time wins.
    for (const CaptionBlock &block : blocks)
        if (block.start <= time && time < block.end)
            return block;
    return std::nullopt;
}

std::optional<CaptionBlock> nearestCaptionBlock(double time, const QList<CaptionBlock> &blocks) {
    const CaptionBlock *best = nullptr;
    double bestDistance = 0;
    // Distance is measured to each block's middle. Example: blocks 0...2 and 4...6 at time 3 are
    // both 2 away, and the strict < keeps the first.
    for (const CaptionBlock &block : blocks) {
        const double distance = std::fabs((block.start + block.end) / 2 - time);
        if (!best || distance < bestDistance) {
            best = &block;
            bestDistance = distance;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<CaptionBlock> captionBlockNear(const std::optional<CaptionBlock> &block,
                                             double time) {
    // The window is half-open and widened by 0.5 s on both sides. Example: for a block 2...4, time
    // 1.6 is accepted and 4.5 is not.
    if (block && block->start - 0.5 <= time && time < block->end + 0.5)
        return block;
    return std::nullopt;
}

std::optional<CaptionBlock> captionBlockFor(double time, const QList<CaptionBlock> &blocks) {
    if (auto inside = captionBlock(time, blocks))
        return inside;
    // Only the nearest block by middle is tested against the half-second window; no other block is
    // tried.
    return captionBlockNear(nearestCaptionBlock(time, blocks), time);
}

QJsonValue captionsReport(const Project &project,
                          const CaptionLayout::TranscriptLookup &transcript) {
    if (!project.captions)
        return QJsonValue::Null;
    const QList<CaptionBlock> blocks = CaptionLayout::captionBlocks(project, transcript);
    QJsonArray ids;
    // The ids of the captioned clips, in the order captionedClips returns them.
    for (const Clip &clip : project.captionedClips())
        ids.append(uuidText(clip.id));
    QJsonArray listed;
    // At most reportedCaptions blocks are listed, while "count" below gives the full number.
    for (qsizetype i = 0; i < std::min(blocks.size(), reportedCaptions); ++i)
        listed.append(QJsonObject{{QStringLiteral("start"), decimal(blocks[i].start)},
                                  {QStringLiteral("end"), decimal(blocks[i].end)},
                                  {QStringLiteral("text"), blocks[i].text()}});
    const CaptionTrack &track = *project.captions;
    return QJsonObject{{QStringLiteral("hidden"), track.hidden},
                       {QStringLiteral("size"), track.style.size},
                       {QStringLiteral("position"), track.style.y},
                       {QStringLiteral("highlight"), track.style.highlight},
                       {QStringLiteral("clip_ids"), ids},
                       {QStringLiteral("count"), blocks.size()},
                       {QStringLiteral("captions"), listed}};
}

QJsonValue captionsReport(const Project &project, EditorModel &model) {
    return captionsReport(project, CaptionLayout::storeLookup(model.media()));
}

void importFiles(const QStringList &paths, EditorModel &model,
                 std::function<void(const QList<MediaAsset> &)> done) {
    // `once` makes sure done runs a single time across both paths. It and `gone` are shared
    // because both lambdas hold them after this function returns.
    auto once = std::make_shared<bool>(false);
    // The completion never comes when the tab closes mid-import; its destruction answers then.
    auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = QObject::connect(&model, &QObject::destroyed, [once, done] {
        if (!*once) {
            *once = true;
            done({});
        }
    });
    model.importFiles(paths, false, [once, done, gone](const QList<MediaAsset> &added) {
        // The import has finished, so the destroyed hookup is dropped. `once` still stops a second
        // answer if destruction answered first.
        QObject::disconnect(*gone);
        if (*once)
            return;
        *once = true;
        done(added);
    });
}

} // namespace MCPTools
