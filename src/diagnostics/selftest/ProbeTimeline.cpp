/*
 * Reads facts back from a model's project, or from given clip, caption and edit-decision lists, so
 * checks can compare them. It covers sorted span texts, the earliest clip, a track's clips in
 * order, clip predicates, speed samples and shot summaries. None of the functions changes its
 * input. Clip lookup, the clip before another and transition spans come from Project.
 */
#include "diagnostics/selftest/ProbeTimeline.h"

#include "diagnostics/ReportText.h"
#include "editor/EditorModel.h"

#include <algorithm>
#include <cmath>

namespace SelfTest {

QString clipSpans(const EditorModel &model) {
    QStringList texts;
    for (const Clip &clip : model.project().clips)
        texts.append(ReportText::format("%.1f-%.1f", clip.start, clip.end()));
    // Sorted as strings, not as numbers: "10.0-12.0" comes before "2.0-4.0", so expected texts
    // must follow the same order.
    texts.sort();
    return texts.join(u' ');
}

std::optional<Clip> earliestClip(const QList<Clip> &clips) {
    std::optional<Clip> kept;
    for (const Clip &clip : clips)
        if (!kept || clip.start < kept->start)
            kept = clip;
    return kept;
}

QList<Clip> clipsOnTrack(const Project &project, const QUuid &trackID) {
    QList<Clip> out;
    for (const Clip &clip : project.clips)
        if (clip.trackID == trackID)
            out.append(clip);
    // stable_sort keeps the project's own order among clips with equal starts.
    std::stable_sort(out.begin(), out.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    return out;
}

bool isVideoClip(const Clip &clip, const QUuid &asset) {
    return clip.kind == ClipKind::video && clip.assetID == asset;
}

bool usesAsset(const Clip &clip, const QUuid &asset) { return clip.assetID == asset; }

bool isOtherAssetOnFirstTrack(const Clip &clip, const QList<Clip> &clips, const QUuid &asset) {
    if (clips.isEmpty())
        return false;
    return clip.trackID == clips.first().trackID && clip.assetID != asset;
}

bool isTitleEnding(const Clip &clip, const std::optional<Clip> &other) {
    // Without another clip the target end is −1, so the clip must end within 0.05 s of −1 to
    // count.
    const double end = other ? other->end() : -1;
    return std::abs(clip.end() - end) < 0.05 && clip.text.string == u"Title";
}

bool hasTransitionSpan(const Project &project, const QUuid &clipID, double seconds) {
    const std::optional<Clip> clip = project.clip(clipID);
    if (!clip)
        return false;
    const std::optional<Clip> before = project.clipBefore(*clip);
    if (!before)
        return false;
    const std::optional<TransitionSpan> span = project.transitionSpan(*before, *clip);
    // A 0.02 s tolerance: asking for 0.5 s accepts a span of 0.48 s or longer.
    return span && span->end - span->start >= seconds - 0.02;
}

double speedNearSourceEnd(const Clip &clip) {
    // Sampled 1 ms before the source end, inside the clip's source range rather than exactly at
    // its end.
    return clip.speedAtSource(clip.sourceStart + clip.sourceLength() - 0.001);
}

double speedAtSourceMiddle(const Clip &clip) {
    return clip.speedAtSource(clip.sourceStart + clip.sourceLength() / 2);
}

QList<CaptionBlock::Word> captionWords(const QList<CaptionBlock> &blocks) {
    QList<CaptionBlock::Word> words;
    for (const CaptionBlock &block : blocks)
        words.append(block.words);
    return words;
}

double totalShotDuration(const QList<EditDecision::Shot> &shots) {
    double total = 0;
    for (const EditDecision::Shot &shot : shots)
        total += shot.duration;
    return total;
}

QString shotList(const std::optional<EditDecision> &plan) {
    if (!plan)
        return {};
    QStringList items;
    for (const EditDecision::Shot &shot : plan->shots)
        items.append(ReportText::format("%.2f+%.2f", shot.source, shot.duration));
    return items.join(u',');
}

} // namespace SelfTest
