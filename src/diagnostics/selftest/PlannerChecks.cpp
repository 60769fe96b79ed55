#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> plannerChecks() { return {}; }

} // namespace SelfTest
