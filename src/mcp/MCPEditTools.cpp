#include "mcp/MCPToolKit.h"

namespace MCPTools {

bool runEditTool(const ToolCall &, const Done &) { return false; }

} // namespace MCPTools
