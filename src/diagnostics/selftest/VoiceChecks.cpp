#include "diagnostics/selftest/SelfTestChecks.h"

namespace SelfTest {

QList<CheckEntry> voiceChecks() { return {}; }

} // namespace SelfTest
