/*
 * Plans an animated zoom on clips, or its removal. plan takes its targets from the clips named in
 * the request, from the selection, or failing both from the clip under the playhead. It reads
 * remove, mode, pace and factor from the padded, lower-cased request. It records one change edit
 * per target; each edit carries a copy of the settings and calls applyZoom when it is applied.
 */
#include "magic/LocalZoom.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;

namespace {

QString digitsAndPoints(const QString &s, bool points) {
    QString out;
    for (QChar c : s)
        if ((c >= u'0' && c <= u'9') || (points && c == u'.'))
            out.append(c);
    return out;
}

// remove takes precedence over every other field. An unset factor keeps a current scale above
// 1.01, or uses 2.
struct ZoomSettings {
    bool remove = false;
    std::optional<double> factor;
    MoveMode mode = MoveMode::zoomIn;
    bool linear = false;
};

// Does nothing when the clip is no longer in the project. Removing clears only the zoom move and
// leaves the scale as it is. After a zoom is set, the offsets are re-clamped for the new scale. A
// transform that ends as the identity is dropped altogether.
void applyZoom(Project &project, const QUuid &id, const ZoomSettings &s) {
    const auto index = project.clipIndex(id);
    if (!index)
        return;
    Clip &clip = project.clips.edit(*index);
    ClipTransform t = clip.transform.value_or(ClipTransform());
    if (s.remove) {
        t.zoom.reset();
    } else {
        // With no factor given, a scale of 1.0 becomes 2.0, while a scale of 1.3 is kept.
        t.scale = s.factor ? *s.factor : (t.scale > 1.01 ? t.scale : 2.0);
        ZoomMove move = ZoomMove::make(s.mode, clip.duration);
        move.smooth = !s.linear;
        t.zoom = move;
        const auto [x, y] = t.clampedOffsets();
        t.x = x;
        t.y = y;
    }
    if (t.isIdentity())
        clip.transform.reset();
    else
        clip.transform = t;
}

} // namespace

namespace LocalZoom {

bool handles(const QString &request) {
    return holdsAny(request.toLower(), {u"zoom"_s, u"push in"_s, u"punch in"_s, u"push-in"_s,
                                        u"punch-in"_s, u"ken burns"_s});
}

std::optional<double> factor(const QString &padded) {
    static const QRegularExpression times(u"(\\d+(\\.\\d+)?)\\s*[x\u00d7]"_s);
    static const QRegularExpression percent(u"(\\d+)\\s*%"_s);
    // The "x" form is tried first, and only its first match counts. If that match is out of range,
    // the result is none without the percent form being tried, so "20x at 150%" gives none.
    const auto m = times.match(padded);
    if (m.hasMatch()) {
        bool ok = false;
        const double v = digitsAndPoints(m.captured(0), true).toDouble(&ok);
        if (ok && v > 1 && v <= 10)
            return v;
        return std::nullopt;
    }
    const auto p = percent.match(padded);
    if (p.hasMatch()) {
        bool ok = false;
        const double v = digitsAndPoints(p.captured(0), false).toDouble(&ok);
        if (ok && v > 100 && v <= 1000)
            return v / 100;
    }
    return std::nullopt;
}

LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project) {
    // The spaces around the text let phrases that start with a space also match at the very start
    // of the request.
    const QString padded = u' ' + request.toLower() + u' ';
    QSet<QUuid> wanted;
    bool mentionedClip = false, mentionedSelected = false;
    for (const auto &f : MagicMention::find(request, LocalCommand::assetList(project),
                                            MagicMention::clipLabels(project), {}, {})) {
        if (f.mention.kind == MagicMention::Kind::clip) {
            wanted.insert(f.mention.id);
            mentionedClip = true;
        }
        mentionedSelected = mentionedSelected || f.mention.kind == MagicMention::Kind::selected;
    }
    // The selection joins the targets when it is mentioned, when "selected" is written, or when no
    // clip was named, so naming a clip narrows the zoom to that clip.
    if (mentionedSelected || padded.contains(u"selected"_s) || !mentionedClip)
        for (const QUuid &id : pointers.selected)
            wanted.insert(id);

    auto isTarget = [&](const Clip &c) {
        return c.canTransform() && !project.isTrackLocked(c.trackID);
    };
    QList<QUuid> targets;
    for (const Clip &c : project.clips)
        if (wanted.contains(c.id) && isTarget(c))
            targets.append(c.id);
    // Video tracks are scanned from the last index down. The first track with a clip under the
    // playhead gives exactly one clip. The interval is half-open, so a clip that ends exactly at
    // the playhead is skipped.
    if (targets.isEmpty())
        for (qsizetype i = project.videoTracks.size() - 1; i >= 0 && targets.isEmpty(); --i)
            for (const Clip &c : project.clips)
                if (c.trackID == project.videoTracks[i].id && isTarget(c) &&
                    c.start <= pointers.playhead && pointers.playhead < c.end()) {
                    targets.append(c.id);
                    break;
                }
    if (targets.isEmpty())
        return {std::nullopt, u"Select a clip, or put the playhead on one, to zoom."_s};

    ZoomSettings s;
    s.remove = holdsAny(padded, {u" remove"_s, u" take off"_s, u" turn off"_s, u" no zoom"_s,
                                 u" without zoom"_s, u" stop zoom"_s, u" get rid of"_s,
                                 u" undo the zoom"_s});
    // In-and-out phrases are checked before zoom-out ones, so "zoom in and back out" gives inOut.
    if (holdsAny(padded, {u" in and out"_s, u" in & out"_s, u" in/out"_s, u" in then out"_s,
                          u" in, then out"_s, u" back out"_s}))
        s.mode = MoveMode::inOut;
    else if (holdsAny(padded, {u"zoom out"_s, u"zoom-out"_s, u"pull out"_s, u"pull back"_s}))
        s.mode = MoveMode::zoomOut;
    s.linear = holdsAny(padded, {u" linear"_s, u" steady"_s, u" even pace"_s, u" constant"_s});
    s.factor = factor(padded);

    QList<MagicEdit> edits;
    for (const QUuid &id : targets)
        edits.append(MagicEdit::change(id, s.remove ? u"Zoom off"_s : u"Zoom"_s,
                                       [id, s](Project &p) { applyZoom(p, id, s); }));
    const QString count =
        targets.size() == 1 ? u"the shot"_s : QString::number(targets.size()) + u" shots"_s;
    QString said;
    if (s.remove) {
        said = u"Took the zoom off "_s + count + u"."_s;
    } else {
        const QString mode = s.mode == MoveMode::zoomIn    ? u"Zooms in on"_s
                             : s.mode == MoveMode::zoomOut ? u"Zooms out of"_s
                                                           : u"Zooms in and back out on"_s;
        said = mode + u' ' + count + (s.linear ? u" at a steady pace"_s : QString()) +
               u". Change it with the zoom button on Scale."_s;
    }
    return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
}

} // namespace LocalZoom
