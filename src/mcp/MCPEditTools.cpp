/*
 * Implements the tools that place, move, retime, split and delete clips. Each tool hands
 * throughGate a step that turns the project it is given into MagicEdits, a step that builds the
 * reply, and `done`. Shared pointers carry the ids or clips the first step chose over to the reply
 * step. Edits on a clip reach its linked partners through affectedClipIDs, which drops clips on
 * locked tracks and keeps the project's clip order. Times are snapped to the project's frames, and
 * lengths are kept at least one frame long.
 */
#include "mcp/MCPEditTools.h"
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPEditOps.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace MCPTools {

namespace {

// One frame in seconds. Example: at 25 fps this is 0.04.
double frameLength(const Project &p) { return 1.0 / effectiveFps(p.fps); }

QJsonObject placedJSON(const Clip &made, const Project &after) {
    // The reply prefers the clip as it sits after the edit, which may differ from how it was made;
    // the made clip is shown only if it can't be found.
    const Clip *clip = after.findClip(made.id);
    const Clip &shown = clip ? *clip : made;
    return QJsonObject{{QStringLiteral("id"), uuidText(shown.id)},
                       {QStringLiteral("track"), trackName(shown.trackID, after)},
                       {QStringLiteral("start"), decimal(shown.start)},
                       {QStringLiteral("end"), decimal(shown.end())}};
}

// The clips of one library item placed at `start` on the chosen tracks.
QList<Clip> clipsOf(const MediaAsset &item, const QUuid &videoTrack, const QUuid &audioTrack,
                    double start, double length) {
    // An audio or image item gives one clip on the matching track. Any other item gives a video
    // clip, plus a sound clip on the audio track when it has audio.
    if (item.kind == MediaKind::audio || item.kind == MediaKind::image) {
        const bool sound = item.kind == MediaKind::audio;
        Clip clip(sound ? audioTrack : videoTrack, sound ? ClipKind::audio : ClipKind::image, start,
                  length);
        clip.assetID = item.id;
        return {clip};
    }
    Clip picture(videoTrack, ClipKind::video, start, length);
    picture.assetID = item.id;
    if (!item.hasAudio)
        return {picture};
    Clip sound(audioTrack, ClipKind::audio, start, length);
    sound.assetID = item.id;
    // Both halves get one fresh link id, so later edits that gather linked clips treat them as a
    // pair.
    picture.linkID = sound.linkID = QUuid::createUuid();
    return {picture, sound};
}

} // namespace

void addClip(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto made = std::make_shared<QList<Clip>>();
    throughGate(
        c,
        [args, made](const Project &p) {
            const MediaAsset item = requireAsset(args, p);
            const bool sound = item.kind == MediaKind::audio;
            const bool photo = item.kind == MediaKind::image;
            // Without "track", sound goes to A1 and everything else to V1; the label is resolved
            // against the kind the item needs.
            const QString label =
                string(QStringLiteral("track"), args)
                    .value_or(sound ? QStringLiteral("A1") : QStringLiteral("V1"));
            const QUuid chosen = trackID(label, sound ? TrackKind::audio : TrackKind::video, p);
            double start = 0;
            // Without "start", the clip goes after the last clip on the chosen track, or at 0 on
            // an empty track.
            if (const auto given = optionalSeconds(QStringLiteral("start"), args)) {
                start = *given;
            } else {
                for (const Clip &clip : p.clips)
                    if (clip.trackID == chosen)
                        start = std::max(start, clip.end());
            }
            start = std::max(start, 0.0);
            const double sourceStart =
                std::max(optionalSeconds(QStringLiteral("source_start"), args).value_or(0), 0.0);
            // For anything but a photo, source_start must lie more than 0.05 s before the file's
            // end. Example: on a 10 s file, 9.96 is refused.
            if (!photo && !(sourceStart < item.duration - 0.05))
                throw MCPToolError{QStringLiteral("source_start is past the end of ") + item.name +
                                   QStringLiteral(" (") + decimalText(item.duration) +
                                   QStringLiteral("s).")};
            // A photo may run up to 3600 s and defaults to 5 s. Media defaults to the rest of the
            // file. Example: a 10 s file with source_start 4 and duration 20 gives 6.
            const double rest = photo ? 3600 : item.duration - sourceStart;
            const double requested = optionalSeconds(QStringLiteral("duration"), args)
                                         .value_or(photo ? 5 : item.duration - sourceStart);
            const double length = std::max(std::min(requested, rest), frameLength(p));

            QUuid videoTrack = chosen, audioTrack = chosen;
            if (sound) {
                videoTrack = p.videoTracks.isEmpty() ? chosen : p.videoTracks[0].id;
            } else if (const auto free = p.freeTrack(TrackKind::audio, start, length)) {
                audioTrack = *free;
            } else {
                audioTrack = p.audioTracks.isEmpty() ? TrackToken::audio() : p.audioTracks[0].id;
            }
            // The start and length are snapped to frames, and the snapped length is raised to one
            // frame if it rounds below that.
            QList<Clip> clips = clipsOf(item, videoTrack, audioTrack, p.snapToFrame(start),
                                        std::max(p.snapToFrame(length), frameLength(p)));
            if (clips.isEmpty())
                throw MCPToolError{QStringLiteral("Couldn't make a clip from ") + item.name + u'.'};
            // Every piece starts at the same point in the file; photos always start at 0.
            for (Clip &clip : clips)
                clip.sourceStart = photo ? 0 : sourceStart;
            *made = clips;
            return QList<MagicEdit>{MagicEdit::place(clips, item.id)};
        },
        [c, made] {
            // The reply reads the project after the edit, from the draft when there is one.
            const Project after = currentProject(c.model, c.draft.get());
            QJsonArray added;
            for (const Clip &clip : *made)
                added.append(placedJSON(clip, after));
            return jsonText(QJsonObject{{QStringLiteral("added"), added}});
        },
        done);
}

void addTitle(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto made = std::make_shared<Clip>();
    throughGate(
        c,
        [args, made](const Project &p) {
            // The text is trimmed before it is checked, so a title of only spaces is refused.
            const QString words =
                string(QStringLiteral("text"), args).value_or(QString()).trimmed();
            if (words.isEmpty())
                throw MCPToolError{QStringLiteral("The title needs some text.")};
            requireShowable(words, titleTextLimit, QStringLiteral("The title's text"));
            // A missing start means 0, and negative starts become 0. A missing duration means 3 s,
            // with 0.2 s as the shortest.
            const double start =
                std::max(optionalSeconds(QStringLiteral("start"), args).value_or(0), 0.0);
            const double duration =
                std::max(optionalSeconds(QStringLiteral("duration"), args).value_or(3), 0.2);
            QList<MagicEdit> edits;
            std::optional<QUuid> track;
            if (const auto label = string(QStringLiteral("track"), args)) {
                track = trackID(*label, TrackKind::video, p);
            } else {
                // The loop starts at index 1, so V1 is never chosen. The first track above it that
                // is free over the span wins.
                for (qsizetype i = 1; i < p.videoTracks.size() && !track; ++i)
                    if (spanIsFree(p.videoTracks[i].id, start, duration, p))
                        track = p.videoTracks[i].id;
            }
            // No free track above V1: the title brings its own, in the same step.
            if (!track) {
                track = QUuid::createUuid();
                edits.append(addTrackEdit(TrackKind::video, *track));
            }
            // The clip is placed with empty text, and the separate type edit after it writes the
            // words.
            Clip title(*track, ClipKind::text, p.snapToFrame(start), p.snapToFrame(duration));
            title.text.string = QString();
            *made = title;
            edits.append(MagicEdit::place({title}));
            edits.append(MagicEdit::type(title.id, words));
            return edits;
        },
        [c, made] {
            const Project after = currentProject(c.model, c.draft.get());
            return jsonText(QJsonObject{{QStringLiteral("added"), placedJSON(*made, after)}});
        },
        done);
}

void moveClip(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<QList<QUuid>>();
    throughGate(
        c,
        [args, ids](const Project &p) {
            const Clip clip = requireClip(args, p);
            const double start = seconds(QStringLiteral("start"), args);
            QHash<QUuid, QUuid> tracks;
            // Only the named clip is given a new track; its linked partners move in time only.
            if (const auto label = string(QStringLiteral("track"), args))
                tracks.insert(clip.id, trackID(*label, trackKind(clip.kind), p));
            *ids = affectedClipIDs(clip.id, p);
            // The move is given the clip's old start and the snapped new start, and applies to the
            // whole linked, unlocked group.
            return QList<MagicEdit>{
                MagicEdit::move(*ids, clip.start, p.snapToFrame(std::max(start, 0.0)), tracks)};
        },
        [c, ids] { return describedClips(c, *ids); }, done);
}

namespace {

// The trim edits of one call; none when both edges stay.
QList<MagicEdit> trimEdits(const QJsonObject &args, const Project &p, QList<QUuid> &ids) {
    // The ids are written before any check below can throw.
    const Clip clip = requireClip(args, p);
    ids = affectedClipIDs(clip.id, p);
    double newStart = clip.start, newEnd = clip.end();
    if (const auto start = optionalSeconds(QStringLiteral("start"), args)) {
        double earliest = 0;
        // For video and sound, the head can't reach back past the start of the file. Example: if
        // timelineDuration(0, 3) is 3 for a clip at 10 with sourceStart 3, the earliest start is
        // 7.
        if (clip.isTimedMedia())
            earliest = std::max(0.0, clip.start - clip.timelineDuration(0, clip.sourceStart));
        newStart = p.snapToFrame(std::max(*start, earliest));
    }
    if (const auto end = optionalSeconds(QStringLiteral("end"), args)) {
        // For timed media with a known file length, the tail can't pass the end of the file;
        // otherwise the end has no upper limit.
        double latest = std::numeric_limits<double>::infinity();
        if (clip.isTimedMedia())
            if (const auto media = p.sourceDuration(clip))
                latest = clip.start + clip.timelineDuration(clip.sourceStart, *media);
        newEnd = p.snapToFrame(std::min(*end, latest));
    }
    // The 1e-9 slack keeps a result of exactly one frame, after rounding, from being refused.
    if (newEnd - newStart < frameLength(p) - 1e-9)
        throw MCPToolError{QStringLiteral("That would leave the clip with no length.")};
    QList<MagicEdit> edits;
    // Each edge is compared exactly, so an edge that snaps back to where it was produces no edit.
    if (newStart != clip.start)
        edits.append(MagicEdit::trimHead(ids, clip.start, newStart));
    if (newEnd != clip.end())
        edits.append(MagicEdit::trimTail(ids, clip.end(), newEnd));
    return edits;
}

} // namespace

void trimClip(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<QList<QUuid>>();
    // A dry run on the current project. When neither edge changes, the tool answers with the clips
    // at once and does not go through the gate. Otherwise the gate computes the edits again on the
    // project it gets.
    if (trimEdits(args, currentProject(c.model, c.draft.get()), *ids).isEmpty()) {
        answer(done, describedClips(c, *ids));
        return;
    }
    throughGate(
        c, [args, ids](const Project &p) { return trimEdits(args, p, *ids); },
        [c, ids] { return describedClips(c, *ids); }, done);
}

namespace {

Clip timedClip(const QJsonObject &args, const Project &p) {
    const Clip clip = requireClip(args, p);
    if (!clip.isTimedMedia())
        throw MCPToolError{QStringLiteral("Only video and sound clips have a speed.")};
    return clip;
}

// %g keeps the number short. Example: 2 gives "Speed ×2" and 0.5 gives "Slow ×0.5".
QString speedWords(double speed) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", speed);
    return (speed >= 1 ? QStringLiteral("Speed ×") : QStringLiteral("Slow ×")) +
           QString::fromLatin1(buffer);
}

} // namespace

void setSpeed(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<QList<QUuid>>();
    throughGate(
        c,
        [args, ids](const Project &p) {
            const Clip clip = timedClip(args, p);
            // "speed" is read with seconds() and clamped to 0.05...100.
            const double speed = std::clamp(seconds(QStringLiteral("speed"), args), 0.05, 100.0);
            *ids = affectedClipIDs(clip.id, p);
            const IDSet group(ids->begin(), ids->end());
            return QList<MagicEdit>{
                MagicEdit::change(clip.id, speedWords(speed), [speed, group](Project &project) {
                    // The lambda copies the speed and the group, so it can run later on whichever
                    // project it lands on.
                    project.setSpeed(speed, group, false);
                })};
        },
        [c, ids] { return describedClips(c, *ids); }, done);
}

namespace {

QString twoPlaces(double value) { return fixedText(value, 2); }

} // namespace

void setSpeedRamp(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<QList<QUuid>>();
    throughGate(
        c,
        [args, ids](const Project &p) {
            const Clip clip = timedClip(args, p);
            *ids = affectedClipIDs(clip.id, p);
            const IDSet group(ids->begin(), ids->end());
            // Only an explicit true removes the ramps; false or a missing key goes on to build a
            // ramp.
            if (boolean(QStringLiteral("remove"), args) == true)
                return QList<MagicEdit>{
                    MagicEdit::change(clip.id, QStringLiteral("No ramp"),
                                      [group](Project &project) { removeRamps(project, group); })};
            const auto given = number(QStringLiteral("speed"), args);
            if (!given)
                throw MCPToolError{QStringLiteral("speed is needed (or remove: true).")};
            const double speed = std::clamp(*given, 0.05, 100.0);
            // The ramp is worked out in source seconds over the clip's part of the file, s0...s1.
            // The length floor keeps the division in fraction finite.
            const double s0 = clip.sourceStart;
            const double length = std::max(clip.sourceLength(), 1e-6);
            const double s1 = s0 + length;
            const double ease =
                std::max(optionalSeconds(QStringLiteral("ease"), args).value_or(0.4), 0.04);
            const double around =
                std::clamp(number(QStringLiteral("around"), args).value_or(1), 0.05, 100.0);
            auto from = optionalSeconds(QStringLiteral("from"), args);
            auto to = optionalSeconds(QStringLiteral("to"), args);
            if (!from && !to)
                throw MCPToolError{QStringLiteral("Give from and/or to (seconds in the file); for "
                                                  "one speed throughout, use set_speed.")};
            // "from" is clamped into s0...s1, and "to" into from (or s0)...s1, so "to" never comes
            // before "from".
            if (from)
                from = std::clamp(*from, s0, s1);
            if (to)
                to = std::clamp(*to, from.value_or(s0), s1);
            const auto fraction = [&](double t) { return std::clamp((t - s0) / length, 0.0, 1.0); };
            double inStart = 0, inEnd = 0, outStart = 1, outEnd = 1;
            // The ease-in covers from-ease...from as fractions of the span, and only when "from"
            // is more than 1 ms after s0. Example: s0 2, length 10, from 5, ease 0.4 gives inStart
            // 0.26 and inEnd 0.3.
            if (from && *from > s0 + 0.001) {
                inStart = fraction(*from - ease);
                inEnd = fraction(*from);
            }
            // The ease-out covers to...to+ease, and only when "to" is more than 1 ms before s1.
            if (to && *to < s1 - 0.001) {
                outStart = fraction(*to);
                outEnd = fraction(*to + ease);
            }
            // Refused when both ramps are thinner than a thousandth of the span, for instance when
            // "from" sits at s0 and "to" at s1.
            if (inEnd - inStart < 0.001 && outEnd - outStart < 0.001)
                throw MCPToolError{QStringLiteral("That ramp would sit outside the clip: from and "
                                                  "to should be inside its part of the file (") +
                                   twoPlaces(s0) + QChar(0x2013) + twoPlaces(s1) +
                                   QStringLiteral("s).")};
            // The label depends only on whether "around" is at most the ramp speed.
            const QString words =
                around <= speed ? QStringLiteral("Speed ramp") : QStringLiteral("Slow-mo ramp");
            return QList<MagicEdit>{MagicEdit::change(clip.id, words, [=](Project &project) {
                project.setSpeedRamp(group, false, speed, inStart, inEnd, outStart, outEnd, around,
                                     around);
            })};
        },
        [c, ids] { return describedClips(c, *ids); }, done);
}

void splitClip(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto ids = std::make_shared<QList<QUuid>>();
    auto pieces = std::make_shared<QHash<QUuid, QUuid>>();
    throughGate(
        c,
        [args, ids, pieces](const Project &p) {
            const Clip clip = requireClip(args, p);
            // The cut is snapped, then must lie more than half a frame inside each edge. Example:
            // at 25 fps on a clip 2...4, it must fall between 2.02 and 3.98.
            const double at = p.snapToFrame(seconds(QStringLiteral("at"), args));
            const double half = 0.5 * frameLength(p);
            if (!(clip.start + half < at && at < clip.end() - half))
                throw MCPToolError{decimalText(at) + QStringLiteral("s isn't inside the clip (") +
                                   decimalText(clip.start) + QChar(0x2013) +
                                   decimalText(clip.end()) + QStringLiteral(").")};
            *ids = affectedClipIDs(clip.id, p);
            // Each affected clip gets a fresh id for its right piece; blade receives this map.
            pieces->clear();
            for (const QUuid &id : *ids)
                pieces->insert(id, QUuid::createUuid());
            return QList<MagicEdit>{MagicEdit::blade(*ids, at, *pieces, QUuid::createUuid())};
        },
        [c, ids, pieces] {
            // Each list reads the project afresh. The original ids now name the left pieces, and
            // mapped() turns them into the ids of the right pieces.
            const auto list = [&](const QList<QUuid> &of) {
                const Project after = currentProject(c.model, c.draft.get());
                return QJsonDocument::fromJson(describeClips(of, after)).array();
            };
            return jsonText(QJsonObject{{QStringLiteral("left"), list(*ids)},
                                        {QStringLiteral("right"), list(mapped(*ids, *pieces))}});
        },
        done);
}

void deleteClips(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto count = std::make_shared<qsizetype>(0);
    throughGate(
        c,
        [args, count](const Project &p) {
            QStringList texts;
            const QJsonValue value = args.value(QStringLiteral("clip_ids"));
            // A list with any item that is not a string is dropped whole, so nothing is named and
            // the empty check below refuses the call.
            if (value.isArray()) {
                for (const QJsonValue &item : value.toArray()) {
                    if (!item.isString()) {
                        texts.clear();
                        break;
                    }
                    texts.append(item.toString());
                }
            }
            IDSet named;
            for (const QString &text : texts)
                named.insert(existingClipID(text, p));
            // Linked partners are added, clips on locked tracks dropped, and the rest kept in
            // project order.
            const QList<QUuid> ids = inClipOrder(p.unlockedClipIDs(p.withLinkedClips(named)), p);
            if (ids.isEmpty())
                throw MCPToolError{QStringLiteral("Nothing to delete (locked tracks?).")};
            *count = ids.size();
            return QList<MagicEdit>{
                MagicEdit::remove(ids, boolean(QStringLiteral("ripple"), args).value_or(false))};
        },
        [count] {
            // Plural only when the count is not 1. Example: 1 gives "Deleted 1 clip." and 3 gives
            // "Deleted 3 clips."
            return text(QStringLiteral("Deleted %1 clip%2.")
                            .arg(*count)
                            .arg(*count == 1 ? QString() : QStringLiteral("s")));
        },
        done);
}

std::optional<double> optionalSeconds(const QString &key, const QJsonObject &arguments) {
    // A key that is missing, or that number() can't read, gives nullopt; only then is seconds()
    // left out.
    if (!number(key, arguments))
        return std::nullopt;
    return seconds(key, arguments);
}

QList<QUuid> inClipOrder(const IDSet &ids, const Project &project) {
    QList<QUuid> ordered;
    // The order is the project's clip order, not the set's. Ids that name no clip are dropped.
    for (const Clip &clip : project.clips)
        if (ids.contains(clip.id))
            ordered.append(clip.id);
    return ordered;
}

QList<QUuid> affectedClipIDs(const QUuid &clip, const Project &project) {
    // Starts from the one clip, adds its linked clips, drops the locked ones, then orders the rest
    // as the project does.
    return inClipOrder(project.unlockedClipIDs(project.withLinkedClips({clip})), project);
}

} // namespace MCPTools
