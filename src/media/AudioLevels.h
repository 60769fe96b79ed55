// Loudness and peak of a clip's sound, read from the waveform its media store already
// holds (nothing is decoded), the gains that even clips out to a common loudness, and the
// stretches where a track sounds, under which other tracks duck.
#pragma once

#include "media/MediaStore.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>
#include <utility>

namespace AudioLevels {

// (start, end) in timeline seconds, sorted by start.
using Spans = QList<std::pair<double, double>>;

// Where the track's audio clips sound: probing every 0.05 s of each clip, a span opens where
// the loudest waveform slot of the step up to the next probe × clip gain × fade gain exceeds
// 0.03 and closes at the first probe that does not (or at the clip's end). Spans are sorted
// by start and joined when less than 0.35 s apart. Clips without a cached waveform count as
// silent; probes at times that are not finite numbers are skipped.
Spans activeSpans(const QUuid &trackID, const Project &project, MediaStore &media);
Spans activeSpans(const Track &track, const Project &project, MediaStore &media);
// The ducking gain at `t`: `floor` inside a span, easing linearly from 1 over the 0.15 s before
// it and back to 1 over the 0.5 s after it; the smallest over all spans, 1 without any.
double duckGain(const Spans &spans, double t, double floor);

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
