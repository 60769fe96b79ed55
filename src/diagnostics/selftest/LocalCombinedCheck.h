// LOCAL COMBINED: one request asking for a clip, captions and a title at once is split into
// three parts by the local combined planner, planned over an editor model, and its plan
// replayed on the fixture shows all three results. Main thread only; awaits the planner's
// transcript waits (none for media that do not open).
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>

namespace SelfTest {

QCoro::Task<CheckLine> localCombinedCheck();

} // namespace SelfTest
