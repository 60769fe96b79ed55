// What every tool body shares: answering, refusing, the way through the edit gate, and the
// readers and replies several groups of tools use. The bodies live in one file per kind of
// work and are reached only through the tool table (MCPToolTable.h).
#pragma once

#include "mcp/MCPPerform.h"
#include "mcp/MCPTools.h"
#include "model/Rgba.h"

#include <QJsonArray>
#include <QJsonValue>

#include <functional>
#include <optional>

namespace MCPTools {

using Done = std::function<void(ToolAnswer)>;

void answer(const Done &done, QJsonArray content);
void refuse(const Done &done, const QString &message);

PerformCall performCall(const ToolCall &c);

// Runs `after` once the gate lets the call through (at once for a draft), then answers with
// what it gives; refusals of the gate or of `after` are the answer instead.
void throughGate(const ToolCall &c, BuildEdits build, std::function<QJsonArray()> after,
                 const Done &done);

// The clips' descriptions read from the project the call works on now: the reply after edits.
QJsonArray describedClips(const ToolCall &c, const QList<QUuid> &ids);

// Six hex digits after an optional "#", spaces and tabs around allowed; none for a value that
// is not a string; "Colors are hex, like #FF4A1C." for any other string. Alpha is always 1.
std::optional<RGBA> readHexColor(const QJsonValue &value);

// What the tools take as text is bounded by what the program shows: a title's words fill a
// frame long before 1,000 characters, a caption shows one short phrase. Characters are code
// points, so an emoji counts once.
inline constexpr qsizetype titleTextLimit = 1000;
inline constexpr qsizetype captionTextLimit = 200;
// Refuses `text` longer than `limit` characters: "<what> is too long: at most <limit>
// characters." (`what` begins the sentence).
void requireShowable(const QString &text, qsizetype limit, const QString &what);

// A requested time made valid on the project's frame grid: below 0 is 0. Beyond a day of
// timeline, or not finite, "<key> is too large.".
std::optional<double> frameTime(const QString &key, const QJsonObject &arguments,
                                const Project &project);

} // namespace MCPTools
