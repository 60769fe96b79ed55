// Seams of the library tools for tests: what get_transcript believes of the speech model, and
// auto_edit's wait limits.
#pragma once

#include <QtGlobal>

#include <optional>

namespace MCPTools {

// Overrides whether the speech model counts as installed; none restores the real check.
void setSpeechAvailableForTesting(std::optional<bool> available);
// auto_edit's limits in seconds: on the wait for Magic to be free (120) and on its run (600).
void setAutoEditLimitsForTesting(double before, double run);
// auto_edit calls still waiting.
qsizetype autoEditWaits();

} // namespace MCPTools
