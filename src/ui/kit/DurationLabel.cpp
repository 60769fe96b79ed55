/*
 * Picks one of three formats by size: 9.46 gives "9.5s", 42.4 gives "42s", and 60 or more goes to
 * Timecode::clock.
 */
#include "ui/kit/DurationLabel.h"

#include "model/Timecode.h"

#include <cmath>
#include <cstdio>

QString durationLabel(double t) {
    if (t >= 60)
        return Timecode::clock(t);
    char text[64];
    if (t < 10)
        std::snprintf(text, sizeof text, "%.1fs", t);
    else
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(std::llround(t)));
    return QString::fromLatin1(text);
}
