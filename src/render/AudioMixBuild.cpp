/*
 * Builds the audio half of a composition from the project's audio tracks. For each track it keeps
 * the audio clips whose speeds and times can be converted, chooses their sources (the asset's
 * sound, a reversed copy, or weighted voice stems), and puts them on lanes: composition tracks
 * where placed clips do not overlap. Each placed source gets a volume envelope on its lane's mix
 * parameters. Clips with no ducking and no crossfade get a plain fade envelope; the others get
 * linear ramps between sampled gains. Gains are scaled down by a boost so the loudest clip stays
 * at unity. Every input that shapes the result is fed to the hasher in a fixed order.
 */
#include "media/AudioLevels.h"
#include "model/Timecode.h"
#include "render/CompositionBuilder.h"

#include <algorithm>
#include <cmath>

using namespace CompositionBuilder;

namespace {

// Clips whose speed range reaches outside these bounds are left out of the mix.
constexpr double lowestSpeed = 1.0 / 32;
constexpr double highestSpeed = 32;
// Seconds before a duck interval and after it during which the ducked gain is still moving; they
// widen both the interval filter and the sample times.
constexpr double duckLead = 0.15;
constexpr double duckRelease = 0.5;
// Shaped fades are sampled every 0.05 s, crossfades once a frame at 60 fps.
constexpr double curveStep = 0.05;
constexpr double crossfadeStep = 1.0 / 60;
// Sample times closer than this are merged, and ramp spans shorter than this add no samples.
constexpr double timeSlack = 0.0001;

// Rejects NaN, infinities and magnitudes of 1.5e14 s or more, so cmTime is only given values
// inside that bound.
bool fitsMixTime(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) < 1.5e14; }

// A clip whose times cannot become media times is left out before any conversion.
bool hasMixableTimes(const Clip &clip) {
    // The end is checked separately because start plus duration can pass the bound even when each
    // part is inside it.
    if (!fitsMixTime(clip.start) || !fitsMixTime(clip.duration) || !fitsMixTime(clip.end()) ||
        !fitsMixTime(clip.sourceStart))
        return false;
    if (!clip.ramp)
        return true;
    const SpeedRamp &r = *clip.ramp;
    return fitsMixTime(r.inFrom) && fitsMixTime(r.inTo) && fitsMixTime(r.outFrom) &&
           fitsMixTime(r.outTo);
}

// Gives nullopt instead of converting a range whose start or length is out of bounds.
std::optional<MediaRange> mixRange(const MediaTimeRange &range) {
    if (!fitsMixTime(range.start) || !fitsMixTime(range.duration))
        return std::nullopt;
    return MediaRange{cmTime(range.start), cmTime(range.duration)};
}

// A fade's media length within a clip of length `length`: none is 0, one that cannot be
// converted is as long as the clip.
MediaTime fadeLength(double seconds, const MediaTime &length) {
    // Written as a negated comparison so that NaN falls here as well as zero and negative lengths.
    if (!(seconds > 0))
        return MediaTime(0, timescale);
    if (!fitsMixTime(seconds))
        return length;
    // Capped at the clip, so a 3 s fade on a 2 s clip lasts 2 s.
    return minimum(length, cmTime(seconds));
}

// Hashes lead-in and tail-out, then fade-in and fade-out, each with a 1 or 0 byte first. The byte
// keeps an absent fade from hashing the same as a present one.
void hashCrossfade(const AudioCrossfade &crossfade, BuildHasher &hasher) {
    hasher.add(crossfade.leadIn);
    hasher.add(crossfade.tailOut);
    for (const auto &fade : {crossfade.fadeIn, crossfade.fadeOut}) {
        if (fade) {
            hasher.addByte(1);
            hasher.add(fade->start);
            hasher.add(fade->end);
            hasher.add(fade->power);
        } else {
            hasher.addByte(0);
        }
    }
}

// A composition audio track that holds clips which do not overlap. A source goes to the first lane
// whose end is at or before its start.
struct Lane {
    qint32 trackID = 0;
    qsizetype parameters = 0; // index into the build's input parameters
    MediaTime end;
};

// Writes a fade-in ramp, a flat stretch, then a fade-out ramp. The fade-out is measured against
// what the fade-in leaves, so the two never overlap. For a 2 s clip with a 1.5 s fade-in and a 1 s
// fade-out, the fade-out gets 0.5 s and there is no flat stretch.
void writeSimpleEnvelope(AudioMixInputParameters &parameters, const Clip &placed, float v) {
    const MediaTime s = cmTime(placed.start);
    const MediaTime e = cmTime(placed.end());
    const MediaTime length = e - s;
    const MediaTime fi = fadeLength(placed.fadeIn, length);
    const MediaTime fo = fadeLength(placed.fadeOut, length - fi);
    if (fi.isPositive())
        setFadeRamp(parameters, s, fi, placed.fadeInShape(), v, true);
    if (e - fo > s + fi)
        parameters.setVolumeRamp(v, v, {s + fi, (e - fo) - (s + fi)});
    if (fo.isPositive())
        setFadeRamp(parameters, e - fo, fo, placed.fadeOutShape(), v, false);
}

// Gathers breakpoint times, evaluates the full gain at each one, and writes a linear ramp between
// neighbours. Fade positions come from the unextended clip, while rampTimes clamps them to the
// placed, possibly extended, span.
void writeSampledEnvelope(AudioMixInputParameters &parameters, const Clip &clip, const Clip &placed,
                          const AudioCrossfade &crossfade, const DuckIntervals &ducks, double depth,
                          float v) {
    const double placedStart = placed.start;
    const double placedEnd = placed.end();
    QList<double> times{placedStart, placedEnd};
    // A linear fade needs only its two ends, so its own length is used as the step. Shaped fades
    // are sampled every curveStep.
    if (clip.fadeIn > 0)
        rampTimes(placed, times, clip.start, clip.start + clip.fadeIn,
                  clip.fadeInShape() == FadeCurve::linear ? clip.fadeIn : curveStep);
    if (clip.fadeOut > 0)
        rampTimes(placed, times, clip.end() - clip.fadeOut, clip.end(),
                  clip.fadeOutShape() == FadeCurve::linear ? clip.fadeOut : curveStep);
    if (crossfade.fadeIn)
        rampTimes(placed, times, crossfade.fadeIn->start, crossfade.fadeIn->end, crossfadeStep);
    if (crossfade.fadeOut)
        rampTimes(placed, times, crossfade.fadeOut->start, crossfade.fadeOut->end, crossfadeStep);
    // Each duck adds four times: lead start, start, end and release end. Only times strictly
    // inside the placed span are kept, because both ends are already in the list.
    for (const auto &[a, b] : ducks)
        for (double t : {a - duckLead, a, b, b + duckRelease})
            if (t > placedStart && t < placedEnd)
                times.append(t);
    times.removeIf([](double t) { return !std::isfinite(t); });
    std::sort(times.begin(), times.end());

    // Keeps a time only if it is at least timeSlack past the last one kept. For example, 1.0,
    // 1.00005, 1.2 becomes 1.0, 1.2.
    QList<double> kept;
    for (double t : times)
        if (kept.isEmpty() || t >= kept.last() + timeSlack)
            kept.append(t);
    // The list starts with two finite ends, so it is never empty here. If the end itself was
    // merged away, the last time sits just below it; it is moved onto the end so the envelope
    // reaches the clip's end.
    if (kept.last() < placedEnd && placedEnd - kept.last() < timeSlack)
        kept.last() = placedEnd;
    else if (kept.last() != placedEnd)
        kept.append(placedEnd);

    for (qsizetype i = 0; i + 1 < kept.size(); ++i) {
        const MediaTime from = cmTime(kept[i]);
        const MediaTime to = cmTime(kept[i + 1]);
        // Skips segments whose converted times collapse or run backwards.
        if (!(to > from))
            continue;
        parameters.setVolumeRamp(envelopeGain(clip, ducks, crossfade, kept[i], depth, v),
                                 envelopeGain(clip, ducks, crossfade, kept[i + 1], depth, v),
                                 {from, to - from});
    }
}

} // namespace

namespace CompositionBuilder {

// A linear curve is one ramp. Other curves are 16 linear segments through gain·apply(curve, x),
// where x runs 0→1 for a fade-in and 1→0 for a fade-out. The last segment ends exactly at start +
// duration, so rounding cannot leave a gap. The first fade-out segment, for example, runs from
// gain·apply(curve, 1) to gain·apply(curve, 15/16).
void setFadeRamp(AudioMixInputParameters &parameters, const MediaTime &start,
                 const MediaTime &duration, FadeCurve curve, float gain, bool fadeIn) {
    const int n = curve == FadeCurve::linear ? 1 : 16;
    MediaTime previous = start;
    for (int i = 0; i < n; ++i) {
        const MediaTime end =
            i == n - 1 ? start + duration : start + duration.multipliedBy(double(i + 1) / n);
        // A very short fade can round segment ends together; those empty segments are skipped.
        if (!(end > previous))
            continue;
        double a = double(i) / n;
        double b = double(i + 1) / n;
        if (!fadeIn) {
            a = 1 - a;
            b = 1 - b;
        }
        parameters.setVolumeRamp(float(double(gain) * apply(curve, a)),
                                 float(double(gain) * apply(curve, b)), {previous, end - previous});
        previous = end;
    }
}

// Keeps the intervals whose lead-widened and release-widened window overlaps the clip's span.
// Touching windows do not count.
DuckIntervals duckIntervals(const DuckIntervals &intervals, const Clip &near) {
    DuckIntervals reaching;
    for (const auto &interval : intervals)
        if (interval.second + duckRelease > near.start && interval.first - duckLead < near.end())
            reaching.append(interval);
    return reaching;
}

// Returns nullopt when the id matches no audio track or the matching track is not audible, so a
// silent source ducks nothing.
std::optional<DuckIntervals> duckKey(const QUuid &trackID, const Project &project,
                                     MediaStore &media) {
    for (const Track &track : project.audioTracks)
        if (track.id == trackID)
            return project.isAudible(track) ? std::optional<DuckIntervals>(
                                                  AudioLevels::activeSpans(track, project, media))
                                            : std::nullopt;
    return std::nullopt;
}

// Uses at most the first two stems. A stem is skipped if its weight is 0.001 or less, or if its
// range cannot be converted. Each weight later multiplies the source's gain.
QList<AudioSource> stemSources(const QList<MediaRuntime::Sound> &stems,
                               std::pair<double, double> weights) {
    QList<AudioSource> sources;
    const double weightOf[2] = {weights.first, weights.second};
    for (qsizetype i = 0; i < std::min<qsizetype>(stems.size(), 2); ++i) {
        if (!(weightOf[i] > 0.001))
            continue;
        const std::optional<MediaRange> range = mixRange(stems[i].range);
        if (!range)
            continue;
        sources.append({stems[i].asset, stems[i].track, *range, weightOf[i]});
    }
    return sources;
}

// Appends a, a + step, … while below b − timeSlack, then b itself. For a = 0, b = 0.12 and step
// 0.05 this gives 0, 0.05, 0.1, 0.12. A span shorter than timeSlack adds nothing.
void rampTimes(const Clip &clip, QList<double> &into, double from, double to, double step) {
    const double a = std::max(from, clip.start);
    const double b = std::min(to, clip.end());
    if (!(a + timeSlack < b))
        return;
    // A step that is not a positive number would never reach b.
    if (std::isfinite(step) && step > 0) {
        for (qint64 k = 0;; ++k) {
            const double t = a + double(k) * step;
            if (!(t < b - timeSlack))
                break;
            into.append(t);
        }
    } else {
        into.append(a);
    }
    into.append(b);
}

// Multiplies the duck gain, the clip's fade gain and the crossfade gain, then the volume. t is
// clamped into the clip for the fade because lead-in and tail-out samples lie outside it.
float envelopeGain(const Clip &clip, const DuckIntervals &ducks, const AudioCrossfade &crossfade,
                   double t, double depth, float volume) {
    const double duck = ducks.isEmpty() ? 1 : AudioLevels::duckGain(ducks, t, depth);
    const double fade = clip.fadeGain(std::max(clip.start, std::min(t, clip.end())));
    const double cross = crossfade.gain(t);
    return float(duck * (fade * cross)) * volume;
}

namespace {

// Which sound clips can have a crossfade at all: those whose linked picture has a transition at
// its start or is followed on its track by a clip with one. Asking the project for every clip
// scans all clips each time, which made large builds quadratic.
class CrossfadeCandidates {
  public:
    // m_half is half a frame at the project's effective rate. Audio clips are skipped; a video
    // clip records its link, and any clip with an incoming transition records its start on its
    // track.
    explicit CrossfadeCandidates(const Project &project) : m_half(0.5 / effectiveFps(project.fps)) {
        for (const Clip &c : project.clips) {
            if (c.kind == ClipKind::audio)
                continue;
            if (c.kind == ClipKind::video && c.linkID && !m_pictures.contains(*c.linkID))
                m_pictures.insert(*c.linkID, &c);
            if (c.transitionIn)
                m_transitionStarts[c.trackID].append(c.start);
        }
    }
    // A picture counts as followed by a transition when a transition start on its track is within
    // half a frame of the picture's end.
    bool mayHaveCrossfade(const Clip &clip) const {
        if (!clip.linkID)
            return false;
        const Clip *picture = m_pictures.value(*clip.linkID);
        if (!picture)
            return false;
        if (picture->transitionIn)
            return true;
        for (double start : m_transitionStarts.value(picture->trackID))
            if (std::abs(start - picture->end()) <= m_half)
                return true;
        return false;
    }

  private:
    double m_half;
    QHash<QUuid, const Clip *> m_pictures; // the first picture of each link
    QHash<QUuid, QList<double>> m_transitionStarts;
};

} // namespace

// Outside live mode, the boost is the largest track gain × clip gain over audible tracks, at least
// 1. Every clip is divided by it: with a track at gain 2.0 and a clip at 1.0, the boost is 2 and
// the clip's volume is 1. In live mode, track gain is left out, each track's largest clip gain is
// its divisor, and divisors above 1.0001 are reported per track.
AudioSide buildAudio(const Project &project, MediaStore &media, bool live, bool hasTransitions,
                     const QHash<QUuid, ClipRefs> &byTrack, Composition &composition,
                     BuildHasher &hasher) {
    AudioSide side;
    const std::optional<CrossfadeCandidates> candidates =
        hasTransitions ? std::optional<CrossfadeCandidates>(project) : std::nullopt;
    if (!live) {
        double boost = 1;
        for (const Track &track : project.audioTracks) {
            if (!project.isAudible(track))
                continue;
            const double trackGain = dbToGain(track.gainDB);
            for (const Clip *clip : byTrack.value(track.id))
                if (clip->kind == ClipKind::audio)
                    boost = std::max(boost, trackGain * dbToGain(clip->gainDB));
        }
        side.audioBoost = float(boost);
    }

    for (const Track &track : project.audioTracks) {
        // Live builds keep inaudible tracks as well.
        if (!live && !project.isAudible(track))
            continue;
        hasher.add(track.id);
        ClipRefs clips;
        for (const Clip *clip : byTrack.value(track.id))
            if (clip->kind == ClipKind::audio)
                clips.append(clip);

        double trackFactor = 1;
        float divisor = side.audioBoost;
        if (live) {
            double largest = 1;
            for (const Clip *clip : clips)
                largest = std::max(largest, dbToGain(clip->gainDB));
            divisor = float(largest);
            if (divisor > 1.0001f)
                side.audioTrackBoosts.insert(track.id, divisor);
        } else {
            trackFactor = dbToGain(track.gainDB);
        }

        const std::optional<DuckIntervals> duckSource =
            track.duckUnder ? duckKey(*track.duckUnder, project, media) : std::nullopt;
        const double depth = dbToGain(track.duckDB);
        QList<Lane> lanes;

        for (const Clip *stored : clips) {
            // Copied only where the build changes it (reversed sound, crossfade extension).
            std::optional<Clip> shifted;
            const Clip *current = stored;
            const Clip &original = *stored;
            const auto [lo, hi] = original.speedRange();
            // Also rejects a NaN speed, because the bounds are checked as negated comparisons.
            if (!(hi <= highestSpeed && lo >= lowestSpeed))
                continue;
            if (!hasMixableTimes(original) || !original.assetID)
                continue;
            const MediaRuntimePtr runtime = media.runtimes.value(*original.assetID);
            if (!runtime || !runtime->audioTrack)
                continue;
            const std::optional<MediaRange> audioRange = mixRange(runtime->audioRange);
            if (!audioRange)
                continue;
            QList<AudioSource> sources{{runtime->asset, *runtime->audioTrack, *audioRange, 1}};

            // A reversed clip switches to the reversed file and shifts its source times by the
            // length difference; a 10.2 s file for a 10 s asset shifts by 0.2. Markers −1 and −2
            // make the hash differ between a missing and a present reversed file.
            if (original.isReversed()) {
                const std::optional<MediaRuntime::Sound> reversed =
                    media.reversedAudio(*original.assetID);
                const std::optional<MediaAsset> asset = project.asset(original.assetID);
                const std::optional<MediaRange> reversedRange =
                    reversed ? mixRange(reversed->range) : std::nullopt;
                if (!reversedRange || !asset) {
                    hasher.add(qint64(-1));
                    continue;
                }
                // Source times of the reversed file are offset by the difference between its
                // length and the asset's.
                const double k = reversed->range.duration - asset->duration;
                shifted = original;
                shifted->sourceStart += k;
                if (shifted->ramp)
                    shifted->ramp = shifted->ramp->shifted(k);
                if (!hasMixableTimes(*shifted))
                    continue;
                current = &*shifted;
                sources = {{reversed->asset, reversed->track, *reversedRange, 1}};
                hasher.add(qint64(-2));
            }

            const Clip &clip = *current;
            // Only candidates are asked for a crossfade; without transitions every crossfade is
            // empty.
            const AudioCrossfade crossfade = candidates && candidates->mayHaveCrossfade(clip)
                                                 ? project.audioCrossfade(clip)
                                                 : AudioCrossfade{};
            std::optional<Clip> extended;
            // Widens the clip by lead-in before and tail-out after. A start of 5 with a 0.5
            // lead-in becomes 4.5, with the source time recomputed for the new start.
            if (crossfade.leadIn > 0 || crossfade.tailOut > 0) {
                extended = clip;
                extended->start = clip.start - crossfade.leadIn;
                extended->sourceStart = clip.sourceTime(extended->start);
                extended->duration = clip.duration + crossfade.leadIn + crossfade.tailOut;
                if (!hasMixableTimes(*extended))
                    continue;
            }
            const Clip &placed = extended ? *extended : clip;

            // Stems replace the sources only when they exist and the clip is not reversed. Marker
            // −3 records that stems were wanted but missing.
            if (clip.voiceIsolation && clip.voiceIsolation->on && !clip.isReversed()) {
                if (const auto stems = media.enhancedAudio(*clip.assetID)) {
                    sources = stemSources(*stems, clip.voiceIsolation->stemGains());
                    hasher.add(clip.voiceIsolation->on);
                    hasher.add(clip.voiceIsolation->amount);
                } else {
                    hasher.add(qint64(-3));
                }
            }

            hashPlacement(placed, media.runtimes, hasher);
            hashCrossfade(crossfade, hasher);

            const float volume = float(dbToGain(clip.gainDB) * trackFactor) / divisor;
            // Spectral pitch handling is set on the lane's shared parameters, so it then applies
            // to the whole lane.
            const bool needsPitch =
                std::fabs(effectiveSpeed(clip.speed) - 1) > 0.000001 || clip.hasSpeedRamp();
            const DuckIntervals ducks =
                duckSource ? duckIntervals(*duckSource, placed) : DuckIntervals();
            // Decided from the track's whole duck source, not from the intervals that reach this
            // clip.
            const bool simple = (!duckSource || duckSource->isEmpty()) && crossfade.isEmpty();

            for (const AudioSource &source : sources) {
                const MediaTime start = cmTime(placed.start);
                qsizetype laneIndex = 0;
                while (laneIndex < lanes.size() && !(lanes[laneIndex].end <= start))
                    ++laneIndex;
                if (laneIndex == lanes.size()) {
                    // When adding a track fails, this source is skipped and the next one may try
                    // again.
                    const std::optional<qint32> added =
                        composition.addMutableTrack(MediaType::audio, Composition::invalidTrackID);
                    if (!added)
                        continue;
                    side.inputParameters.append(AudioMixInputParameters(*added));
                    side.audioTracks[track.id].append(*added);
                    lanes.append(
                        {*added, side.inputParameters.size() - 1, MediaTime(0, timescale)});
                }
                Lane &lane = lanes[laneIndex];
                if (!place(placed, source.asset, source.track, source.range, composition,
                           lane.trackID, lane.end))
                    continue;
                AudioMixInputParameters &parameters = side.inputParameters[lane.parameters];
                if (needsPitch)
                    parameters.audioTimePitchAlgorithm = TimePitchAlgorithm::spectral;
                // The lane's end only moves later, keeping first-fit placement free of overlaps.
                lane.end = maximum(lane.end, cmTime(placed.end()));
                const float v = float(source.weight) * volume;
                if (simple)
                    writeSimpleEnvelope(parameters, placed, v);
                else
                    writeSampledEnvelope(parameters, clip, placed, crossfade, ducks, depth, v);
            }
        }
    }
    return side;
}

} // namespace CompositionBuilder
