#include "app/AppStart.h"

#include "k5/commands/K5Commands.h"
#include "k5/official/K5OfficialSteps.h"
#include "mcp/MCPGenerationTools.h"
#include "ui/kit/Format.h"
#include "ui/kit/ThemeStore.h"

namespace AppStart {

void prepare() {
    Format::useCNumbers();
    // The job store reaches official jobs only through this hook, in windows and in `k5`.
    K5OfficialTransport::installHook();
    // The MCP server lists and runs the generation tools through this.
    MCPTools::installGenerationTools(
        {&K5Commands::catalogue, &K5Commands::serveCall, &K5Commands::serveCallUntilClosed});
}

void prepareWindows(ThemeStore &themes) {
    prepare();
    themes.apply();
}

} // namespace AppStart
