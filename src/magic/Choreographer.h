// Stages a finished edit decision as a Magic plan that plays like an editor at work: over an
// emptied copy of the project the song is dropped in, every shot lands as a rough, over-long
// clip in a shuffled row on the second video track, gets its head and tail trimmed (or its
// head bladed off) and moves down into place, then the title is typed and the finishing
// touches follow. All timing comes from the decision; one SeededRandom, seeded from the
// decision and the project, makes every choice, so only fresh UUIDs differ between runs.
// Pure; any thread.
#pragma once

#include "magic/EditDecision.h"
#include "magic/MagicPlan.h"

#include <optional>

namespace Choreographer {

// None when the decision has no shots.
std::optional<MagicPlan> plan(const Project &project, const EditDecision &decision);

} // namespace Choreographer
