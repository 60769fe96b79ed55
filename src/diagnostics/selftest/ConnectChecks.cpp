#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> connectChecks() { return {}; }

} // namespace SelfTest
