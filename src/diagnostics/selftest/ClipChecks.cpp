#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> clipChecks() { return {}; }

} // namespace SelfTest
