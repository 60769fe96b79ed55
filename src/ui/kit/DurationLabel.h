// A short length of time as the timeline's toolbar and the inspector's speed ramp show it: "9.5s"
// below ten seconds, "42s" below a minute, else a clock. Any thread.
#pragma once

#include <QString>

QString durationLabel(double seconds);
