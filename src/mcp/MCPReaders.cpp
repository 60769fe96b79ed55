/*
 * Reads tool arguments and answers shared project lookups for the editing tools. Typed getters
 * give none for a wrong JSON type. Checkers throw MCPToolError with the message the agent sees for
 * a missing, unknown or locked clip, item or track, and perform returns that message as the call's
 * answer. Ids are read only from 36-character UUID text, and a track label such as "V2" names the
 * second track of that kind. Small builders add tracks and apply sequence settings, and agentColor
 * picks a cursor colour from a client's name.
 */
#include "mcp/MCPReaders.h"

#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPToolError.h"
#include "model/BuiltInLook.h"
#include "platform/TextTrim.h"

#include <array>
#include <cmath>
#include <limits>

namespace MCPTools {

namespace {

// The rates standardFrameRate snaps to. The search starts at the first one, and a strict
// comparison keeps the earlier rate on a tie.
constexpr std::array<double, 11> standardRates{23.976, 24, 25,  29.97,  30, 50,
                                               59.94,  60, 100, 119.88, 120};

// A whole decimal number with an optional sign; none for anything else, or beyond 64 bits.
std::optional<qint64> parseWhole(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    // One leading sign is allowed; a negative result is only ever the negation of a value up to
    // the maximum.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Empty text, or a lone sign, is no number.
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Checks that value*10 + digit stays within the maximum by dividing first, so the test
        // itself cannot overflow.
        if (value > (std::numeric_limits<qint64>::max() - (c - u'0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

// Upper-cases and then trims spaces and tabs, so " v2 " reads as "V2".
QString trimmedLabel(const QString &label) { return trimmedSpacesAndTabs(label.toUpper()); }

} // namespace

// A draft wins over the tab; with neither, the result is an empty Project.
Project currentProject(const EditorModel *model, const MCPDraft *draft) {
    if (draft)
        return draft->project();
    return model ? model->project() : Project();
}

std::optional<double> number(const QJsonValue &value) {
    // Only JSON numbers count; a number sent as a string gives none.
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<double> number(const QString &key, const QJsonObject &arguments) {
    return number(arguments.value(key));
}

std::optional<qint64> wholeNumber(const QString &key, const QJsonObject &arguments) {
    const auto value = number(key, arguments);
    // Accepts only finite whole values up to 9e15 either way. That is below 2^53, where a double
    // still holds every integer, so the cast is exact; 2.5 and 1e16 give none.
    if (!value || !std::isfinite(*value) || *value != std::trunc(*value) ||
        std::fabs(*value) > 9.0e15)
        return std::nullopt;
    return qint64(*value);
}

std::optional<QString> string(const QString &key, const QJsonObject &arguments) {
    const QJsonValue value = arguments.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> boolean(const QString &key, const QJsonObject &arguments) {
    const QJsonValue value = arguments.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

double seconds(const QString &key, const QJsonObject &arguments) {
    const auto value = number(key, arguments);
    if (!value)
        throw MCPToolError{key + QStringLiteral(" is needed, in seconds.")};
    // Infinity, NaN and anything beyond maxAgentSeconds either way are refused. Negative values
    // within range pass through, and callers such as seek clamp them.
    if (!std::isfinite(*value) || std::fabs(*value) > maxAgentSeconds)
        throw MCPToolError{key + QStringLiteral(" is too large.")};
    return *value;
}

std::optional<double> clamped(std::optional<double> value, double low, double high) {
    if (!value)
        return std::nullopt;
    // Values outside the range move to the nearest bound; for example captionSize(200) gives 140.
    return std::min(std::max(*value, low), high);
}

std::optional<double> captionSize(std::optional<double> value) { return clamped(value, 28, 140); }

double standardFrameRate(double fps) {
    // Rates of 1 or less, and NaN, fall back to 30.
    if (!(fps > 1))
        return 30;
    double best = standardRates.front();
    // Picks the nearest standard rate by absolute distance: 29 is 0.97 from 29.97 and 1 from 30,
    // so it gives 29.97.
    for (double rate : standardRates)
        if (std::fabs(rate - fps) < std::fabs(best - fps))
            best = rate;
    return best;
}

std::optional<double> frameRate(std::optional<double> value) {
    if (!value)
        return std::nullopt;
    return standardFrameRate(*value);
}

std::optional<QUuid> uuid(const QString &text) {
    // Only the 36-character hyphenated form passes; braced text is 38 characters and is refused.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QList<QUuid> clipIDs(const QJsonArray &texts) {
    QList<QUuid> ids;
    // Unreadable ids and non-strings are skipped, so the list can be shorter than the input.
    for (const QJsonValue &value : texts)
        if (const auto id = uuid(value.toString()))
            ids.append(*id);
    return ids;
}

QUuid existingClipID(const QString &text, const Project &project) {
    const auto id = uuid(text);
    if (!id || !project.findClip(*id))
        throw MCPToolError{QStringLiteral("No clip with id ") + text + u'.'};
    return *id;
}

QList<double> numbers(const QJsonArray &values) {
    QList<double> out;
    for (const QJsonValue &value : values)
        if (value.isDouble())
            out.append(value.toDouble());
    return out;
}

QList<QUuid> mapped(const QList<QUuid> &ids, const QHash<QUuid, QUuid> &table) {
    QList<QUuid> out;
    // Ids missing from the table are dropped, and the order of the rest is kept.
    for (const QUuid &id : ids) {
        const auto it = table.constFind(id);
        if (it != table.constEnd())
            out.append(*it);
    }
    return out;
}

QStringList lookNames() {
    QStringList names;
    for (const auto &[name, recipe] : BuiltInLook::listed())
        names.append(name);
    return names;
}

Clip requireClip(const QJsonObject &arguments, const Project &project) {
    const QJsonValue value = arguments.value(QStringLiteral("clip_id"));
    if (!value.isString())
        throw MCPToolError{QStringLiteral("clip_id is needed (see get_project).")};
    const QString text = value.toString();
    const auto id = uuid(text);
    const Clip *clip = id ? project.findClip(*id) : nullptr;
    if (!clip)
        throw MCPToolError{QStringLiteral("No clip with id ") + text +
                           QStringLiteral(". get_project has them.")};
    // Besides existence, a clip on a locked track is refused, so an edit tool never reaches it.
    if (project.isTrackLocked(clip->trackID))
        throw MCPToolError{QStringLiteral("That clip is on a locked track.")};
    return *clip;
}

MediaAsset requireAsset(const QJsonObject &arguments, const Project &project) {
    const QJsonValue value = arguments.value(QStringLiteral("asset_id"));
    if (!value.isString())
        throw MCPToolError{QStringLiteral("asset_id is needed (see list_media).")};
    const QString text = value.toString();
    const QString upper = text.toUpper();
    // Matches the id in any letter case without braces, or the exact name. The first asset in
    // project order wins when several match.
    for (const MediaAsset &asset : project.assets)
        if (asset.id.toString(QUuid::WithoutBraces).toUpper() == upper || asset.name == text)
            return asset;
    throw MCPToolError{QStringLiteral("No library item with id ") + text +
                       QStringLiteral(". list_media has them.")};
}

QUuid trackID(const QString &label, TrackKind kind, const Project &project) {
    const QString name = trimmedLabel(label);
    const QChar letter = kind == TrackKind::video ? u'V' : u'A';
    // After the letter the rest must be a whole decimal of at least 1, so "V0", "V-1" and "A2"
    // (when asking for video) are refused.
    const auto n = name.startsWith(letter) ? parseWhole(QStringView(name).mid(1)) : std::nullopt;
    if (!n || *n < 1)
        throw MCPToolError{label + QStringLiteral(" isn't a ") +
                           (kind == TrackKind::video ? QStringLiteral("video track (V1, V2…)")
                                                     : QStringLiteral("audio track (A1, A2…)")) +
                           u'.'};
    const auto &tracks = project.tracks(kind);
    if (tracks.size() < *n)
        throw MCPToolError{QStringLiteral("There's no ") + name + QStringLiteral("; there are ") +
                           QString::number(tracks.size()) +
                           QStringLiteral(". add_track adds one.")};
    // Turns the 1-based label into an index: "v3" picks tracks[2].
    const Track &track = tracks[qsizetype(*n - 1)];
    if (track.locked)
        throw MCPToolError{name + QStringLiteral(" is locked.")};
    return track.id;
}

void appendTrack(Project &project, TrackKind kind, const QUuid &id) {
    Track track(kind);
    track.id = id;
    if (kind == TrackKind::video)
        project.videoTracks.append(track);
    else
        project.audioTracks.append(track);
}

MagicEdit addTrackEdit(TrackKind kind, const QUuid &id) {
    return MagicEdit::change(std::nullopt,
                             kind == TrackKind::video ? QStringLiteral("Add video track")
                                                      : QStringLiteral("Add audio track"),
                             [kind, id](Project &p) {
                                 // Makes the change a no-op when it is replayed on a project that
                                 // already has the track.
                                 if (!p.findTrack(id))
                                     appendTrack(p, kind, id);
                             });
}

void applySequence(Project &project, std::optional<std::pair<qint64, qint64>> size,
                   std::optional<double> fps, std::optional<bool> hdr) {
    if (size) {
        project.width = size->first;
        project.height = size->second;
    }
    if (fps)
        project.fps = *fps;
    if (hdr) {
        // true sets the flag; false resets it to unset instead of storing false.
        if (*hdr)
            project.hdr = true;
        else
            project.hdr.reset();
    }
    // Any sequence change marks the settings locked, even one with nothing given.
    project.settingsLocked = true;
}

QColor agentColor(const QString &name) {
    // Two sets of client names get fixed colours. Any other name gets a hue from a 64-bit hash of
    // its UTF-8 bytes (each byte xor-ed in, then a multiply), taken mod 360, with fixed saturation
    // and value, so a name always gets the same colour.
    if (name == QStringLiteral("Claude"))
        return QColor::fromRgbF(0.85f, 0.47f, 0.34f, 1.0f);
    if (name == QStringLiteral("Codex") || name == QStringLiteral("ChatGPT"))
        return QColor::fromRgbF(0.06f, 0.64f, 0.5f, 1.0f);
    quint64 h = 0xCBF29CE484222325ull;
    for (const char byte : name.toUtf8()) {
        h ^= quint8(byte);
        h *= 0x100000001B3ull;
    }
    return QColor::fromHsvF(float(double(h % 360) / 360.0), 0.65f, 0.95f, 1.0f);
}

} // namespace MCPTools
