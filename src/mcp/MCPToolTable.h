// The tool table: one row per tool with its definition, its group, what it does to the project
// and its body. "tools/list", the dispatcher (`call`), the draft/live split and the handler's
// wait behind a save question all read it, so a new tool is one new row. Fixed for the life
// of the program; any thread may read it.
#pragma once

#include "mcp/MCPToolKit.h"

#include <QStringList>

#include <span>

namespace MCPTools {

using Body = void (*)(const ToolCall &, const Done &);

// `generation`: the `k5_*` tools, listed from what the application installs.
enum class ToolGroup { first, second, generation };

// What a call does to the project it acts on.
enum class Edits {
    no,
    // Changes it; in a Magic run the thinking overlay then shows the draft's clips as ghosts.
    yes,
    // Changes it without new ghosts.
    quietly,
};

struct Tool {
    const char *name;
    const char *title;
    bool readOnly;
    const char *description;
    // The "properties" object as JSON text; empty for none.
    const char *properties;
    QStringList required;
    ToolGroup group;
    Edits edits;
    // The answer during a Magic run, given before the body runs; none when the tool works on
    // the run's draft.
    const char *refusedInMagicRun;
    Body body;
};

// Every row, in catalogue order.
std::span<const Tool> toolTable();
// The row of `name`, or none.
const Tool *findTool(const QString &name);

} // namespace MCPTools
