/*
 * Yes-or-no checks built from three helpers: everyOne and someOne wrap all_of and any_of, and
 * pairwise tests index-aligned pairs from two lists. The filters copy matching clips or blocks in
 * their original order. planDepth measures the longest chain of dependencies among a plan's tasks.
 */
#include "diagnostics/selftest/ProbePredicate.h"

#include "editor/EditorModel.h"
#include "magic/MagicMention.h"
#include "model/Timecode.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace SelfTest {

namespace {

template <class T, class Pred> bool everyOne(const QList<T> &list, Pred pred) {
    return std::all_of(list.begin(), list.end(), pred);
}
template <class T, class Pred> bool someOne(const QList<T> &list, Pred pred) {
    return std::any_of(list.begin(), list.end(), pred);
}
template <class A, class B, class Pred>
bool pairwise(const QList<A> &first, const QList<B> &second, Pred pred) {
    // Only the first min(sizes) pairs are tested; the longer list's extra items are ignored, and
    // an empty list passes.
    const qsizetype n = std::min(first.size(), second.size());
    for (qsizetype i = 0; i < n; ++i)
        if (!pred(first[i], second[i]))
            return false;
    return true;
}

} // namespace

std::optional<bool> isDayOneAtStart(const std::optional<Clip> &clip) {
    if (!clip)
        return std::nullopt;
    // Both tests are exact: a start of 0.0001 or the text "Day One" fails.
    return clip->start == 0 && clip->text.string == u"Day one";
}

std::optional<bool> startsAtThree(const std::optional<Clip> &clip) {
    if (!clip)
        return std::nullopt;
    return std::abs(clip->start - 3) < 0.01;
}

std::optional<bool> isEightSecondsLong(const std::optional<Clip> &clip) {
    if (!clip)
        return std::nullopt;
    return std::abs(clip->duration - 8) < 0.02;
}

std::optional<bool> isFreeTrack(const std::optional<Track> &track) {
    if (!track)
        return std::nullopt;
    return !track->solo && !track->locked;
}

std::optional<bool> isMediaMention(const std::optional<MagicMention::Found> &found) {
    if (!found)
        return std::nullopt;
    return found->mention.kind == MagicMention::Kind::media;
}

std::optional<bool> hasNoCaptions(const std::optional<Project> &project) {
    if (!project)
        return std::nullopt;
    return !project->captions.has_value();
}

bool allEndOnHalfSeconds(const QList<Clip> &clips) {
    return everyOne(clips, [](const Clip &c) {
        // Doubles the end and tests for a whole number: an end of 3.5 gives 7 and passes, while
        // 3.25 gives 6.5 and fails.
        const double twice = 2 * c.end();
        return std::abs(std::round(twice) - twice) < 1e-6;
    });
}

bool allAtMostFourAndAHalf(const QList<Clip> &clips) {
    // The 0.000001 slack lets a 4.5 reached with rounding error pass.
    return everyOne(clips, [](const Clip &c) { return c.duration <= 4.500001; });
}

bool allFourSecondsLong(const QList<Clip> &clips) {
    return everyOne(clips, [](const Clip &c) { return std::abs(c.duration - 4) < 0.01; });
}

bool allThreeSecondsWithinFourOfSource(const QList<Clip> &clips) {
    return everyOne(clips, [](const Clip &c) {
        return c.sourceStart + c.sourceLength() <= 4.001 && std::abs(c.duration - 3) < 0.02;
    });
}

bool allGradedMono(const QList<Clip> &clips) {
    // A clip without a grade fails.
    return everyOne(clips, [](const Clip &c) { return c.grade && c.grade->look == u"Mono"; });
}

bool allWithinTenSecondSource(const QList<Clip> &clips) {
    return everyOne(clips, [](const Clip &c) {
        // Source used is duration × speed: 5 s at speed 2 from start 0 uses 10 s and passes.
        return c.sourceStart >= -1e-6 && c.sourceStart + c.duration * c.speed <= 10.000001;
    });
}

bool hasTextClip(const QList<Clip> &clips) {
    return someOne(clips, [](const Clip &c) { return c.kind == ClipKind::text; });
}

bool hasCaptionedClip(const QList<Clip> &clips) {
    // An absent flag counts as not captioned.
    return someOne(clips, [](const Clip &c) { return c.captioned.value_or(false); });
}

bool allShotsInsideAsset(const QList<EditDecision::Shot> &shots) {
    return everyOne(shots, [](const EditDecision::Shot &s) {
        // Allows 0.001 s past the asset's end.
        return s.source >= 0 && s.source + s.duration <= s.asset.duration + 0.001;
    });
}

bool hasShotReachingEight(const QList<EditDecision::Shot> &shots) {
    return someOne(shots, [](const EditDecision::Shot &s) {
        // The shot must begin at or before 10 and reach at least 8.
        return s.source <= 10 && s.source + s.duration >= 8;
    });
}

bool allBlocksAtMostEight(const QList<CaptionBlock> &blocks) {
    return everyOne(blocks, [](const CaptionBlock &b) { return b.end <= 8.000000001; });
}

bool allMetersAtFloor(const QHash<QUuid, MeterReading> &meters) {
    // Compared exactly with the floor; an empty hash passes.
    for (const MeterReading &m : meters)
        if (m.level != MeterState::floorDB || m.peak != MeterState::floorDB)
            return false;
    return true;
}

bool allSmallNumbers(const QStringList &texts) {
    return everyOne(texts, [](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        const char *begin = bytes.constData();
        const char *end = begin + bytes.size();
        double value = 0;
        // from_chars reads the C locale and never skips blanks; a leading "+" is refused as
        // strtod would take it, so allow it here.
        const char *from = (begin != end && *begin == '+') ? begin + 1 : begin;
        // After a stripped '+', a bare sign or a second sign is refused, so "+-0.5" cannot pass as
        // −0.5 and "+" alone fails.
        if (from != begin && (from == end || *from == '-' || *from == '+'))
            return false;
        const auto [ptr, ec] = std::from_chars(from, end, value);
        // The text must be non-empty and consumed whole, so "0.5 " fails; "-0.99" passes and "1"
        // does not.
        return ec == std::errc() && ptr == end && from != end && std::abs(value) < 1;
    });
}

bool containsAll(const QList<int> &values, const QSet<int> &set) {
    // Empty values give true whatever the set holds.
    return everyOne(values, [&](int v) { return set.contains(v); });
}

bool timecodeCasesPass(const QList<TimecodeCase> &cases) {
    return everyOne(cases, [](const TimecodeCase &row) {
        // The frame rate is fixed at 30 for every row.
        const std::optional<double> read = Timecode::parse(row.text, 30);
        if (row.bad)
            return !read.has_value();
        return read.has_value() && std::abs(*read - row.seconds) < 1e-9;
    });
}

bool abutsPrevious(const QList<Clip> &first, const QList<Clip> &second) {
    return pairwise(first, second, [](const Clip &a, const Clip &b) {
        return std::abs(a.start - b.end()) < 1e-6;
    });
}

bool isInOrderWithoutOverlap(const QList<Clip> &first, const QList<Clip> &second) {
    return pairwise(first, second,
                    [](const Clip &a, const Clip &b) { return b.start >= a.end() - 1e-6; });
}

bool endsMeetStarts(const QList<Clip> &first, const QList<Clip> &second) {
    return pairwise(first, second, [](const Clip &a, const Clip &b) {
        return std::abs(a.end() - b.start) < 1e-6;
    });
}

bool sameSpans(const QList<Clip> &first, const QList<Clip> &second) {
    return pairwise(first, second, [](const Clip &a, const Clip &b) {
        // Only start and duration are compared, so equal spans on different tracks or sources
        // still match.
        return std::abs(a.start - b.start) < 1e-6 && std::abs(a.duration - b.duration) < 1e-6;
    });
}

// A time must lie strictly after the start: a time equal to the clip's start fails, while one up
// to 1e-6 past the end passes.
bool timesInside(const QList<double> &times, const QList<Clip> &clips) {
    return pairwise(times, clips,
                    [](double t, const Clip &c) { return t > c.start && t - 1e-6 < c.end(); });
}

bool isEndTitle(const Clip &clip, const Project &project) {
    if (project.videoTracks.size() < 2)
        return false;
    // An end of 9.96 passes the 0.05 tolerance; 9.94 does not.
    return std::abs(clip.end() - 10) < 0.05 && clip.text.string == u"Title" &&
           clip.trackID == project.videoTracks[1].id;
}

bool captionsOnly(const Project &project, const QUuid &clipID) {
    if (!project.captions)
        return false;
    const QList<Clip> made = project.captionedClips();
    // More than one captioned clip fails, even when the given clip is among them.
    return made.size() == 1 && made.first().id == clipID;
}

// A task's stage is one more than the deepest task it waits on, or 1 with none. Tasks 0 (no
// after), 1 (after 0) and 2 (after 0 and 1) get stages 1, 2 and 3, so the depth is 3.
int planDepth(const MagicPlan &plan) {
    QList<int> stages;
    stages.reserve(plan.tasks.size());
    int deepest = 0;
    for (const MagicTask &task : plan.tasks) {
        int stage = 1;
        for (const int earlier : task.after) {
            // stages holds only tasks already seen, so a reference to the task itself or to a
            // later one is out of range and gives −1.
            if (earlier < 0 || earlier >= stages.size())
                return -1;
            stage = std::max(stage, stages[earlier] + 1);
        }
        stages.append(stage);
        deepest = std::max(deepest, stage);
    }
    return deepest;
}

QList<Clip> clipsStartingAtTen(const QList<Clip> &list) {
    QList<Clip> out;
    // Exact equality with 10.0, so a start computed as 9.9999999 is left out.
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [](const Clip &c) { return c.start == 10.0; });
    return out;
}

QList<Clip> clipsStartingAtFive(const QList<Clip> &list) {
    QList<Clip> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [](const Clip &c) { return c.start == 5.0; });
    return out;
}

QList<Clip> clips(const QList<Clip> &list, ClipKind kind) {
    QList<Clip> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [&](const Clip &c) { return c.kind == kind; });
    return out;
}

QList<Clip> clipsSharingLink(const QList<Clip> &list, const QList<Clip> &with) {
    if (with.isEmpty())
        return {};
    // The first clip's link may be absent; then the clips without a link match.
    const std::optional<QUuid> link = with.first().linkID;
    QList<Clip> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [&](const Clip &c) { return c.linkID == link; });
    return out;
}

bool allOnThirdVideoTrack(const QList<Clip> &list, const EditorModel &model) {
    return everyOne(list, [&](const Clip &c) {
        // The project is read per clip, so an empty list passes even when the project lacks a
        // third track.
        const Project &project = model.project();
        return project.videoTracks.size() >= 3 && c.trackID == project.videoTracks[2].id;
    });
}

bool allUseFirstAsset(const QList<Clip> &list, const EditorModel &model) {
    return everyOne(list, [&](const Clip &c) {
        const Project &project = model.project();
        // A clip without an asset id never equals the first asset's id.
        return !project.assets.isEmpty() && c.assetID == project.assets[0].id;
    });
}

bool allFolderRequests(const QStringList &texts) {
    // isFolderRequest is passed as the predicate itself; an empty list gives true here and false
    // in anyFolderRequest.
    return std::all_of(texts.begin(), texts.end(), MagicMention::isFolderRequest);
}

bool anyFolderRequest(const QStringList &texts) {
    return std::any_of(texts.begin(), texts.end(), MagicMention::isFolderRequest);
}

bool allAssetsInside(const QList<MediaAsset> &assets, const QString &folder) {
    // The slash keeps "/a/bc" from counting as inside "/a/b"; the file is looked up only after the
    // prefix matches.
    const QString prefix = folder + u'/';
    return everyOne(assets, [&](const MediaAsset &a) {
        return a.path.startsWith(prefix) && QFileInfo::exists(a.path);
    });
}

bool allAssetsPresent(const QList<QUuid> &ids, const EditorModel &model) {
    return everyOne(ids, [&](const QUuid &id) { return model.project().findAsset(id); });
}

bool allAssetsGone(const QList<QUuid> &ids, const EditorModel &model) {
    return everyOne(ids, [&](const QUuid &id) { return !model.project().findAsset(id); });
}

Qt::KeyboardModifiers modifiers(const QList<Qt::KeyboardModifier> &list) {
    Qt::KeyboardModifiers set;
    // Repeated modifiers change nothing; an empty list gives no modifiers.
    for (const Qt::KeyboardModifier m : list)
        set |= m;
    return set;
}

QList<CaptionBlock> blocksFromSecond(const QList<CaptionBlock> &blocks,
                                     const QList<CaptionBlock> &reference) {
    if (reference.size() < 2)
        return {};
    // The 1e-9 slack keeps a block that starts at the reference's second start despite rounding in
    // how it was computed.
    const double from = reference[1].start - 1e-9;
    QList<CaptionBlock> out;
    std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(out),
                 [&](const CaptionBlock &b) { return b.start >= from; });
    return out;
}

} // namespace SelfTest
