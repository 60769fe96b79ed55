// set_track, add_solid and set_solid_color.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "platform/TextTrim.h"

#include <QJsonObject>

namespace MCPTools {

namespace {

// The text is uppercased, then trimmed, so "  v2 " becomes "V2".
QString trimmedUpper(const QString &text) { return trimmedSpacesAndTabs(text.toUpper()); }

// A decimal integer with at most one sign; none for anything else.
std::optional<qint64> signedWhole(QStringView text) {
    // A leading sign recurses on the rest, and a second sign is refused. "-3" gives -3, while
    // "--3" gives none, because the rest starts with '-'.
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        const bool negative = text[0] == u'-';
        const auto rest = signedWhole(text.mid(1));
        if (!rest || text.mid(1).startsWith(u'+') || text.mid(1).startsWith(u'-'))
            return std::nullopt;
        return negative ? -*rest : *rest;
    }
    // At most 18 digits keeps value * 10 + digit below the qint64 maximum, which has 19 digits.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        value = value * 10 + (ch.unicode() - u'0');
    }
    return value;
}

// A locked track never counts as free. The overlap test is half-open, so a clip running 0–3 s does
// not block a solid that starts at 3 s.
bool trackIsFree(const Track &track, const Project &p, double start, double duration) {
    if (track.locked)
        return false;
    for (const Clip &clip : p.clips)
        if (clip.trackID == track.id && start + duration > clip.start && start < clip.end())
            return false;
    return true;
}

} // namespace

void setTrack(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    const auto label = string(QStringLiteral("track"), args);
    if (!label)
        throw MCPToolError{QStringLiteral("track is needed (V1, A1…).")};
    const QString name = trimmedUpper(*label);
    // Only a leading V means video; every other name is looked up among the audio tracks.
    const TrackKind kind = name.startsWith(u'V') ? TrackKind::video : TrackKind::audio;
    // The number follows the first letter: "V2" gives 2, and "V" gives an empty text and so none.
    const auto n = name.isEmpty() ? std::nullopt : signedWhole(QStringView(name).mid(1));
    const auto hidden = boolean(QStringLiteral("hidden"), args);
    const auto muted = boolean(QStringLiteral("muted"), args);
    const auto solo = boolean(QStringLiteral("solo"), args);
    const auto locked = boolean(QStringLiteral("locked"), args);
    const auto gain = clamped(number(QStringLiteral("gain_db"), args), -60, 12);
    const QString missing = QStringLiteral("There's no ") + *label + u'.';
    // The track is found by its position, 1-based, so V1 is tracks(video)[0]. Both the build and
    // the reply use this lookup, each on its own project.
    const auto find = [kind, n, missing](const Project &p) -> const Track & {
        if (!n || *n < 1 || *n > p.tracks(kind).size())
            throw MCPToolError{missing};
        return p.tracks(kind)[qsizetype(*n - 1)];
    };
    throughGate(
        c,
        [=](const Project &p) {
            const QUuid id = find(p).id;
            // The missing-field refusal comes after the lookup, so an unknown track is reported
            // first.
            if (!hidden && !muted && !solo && !locked && !gain)
                throw MCPToolError{QStringLiteral("Give hidden, muted, solo, locked or gain_db.")};
            return QList<MagicEdit>{
                MagicEdit::change(std::nullopt, QStringLiteral("Track"), [=](Project &q) {
                    q.updateTrack(id, [&](Track &t) {
                        if (hidden)
                            t.hidden = *hidden;
                        if (muted)
                            t.muted = *muted;
                        if (solo)
                            t.solo = *solo;
                        if (locked)
                            t.locked = *locked;
                        if (gain)
                            t.gainDB = *gain;
                    });
                })};
        },
        [c, find, name] {
            const Project after = currentProject(c.model, c.draft.get());
            const Track &t = find(after);
            return jsonText(QJsonObject{{QStringLiteral("track"), name},
                                        {QStringLiteral("hidden"), t.hidden},
                                        {QStringLiteral("muted"), t.muted},
                                        {QStringLiteral("solo"), t.solo},
                                        {QStringLiteral("locked"), t.locked},
                                        {QStringLiteral("gain_db"), decimal(t.gainDB)}});
        },
        done);
}

void addSolid(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    // Both ids are made once, outside the build, so the reply can describe the solid and a new
    // track keeps the same id however often the build runs.
    const QUuid solidID = QUuid::createUuid(), trackMade = QUuid::createUuid();
    throughGate(
        c,
        [=](const Project &p) {
            // A missing color gives black; a malformed one is refused by readHexColor.
            const RGBA color =
                readHexColor(args.value(QStringLiteral("color"))).value_or(RGBA::black());
            const double start =
                frameTime(QStringLiteral("start"), args, p).value_or(p.snapToFrame(0));
            // The duration defaults to 3 s and is at least one frame before snapping. At 30 fps, a
            // duration of 0 becomes 1/30 s.
            const double frame = 1.0 / effectiveFps(p.fps);
            double duration = 3;
            if (number(QStringLiteral("duration"), args))
                duration = seconds(QStringLiteral("duration"), args);
            duration = p.snapToFrame(std::max(duration, frame));
            QList<MagicEdit> edits;
            QUuid track;
            // A given track label decides the track. Otherwise the first video track free over
            // [start, start + duration) is used.
            if (const auto label = string(QStringLiteral("track"), args)) {
                track = trackID(*label, TrackKind::video, p);
            } else {
                for (const Track &t : p.videoTracks)
                    if (trackIsFree(t, p, start, duration)) {
                        track = t.id;
                        break;
                    }
                // When no track is free, a new video track is added first, so the placed solid
                // lands on it.
                if (track.isNull()) {
                    edits.append(addTrackEdit(TrackKind::video, trackMade));
                    track = trackMade;
                }
            }
            Clip solid(track, ClipKind::solid, start, duration);
            solid.id = solidID;
            solid.color = color;
            edits.append(MagicEdit::place({solid}));
            return edits;
        },
        [c, solidID] { return describedClips(c, {solidID}); }, done);
}

void setSolidColor(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto id = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, id](const Project &p) {
            const Clip clip = requireClip(args, p);
            if (clip.kind != ClipKind::solid)
                throw MCPToolError{QStringLiteral("That clip isn't a solid.")};
            // An absent or non-string color gives none and is refused below; a malformed string is
            // refused inside readHexColor.
            const auto color = readHexColor(args.value(QStringLiteral("color")));
            if (!color)
                throw MCPToolError{QStringLiteral("color is needed, like #000000.")};
            *id = clip.id;
            const QUuid clipID = clip.id;
            const RGBA rgba = *color;
            return QList<MagicEdit>{
                MagicEdit::change(clipID, QStringLiteral("Color"), [clipID, rgba](Project &q) {
                    // The colour goes onto the clip as it is when the edit lands; if the clip is
                    // gone, nothing changes.
                    if (Clip *edited = q.editClip(clipID))
                        edited->color = rgba;
                })};
        },
        [c, id] { return describedClips(c, {*id}); }, done);
}

} // namespace MCPTools
