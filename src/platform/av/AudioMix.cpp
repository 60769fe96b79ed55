/*
 * Stores each track's volume ramps in the order they were set and answers the volume at a time by
 * scanning all of them, so overlapping ramps are settled when a volume is asked for, not when one
 * is added.
 */
#include "platform/av/AudioMix.h"

#include <cmath>

void AudioMixInputParameters::setVolumeRamp(float startVolume, float endVolume,
                                            const MediaRange &range) {
    // A volume that is not a number would reach every sample the ramp covers.
    if (!std::isfinite(startVolume) || !std::isfinite(endVolume) || range.duration < MediaTime())
        return;
    ramps.append(VolumeRamp{startVolume, endVolume, range});
}

float AudioMixInputParameters::volume(const MediaTime &t) const {
    const VolumeRamp *inside = nullptr;
    const VolumeRamp *passed = nullptr;
    // When several ramps contain t, the last one set wins; among ramps already ended, the one
    // ending latest wins, and on a tie the later one set wins.
    for (const VolumeRamp &ramp : ramps) {
        if (ramp.timeRange.contains(t))
            inside = &ramp;
        else if (ramp.timeRange.end() <= t &&
                 (!passed || ramp.timeRange.end() >= passed->timeRange.end()))
            passed = &ramp;
    }
    if (inside) {
        // Example: a ramp from 0 to 1 over 2 s starting at 10 s, asked at 11 s, gives progress 0.5
        // and volume 0.5.
        const double progress =
            (t - inside->timeRange.start).seconds() / inside->timeRange.duration.seconds();
        return float(inside->startVolume +
                     (double(inside->endVolume) - inside->startVolume) * progress);
    }
    return passed ? passed->endVolume : 1.0f;
}

const AudioMixInputParameters *AudioMix::parameters(qint32 trackID) const {
    for (const AudioMixInputParameters &p : inputParameters) {
        if (p.trackID == trackID)
            return &p;
    }
    return nullptr;
}
