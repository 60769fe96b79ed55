/*
 * Drives the local direct-command planners for captions, title and add, plus mention search, from
 * plain-language requests, and reads back what their plans would produce. Each probe plans against
 * the project it is given, then replays the plan's tasks onto a copy through replayPlanOnto, so
 * the caller's project stays as it was. Each result is reduced to something a check can compare:
 * an optional project, the first text clip, a yes or no for a marker mention, or the compact clip
 * text built by describeClips.
 */
#include "diagnostics/selftest/ProbeRequest.h"

#include "diagnostics/selftest/ProbeLookup.h"
#include "magic/LocalAdd.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalTitle.h"
#include "render/CaptionLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// Formats with C "%g": 4 gives "4", 2.5 gives "2.5" and 1000000 gives "1e+06". The 64-byte buffer
// is far longer than any "%g" text of a double.
QString requestNumberG(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

// True when some audio clip shares the video's linkID and both its start and end lie within 1e-6 s
// of the video's. A matching link alone does not count: audio starting at 0.5 under a video
// starting at 0 is no partner.
bool requestHasSoundPartner(const Clip &video, const QList<Clip> &clips) {
    return std::any_of(clips.begin(), clips.end(), [&](const Clip &c) {
        return c.kind == ClipKind::audio && c.linkID == video.linkID &&
               std::abs(c.start - video.start) < 1e-6 && std::abs(c.end() - video.end()) < 1e-6;
    });
}

} // namespace

namespace SelfTest {

Project replayPlanOnto(const MagicPlan &plan, Project project) {
    // Every edit is applied at progress 1.0 in task order, so each task works on the project as
    // the tasks before it left it.
    for (const MagicTask &task : plan.tasks)
        task.edit.apply(project, 1.0);
    return project;
}

Project replayPlan(const MagicPlan &plan) { return replayPlanOnto(plan, plan.base); }

std::optional<Project> applyCaptionsRequest(const QString &request, const Project &project,
                                            const MagicPointers &pointers) {
    // This lookup never finds a transcript, so the captions planner works only from the request
    // and the project, never from speech text.
    const CaptionLayout::TranscriptLookup none = [](const MediaAsset &) {
        return std::optional<Transcript>();
    };
    const LocalPointed::Outcome outcome = LocalCaptions::plan(request, pointers, project, none);
    if (!outcome.plan)
        return std::nullopt;
    return replayPlanOnto(*outcome.plan, project);
}

std::optional<Project> removeCaptions(const std::optional<Project> &project,
                                      const MagicPointers &pointers) {
    if (!project)
        return std::nullopt;
    return applyCaptionsRequest(u"remove the captions"_s, *project, pointers);
}

std::optional<Clip> titleAfterRequest(const QString &request, const Project &project) {
    if (!LocalTitle::handles(request, project))
        return std::nullopt;
    const LocalPointed::Outcome outcome = LocalTitle::plan(request, project, 0.0);
    if (!outcome.plan)
        return std::nullopt;
    const Project result = replayPlanOnto(*outcome.plan, project);
    return firstTextClip(QList<Clip>(result.clips.begin(), result.clips.end()));
}

bool mentionsMarker(const QString &request, const Project &project,
                    const QList<MagicMention::MarkerLabel> &markers) {
    const QList<MediaAsset> media(project.assets.begin(), project.assets.end());
    // The clip and folder candidate lists are empty, so only media and markers can be matched, and
    // only a marker mention makes this true.
    const QList<MagicMention::Found> found = MagicMention::find(request, media, {}, markers, {});
    return std::any_of(found.begin(), found.end(), [](const MagicMention::Found &f) {
        return f.mention.kind == MagicMention::Kind::marker;
    });
}

QString describeClips(const Project &project) {
    const QList<Clip> clips(project.clips.begin(), project.clips.end());
    QList<Clip> videos;
    for (const Clip &c : clips)
        if (c.kind == ClipKind::video)
            videos.append(c);
    // Checked over all videos before sorting. With no video clips all_of is true, so a project
    // without video describes as "" with no suffix.
    const bool synced = std::all_of(videos.begin(), videos.end(), [&](const Clip &v) {
        return requestHasSoundPartner(v, clips);
    });
    std::stable_sort(videos.begin(), videos.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    QStringList items;
    for (const Clip &v : videos) {
        const MediaAsset *asset = project.findAsset(v.assetID);
        // For example, videos at 0 and 4 from assets named "Beach" and "City" give "B0 C4". A
        // video whose asset is not found shows as "?4".
        const QString letter = !asset ? u"?"_s : asset->name.left(1);
        items.append(letter + requestNumberG(v.start));
    }
    return items.join(u' ') + (synced ? QString() : u" unsynced"_s);
}

QString describeAfterAdd(const QString &request, const QList<QUuid> &selected,
                         const Project &project) {
    // Sets the playhead at 0 with the given selection and no third pointer. The request is passed
    // both as the request and as its wording.
    const MagicPointers pointers{0.0, selected, std::nullopt};
    const LocalPointed::Outcome outcome = LocalAdd::plan(request, request, pointers, project);
    if (!outcome.plan)
        return u"-"_s;
    return describeClips(replayPlanOnto(*outcome.plan, project));
}

} // namespace SelfTest
