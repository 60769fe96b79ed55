// The local command for speed ramps: ramping up into the cuts between shots, or easing one
// moment of a shot into a new speed and back. Later clips of the same track follow a shot
// whose length changes, so no gap opens at a cut. Pure; main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/MagicMention.h"

#include <QString>

namespace LocalRamp {

bool handles(const QString &request);
bool asksForCuts(const QString &request);
LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project);

} // namespace LocalRamp
