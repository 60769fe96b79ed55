#include "mcp/MCPToolKit.h"

namespace MCPTools {

bool runSecondGroupTool(const ToolCall &, const Done &) { return false; }

} // namespace MCPTools
