/*
 * Matches requests for one title over the existing edit and plans it. handles accepts a request
 * only when the project holds a picture clip, the request does not ask for a new edit, and
 * LocalBrain finds a requested title. plan measures the span of the picture clips and picks the
 * title's start with spot. It sizes the title from that span and finds a free, unlocked video
 * track, adding one if none is free. The planned edits place a text clip, type the text and fade
 * it in and out, and go through LocalCommand::planned with a sentence that says where the title
 * went.
 */
#include "magic/LocalTitle.h"

#include "magic/LocalAddTracks.h"
#include "magic/LocalBrain.h"
#include "magic/MagicMention.h"
#include "magic/MagicTimes.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;
using LocalCommand::isPicture;
using LocalCommand::tolerance;

namespace LocalTitle {

// True for explicit new-edit words, for whole-library requests, or for a making verb together with
// a video noun: "make a recap" matches both of the last two lists.
bool wantsNewEdit(const QString &request) {
    const QString lower = request.toLower();
    if (holdsAny(lower, {u"new cut"_s, u"new edit"_s, u"new video"_s, u"montage"_s, u"recut"_s,
                         u"re-cut"_s, u"from scratch"_s, u"start over"_s}))
        return true;
    if (LocalBrain::wantsWholeLibrary(request))
        return true;
    return holdsAny(lower, {u"make a"_s, u"make an"_s, u"make me"_s, u"create"_s, u"build a"_s,
                            u"cut a"_s, u"edit a"_s}) &&
           holdsAny(lower, {u"video"_s, u"cut"_s, u"edit"_s, u"montage"_s, u"reel"_s, u"recap"_s,
                            u"vlog"_s, u"movie"_s, u"film"_s});
}

bool asksForEnd(const QString &request) {
    return holdsAny(request.toLower(),
                    {u"at the end"_s, u"the end"_s, u"at end"_s, u"in the end"_s, u"to the end"_s,
                     u"end of"_s, u"ending"_s, u"end screen"_s, u"end card"_s, u"end title"_s,
                     u"outro"_s, u"closing"_s, u"at the close"_s, u"last shot"_s,
                     u"at the finish"_s, u"final shot"_s, u"finale"_s});
}

bool handles(const QString &request, const Project &project) {
    if (!std::any_of(project.clips.begin(), project.clips.end(), isPicture))
        return false;
    return !wantsNewEdit(request) && LocalBrain::requestedTitle(request).has_value();
}

// A typed time wins only when the request holds no time range, and typed entries with unitOnly set
// are skipped. End words are checked before playhead words, so "here at the end" gives End. With
// none of these, the title goes at the start.
Spot spot(const QString &request, double fps) {
    if (!MagicTimes::range(request, fps))
        for (const MagicTimes::Typed &t : MagicTimes::typed(request, fps))
            if (!t.unitOnly)
                return At{t.seconds};
    if (asksForEnd(request))
        return End{};
    if (holdsAny(request.toLower(), {u"playhead"_s, u"here"_s, u"right now"_s, u"this point"_s}))
        return Playhead{};
    return Start{};
}

LocalPointed::Outcome plan(const QString &request, const Project &project, double playhead) {
    bool any = false;
    double s0 = 0, s1 = 0;
    for (const Clip &c : project.clips) {
        if (!isPicture(c))
            continue;
        s0 = any ? std::min(s0, c.start) : c.start;
        s1 = any ? std::max(s1, c.end()) : c.end();
        any = true;
    }
    if (!any)
        return {std::nullopt, u"There's no edit on the timeline to put a title on."_s};

    const Spot where = spot(request, project.fps);
    // The length is a quarter of the picture span, clamped to 1–3 seconds: a 20 s edit gives 5,
    // clamped to 3, and a 2 s edit gives 0.5, raised to 1. late keeps the title ending by s1, or
    // falls back to s0 when the edit is shorter than L.
    const double L = std::min(std::max((s1 - s0) * 0.25, 1.0), 3.0);
    const double late = std::max(s1 - L, s0);
    double T = s0;
    QString position = u"at the start"_s;
    if (std::holds_alternative<End>(where)) {
        T = late;
        position = u"over the last "_s + LocalCommand::rounded(L) + u" seconds"_s;
    } else if (std::holds_alternative<Playhead>(where)) {
        // The playhead is clamped into [s0, late]: before the edit it gives s0, past late it gives
        // late.
        T = std::min(late, std::max(playhead, s0));
        position = u"at the playhead"_s;
    } else if (const At *at = std::get_if<At>(&where)) {
        T = std::min(late, std::max(at->time, s0));
        position = u"at "_s + MagicMention::timeText(T);
    }
    const std::optional<QString> asked = LocalBrain::requestedTitle(request);
    // A requested title that is empty falls back to the text "Title".
    const QString text = asked && !asked->isEmpty() ? *asked : u"Title"_s;
    const double W = project.snapToFrame(T);
    const double D = project.snapToFrame(L);

    QList<MagicEdit> edits;
    std::optional<QUuid> track;
    // The search starts at index 1, so the first video track is never used. A track is busy when a
    // clip overlaps the snapped stretch by more than tolerance, so clips that only touch its edges
    // do not count.
    for (qsizetype i = 1; i < project.videoTracks.size() && !track; ++i) {
        const Track &tr = project.videoTracks[i];
        if (tr.locked)
            continue;
        const bool busy =
            std::any_of(project.clips.begin(), project.clips.end(), [&](const Clip &c) {
                return c.trackID == tr.id && c.start < W + D - tolerance && c.end() > W + tolerance;
            });
        if (!busy)
            track = tr.id;
    }
    // The new track's id is made here so that the placed title can name it; the add-track edit
    // goes into the list before the place edit.
    if (!track) {
        const QUuid id = QUuid::createUuid();
        edits.append(MagicEdit::change(std::nullopt, u"Add video track"_s,
                                       [id](Project &p) { LocalAdd::appendVideoTrack(id, p); }));
        track = id;
    }
    Clip title(*track, ClipKind::text, W, D);
    // The clip starts with no text; the separate type edit that follows sets it.
    title.text.string = QString();
    title.text.size = 130;
    edits.append(MagicEdit::place({title}));
    edits.append(MagicEdit::type(title.id, text));
    edits.append(MagicEdit::fadeIn(title.id, 0.4));
    edits.append(MagicEdit::fadeOut(title.id, 0.5));
    const QString said = u"Added a title, \u201c"_s + text + u"\u201d, "_s + position + u"."_s;
    return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
}

} // namespace LocalTitle
