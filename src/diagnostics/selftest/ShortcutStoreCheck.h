// The SHORTCUTS check: the shortcut store's key look-ups, rebinding, taking a combination from
// another action, saving, resetting and the keys offered to menus. It works on the stored
// "shortcuts" value of whatever defaults file is current (the run's private one) and puts the
// value it found back afterwards. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <functional>

namespace SelfTest {

// `midway` runs after the check's first store has saved its changes (tests stop there).
CheckLine shortcutsCheck(const std::function<void()> &midway = {});

} // namespace SelfTest
