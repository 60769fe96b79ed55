#include "mcp/MCPToolKit.h"

namespace MCPTools {

bool runLibraryTool(const ToolCall &, const Done &) { return false; }

} // namespace MCPTools
