/*
 * Holds the readers the second group's bodies share and the table that routes a tool call by name
 * to its body. Colours and frame times are read from the call's arguments and refused with a
 * sentence when malformed. Replies describe clips from the project the call works on at the moment
 * of replying.
 */
#include "mcp/MCPSecondGroup.h"

#include "editor/EditorModel.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QRegularExpression>

#include <cmath>

namespace MCPTools {

// Surrounding spaces and tabs are trimmed and one leading "#" removed, so " #ff4a1c\t" becomes
// "ff4a1c", giving 0xFF4A1C: red 255/255 = 1, green 74/255 ≈ 0.29, blue 28/255 ≈ 0.11.
std::optional<RGBA> readHexColor(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    text = text.mid(from, to - from);
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    // Digits only: an integer parser would also take "+FFFFF" or "-00000".
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!sixDigits.match(text).hasMatch())
        throw MCPToolError{QStringLiteral("Colors are hex, like #FF4A1C.")};
    // The pattern has already admitted exactly six hex digits, so the parse cannot fail and fits
    // in 24 bits.
    const uint v = text.toUInt(nullptr, 16);
    return RGBA{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1};
}

std::optional<double> frameTime(const QString &key, const QJsonObject &arguments,
                                const Project &project) {
    // An absent or non-number value yields none; otherwise seconds() refuses anything beyond a
    // day, and a negative time such as -2 is raised to 0 before snapping.
    if (!number(key, arguments))
        return std::nullopt;
    return project.snapToFrame(std::max(seconds(key, arguments), 0.0));
}

QJsonArray clipsReply(const ToolCall &c, const QList<QUuid> &ids) {
    return jsonText(describeClips(ids, currentProject(c.model, c.draft.get())));
}

// Returns false, without calling anything, for a name not in the table; names must match exactly.
bool runSecondGroupTool(const ToolCall &c, const Done &done) {
    using Body = void (*)(const ToolCall &, const Done &);
    static const QList<std::pair<QString, Body>> bodies{
        {QStringLiteral("export"), exportMovie},
        {QStringLiteral("export_status"), exportStatus},
        {QStringLiteral("search_media"), searchMediaTool},
        {QStringLiteral("set_marker"), setMarker},
        {QStringLiteral("delete_markers"), deleteMarkers},
        {QStringLiteral("set_in_out"), setInOut},
        {QStringLiteral("set_effects"), setEffects},
        {QStringLiteral("set_transform"), setTransform},
        {QStringLiteral("set_title_style"), setTitleStyle},
        {QStringLiteral("freeze_frame"), freezeFrame},
        {QStringLiteral("reverse_clip"), reverseClip},
        {QStringLiteral("detach_audio"), detachAudio},
        {QStringLiteral("duplicate_clip"), duplicateClip},
        {QStringLiteral("set_track"), setTrack},
        {QStringLiteral("add_solid"), addSolid},
        {QStringLiteral("set_solid_color"), setSolidColor},
    };
    for (const auto &[name, body] : bodies) {
        if (name == c.name) {
            body(c, done);
            return true;
        }
    }
    return false;
}

} // namespace MCPTools
