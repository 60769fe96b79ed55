#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> diskChecks() { return {}; }

} // namespace SelfTest
