#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> magicChecks() { return {}; }

} // namespace SelfTest
