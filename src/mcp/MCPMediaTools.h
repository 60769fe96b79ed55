// Seams of the library tools for tests: what get_transcript believes of the speech model.
#pragma once

#include <optional>

namespace MCPTools {

// Overrides whether the speech model counts as installed; none restores the real check.
void setSpeechAvailableForTesting(std::optional<bool> available);

} // namespace MCPTools
