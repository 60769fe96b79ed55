#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> exportChecks() { return {}; }

} // namespace SelfTest
