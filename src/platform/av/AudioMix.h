// How the sound tracks of a composition are mixed: per track, straight volume ramps over time
// ranges and the algorithm that keeps pitch when a segment plays at another speed.
#pragma once

#include "platform/av/MediaTime.h"

#include <QList>

enum class TimePitchAlgorithm { lowQualityZeroLatency, spectral };

struct VolumeRamp {
    float startVolume = 1;
    float endVolume = 1;
    MediaRange timeRange;
    friend bool operator==(const VolumeRamp &, const VolumeRamp &) = default;
};

struct AudioMixInputParameters {
    qint32 trackID = 0;
    TimePitchAlgorithm audioTimePitchAlgorithm = TimePitchAlgorithm::lowQualityZeroLatency;
    QList<VolumeRamp> ramps; // in the order they were set

    explicit AudioMixInputParameters(qint32 trackID = 0) : trackID(trackID) {}
    void setVolumeRamp(float startVolume, float endVolume, const MediaRange &range);
    // The volume at `t`: inside a ramp linear between its ends; before the first ramp 1; after
    // a ramp and before the next, the end volume of the last ramp passed.
    float volume(const MediaTime &t) const;
    friend bool operator==(const AudioMixInputParameters &,
                           const AudioMixInputParameters &) = default;
};

struct AudioMix {
    QList<AudioMixInputParameters> inputParameters;
    const AudioMixInputParameters *parameters(qint32 trackID) const;
};
