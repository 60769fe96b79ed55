// freeze_frame, reverse_clip, detach_audio and duplicate_clip: one clip and what is linked to it.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "media/MediaStore.h"

namespace MCPTools {

namespace {

// A draft is rebuilt from its steps on undo and redo, and a show applies its edits again on
// every frame, so the pieces a freeze cuts are named from the held frame's id, never at random.
QUuid namedAfter(const QUuid &space, const QUuid &from, double at = 0) {
    // The name is a version-5 id of `space` over "<from>@<at in whole milliseconds>", so the same
    // inputs always give the same id. For example, at = 1.2345 gives 1235 through llround.
    return QUuid::createUuidV5(space, from.toByteArray(QUuid::WithoutBraces) + '@' +
                                          QByteArray::number(qint64(std::llround(at * 1000))));
}

// Cuts the clips of `ids` at `at` as a blade does (more than half a frame from both ends); the
// right parts and their new link are named after `space`.
void splitNamed(Project &p, const IDSet &ids, double at, const QUuid &space) {
    // The margin is half a frame: 0.02 s at 25 fps. A cut that close to either end is skipped.
    // `count` is fixed first so the appended right parts are not visited again.
    const double margin = 0.5 / effectiveFps(p.fps);
    const qsizetype count = p.clips.size();
    for (qsizetype i = 0; i < count; ++i) {
        const Clip &clip = p.clips[i];
        if (!ids.contains(clip.id) || !(clip.start + margin < at && at < clip.end() - margin))
            continue;
        Clip right = clip;
        // The left part keeps the original id. Because linked clips are named from the same link
        // id, the right halves of a linked pair share one new link, while the left halves keep the
        // old one.
        right.id = namedAfter(space, clip.id);
        // The fades are cleared at the cut, so a fade-in stays only on the left part and a
        // fade-out only on the right.
        right.fadeIn = 0;
        right.trimStart(at);
        if (clip.linkID)
            right.linkID = namedAfter(space, *clip.linkID);
        Clip &left = p.clips.edit(i);
        left.fadeOut = 0;
        left.trimEnd(at);
        p.clips.append(std::move(right));
    }
}

void insertFreezeFrame(Project &p, const Clip &clip, const QUuid &id, double at, double length,
                       double sourceTime) {
    // First the clip and its linked clips are cut at `at`. Then everything on their tracks from
    // `at` onward, less 1 µs of tolerance, moves right by `length` together with its linked clips.
    // The held frame fills the gap, and finally the moved set overwrites what lies beneath it.
    const IDSet linked = p.withLinkedClips({clip.id});
    splitNamed(p, linked, at, id);
    QSet<QUuid> tracks;
    for (const Clip &c : p.clips)
        if (linked.contains(c.id))
            tracks.insert(c.trackID);
    IDSet followers;
    for (const Clip &c : p.clips)
        if (tracks.contains(c.trackID) && c.start >= at - 0.000001)
            followers.insert(c.id);
    // Clips on locked tracks are left out, so they stay where they are.
    IDSet moving = p.unlockedClipIDs(p.withLinkedClips(followers));
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        if (moving.contains(p.clips[i].id))
            p.clips.edit(i).start += length;
    // The held clip is a frozen video clip on the source clip's track. It carries the clip's
    // asset, the source time, the grade and the transform.
    Clip held(clip.trackID, ClipKind::video, at, length);
    held.id = id;
    held.assetID = clip.assetID;
    held.sourceStart = sourceTime;
    held.freeze = true;
    held.grade = clip.grade;
    held.transform = clip.transform;
    p.clips.append(held);
    moving.insert(id);
    // Cuts made by the overwrite are named from the held id and the cut time, so rebuilding the
    // draft gives the same ids.
    p.overwrite(moving, [id](const QUuid &from, double t) { return namedAfter(id, from, t); });
}

} // namespace

void freezeFrame(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    // The held id is made once, outside the build, so every rebuild of the draft names the freeze
    // the same.
    const QUuid heldID = QUuid::createUuid();
    throughGate(
        c,
        [args, heldID](const Project &p) {
            const Clip clip = requireClip(args, p);
            if (clip.kind != ClipKind::video || clip.isFrozen())
                throw MCPToolError{QStringLiteral("Freeze frames are made from a video clip.")};
            // By default the freeze sits at the clip's middle. A clip from 10 to 14 s freezes at
            // 12 s.
            double at = clip.start + clip.duration * 0.5;
            if (number(QStringLiteral("at"), args))
                at = seconds(QStringLiteral("at"), args);
            at = p.snapToFrame(at);
            // After snapping to a frame, `at` must lie strictly inside the clip. A time at either
            // edge is refused.
            if (!(clip.start < at && at < clip.end()))
                throw MCPToolError{QStringLiteral("at has to be inside the clip (%1…%2).")
                                       .arg(decimalText(clip.start), decimalText(clip.end()))};
            double length = 2;
            if (number(QStringLiteral("seconds"), args))
                length = seconds(QStringLiteral("seconds"), args);
            // The length is two seconds unless given, and never less than one frame.
            length = std::max(length, 1.0 / effectiveFps(p.fps));
            double sourceTime = clip.sourceTime(at);
            // For reversed clips the source time is mirrored across the asset's length, 1 ms short
            // and never below zero. For example, a 10 s asset and a source time of 3 give 6.999.
            if (clip.isReversed())
                if (const MediaAsset *asset = p.findAsset(clip.assetID))
                    sourceTime = std::max(asset->duration - sourceTime - 0.001, 0.0);
            return QList<MagicEdit>{
                MagicEdit::change(clip.id, QStringLiteral("Freeze"), [=](Project &q) {
                    insertFreezeFrame(q, clip, heldID, at, length, sourceTime);
                })};
        },
        [c, heldID] { return describedClips(c, {heldID}); }, done);
}

void reverseClip(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<IDSet>();
    throughGate(
        c,
        [args, ids, model = c.model](const Project &p) {
            const Clip clip = requireClip(args, p);
            // A clip with `reversedFrom` set is refused, as are clips that are not timed media.
            if (!clip.isTimedMedia() || clip.reversedFrom)
                throw MCPToolError{
                    QStringLiteral("Only video and sound from a file can be reversed.")};
            const IDSet group = p.unlockedClipIDs(p.withLinkedClips({clip.id}));
            const bool wasReversed = clip.isReversed();
            // Reverse-audio jobs start only when turning reversal on, and only for audio clips of
            // the unlocked group that have an asset.
            if (!wasReversed && model)
                for (const Clip &c : p.clips)
                    if (group.contains(c.id) && c.kind == ClipKind::audio && c.assetID)
                        model->media().reverseAudioJob(*c.assetID);
            *ids = group;
            return QList<MagicEdit>{MagicEdit::change(
                clip.id, wasReversed ? QStringLiteral("Forwards") : QStringLiteral("Reverse"),
                [group, wasReversed](Project &q) { q.setReversed(!wasReversed, group); })};
        },
        [c, ids] { return describedClips(c, QList<QUuid>(ids->begin(), ids->end())); }, done);
}

void detachAudio(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<IDSet>();
    throughGate(
        c,
        [args, ids](const Project &p) {
            const Clip clip = requireClip(args, p);
            if (!clip.linkID)
                throw MCPToolError{QStringLiteral("That clip isn't linked to anything.")};
            // The group includes linked clips on locked tracks too, since there is no
            // unlockedClipIDs filter here.
            const IDSet group = p.withLinkedClips({clip.id});
            *ids = group;
            return QList<MagicEdit>{MagicEdit::change(
                clip.id, QStringLiteral("Detach"), [group](Project &q) { q.unlinkClips(group); })};
        },
        [c, ids] { return describedClips(c, QList<QUuid>(ids->begin(), ids->end())); }, done);
}

void duplicateClip(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    // Ids and links of the copies are made once, so a build after a wait names them the same.
    auto names = std::make_shared<QHash<QUuid, QUuid>>();
    auto copyIDs = std::make_shared<QList<QUuid>>();
    // Each old id is mapped to one fresh id, and the mapping is kept across builds. A copy's link
    // id comes from the same table, so copies of linked clips share one new link.
    const auto nameFor = [names](const QUuid &old) {
        auto it = names->find(old);
        if (it == names->end())
            it = names->insert(old, QUuid::createUuid());
        return *it;
    };
    throughGate(
        c,
        [args, copyIDs, nameFor](const Project &p) {
            const Clip clip = requireClip(args, p);
            // Linked clips on locked tracks stay where they are, and nothing is laid over them.
            const IDSet ids = p.unlockedClipIDs(p.withLinkedClips({clip.id}));
            QList<Clip> group;
            for (const Clip &c : p.clips)
                if (ids.contains(c.id))
                    group.append(c);
            // The group's span is from its earliest start to its latest end. If the clip itself is
            // on a locked track, the group is empty and no copies are placed.
            double earliest = clip.start, latest = clip.end();
            if (!group.isEmpty()) {
                earliest = group.first().start;
                latest = group.first().end();
                for (const Clip &c : group) {
                    earliest = std::min(earliest, c.start);
                    latest = std::max(latest, c.end());
                }
            }
            // The copies go right after the group unless `start` is given, clamped at zero and
            // snapped to a frame.
            double target = latest;
            if (number(QStringLiteral("start"), args))
                target = seconds(QStringLiteral("start"), args);
            target = p.snapToFrame(std::max(target, 0.0));
            QList<Clip> copies;
            // Cleared on each build, so the answer lists only the latest build's copies.
            copyIDs->clear();
            for (const Clip &from : group) {
                Clip copy = from;
                copy.id = nameFor(from.id);
                // Offsets within the group are kept. A group of video at 3–8 s and audio at 3.5–8
                // s, placed at 8 s, puts the copies at 8 s and 8.5 s.
                copy.start = target + (from.start - earliest);
                if (from.linkID)
                    copy.linkID = nameFor(*from.linkID);
                copies.append(copy);
                copyIDs->append(copy.id);
            }
            return QList<MagicEdit>{MagicEdit::place(copies, clip.assetID)};
        },
        [c, copyIDs] { return describedClips(c, *copyIDs); }, done);
}

} // namespace MCPTools
