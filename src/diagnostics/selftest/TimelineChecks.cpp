#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> timelineChecks() { return {}; }

} // namespace SelfTest
