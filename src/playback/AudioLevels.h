// Loudness and peak of a clip's sound, read from the waveform its media store already
// holds (nothing is decoded), and the gains that even clips out to a common loudness.
#pragma once

#include "media/MediaStore.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

namespace AudioLevels {

// dB of the mean square of the waveform slots above 0.003 over the clip's source span; none
// when no waveform is cached, the span is empty or no slot is above 0.003.
std::optional<double> loudness(const Clip &clip, MediaStore &media);
std::optional<double> loudness(const Clip &clip, const ::Waveform &waveform);
// dB of the largest slot over the same span; none when it is not above 0.
std::optional<double> peak(const Clip &clip, const ::Waveform &waveform);
std::optional<double> peak(const Clip &clip, MediaStore &media);

// One measured clip, as the gains see it.
struct Measure {
    QUuid clipID;
    double loudnessDB = 0;
    double peakDB = 0;
    double clipGainDB = 0;
    double trackGainDB = 0; // counted only when matching
};

// The gain (dB, a multiple of 0.1 within -24...12) for each measured clip: towards -20 dB,
// or with `matching` towards the median of what the clips now play at, never lifting a
// peak past -1 dB.
QHash<QUuid, double> gains(const QList<Measure> &measures, bool matching);

} // namespace AudioLevels
