#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> requestChecks() { return {}; }

} // namespace SelfTest
