#include "Clip.h"

#include <limits>

// A stored speed outside 0.05...100 (or not a number) plays at the nearest playable speed;
// the stored value is left as it is.

double Clip::speedAtSource(double sourceTime) const {
    if (hasSpeedRamp())
        return ramp->speed(sourceTime, speed);
    return effectiveSpeed(speed);
}

double Clip::sourceTime(double t) const {
    if (hasSpeedRamp())
        return ramp->sourceTime(sourceStart, t - start, speed);
    return sourceStart + (t - start) * effectiveSpeed(speed);
}

double Clip::sourceLength() const {
    if (hasSpeedRamp())
        return sourceTime(end()) - sourceStart;
    return duration * effectiveSpeed(speed);
}

double Clip::timelineDuration(double from, double to) const {
    if (hasSpeedRamp())
        return ramp->timelineDuration(from, to, speed);
    return (to - from) / effectiveSpeed(speed);
}

std::pair<double, double> Clip::speedRange() const {
    if (hasSpeedRamp())
        return ramp->speedRange(speed);
    const double s = effectiveSpeed(speed);
    return {s, s};
}

double Clip::headHandle() const {
    if (!isTimedMedia())
        return std::numeric_limits<double>::infinity();
    return timelineDuration(0, sourceStart);
}
