// AI RESULT SHOW: twenty edits of an outside agent about seven clips, played through the plan
// the Magic show uses for them, end in exactly the clips that applying them one by one gives,
// and that plan waits in shorter chains than the plain draft plan. Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "magic/MagicPlan.h"

#include <QList>

#include <functional>

namespace SelfTest {

// The plan the show plays for an agent's edits over `base`; the hand-over's by default.
using ShowPlanner = std::function<MagicPlan(const Project &base, const QList<MagicEdit> &edits)>;
ShowPlanner handoverShowPlanner();

CheckLine resultShowCheck(const ShowPlanner &show = handoverShowPlanner());

} // namespace SelfTest
