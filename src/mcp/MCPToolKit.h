// What every tool body shares: answering, refusing, and the way through the edit gate. The
// bodies live in one file per group of tools; each group's `run…` answers the names it owns
// and returns false for the rest, so the dispatcher asks them in turn.
#pragma once

#include "mcp/MCPPerform.h"
#include "mcp/MCPTools.h"

#include <QJsonArray>

#include <functional>

namespace MCPTools {

using Done = std::function<void(ToolAnswer)>;

extern const QString notReady;

void answer(const Done &done, QJsonArray content);
void refuse(const Done &done, const QString &message);

// Throws the "isn't available while making a Magic edit." refusal during a Magic run.
void refuseInMagicEdit(const ToolCall &c);

PerformCall performCall(const ToolCall &c);

// Runs `after` once the gate lets the call through (at once for a draft), then answers with
// what it gives; refusals of the gate or of `after` are the answer instead.
void throughGate(const ToolCall &c, BuildEdits build, std::function<QJsonArray()> after,
                 const Done &done);

// Tool groups. Each returns true when it owns `c.name` (and then answers through `done`,
// possibly later); refusals thrown as MCPToolError are answered by the dispatcher.
bool runEditTool(const ToolCall &c, const Done &done); // placing, timing, captions, grade, levels
bool runSecondGroupTool(const ToolCall &c, const Done &done); // export, search, markers, effects…
bool runLibraryTool(const ToolCall &c, const Done &done);     // media listing, import, inspection

} // namespace MCPTools
