/*
 * Exercises the audio half of CompositionBuilder: fade ramps, duck intervals, ramp sampling times,
 * and what buildAudio makes of lanes, voice-isolation stems, time-pitch choice, extreme speeds,
 * gain boosts, muting, ducking and reversed sound. The AudioMixBuild fixture probes a 12 s tone
 * file and registers its runtime as the one asset its clips play. build() groups clips by track in
 * start order, runs buildAudio with a fresh BuildHasher, and keeps the audio side, the composition
 * and the final signature. Built::lane turns a project track and lane index into that lane's mix
 * parameters.
 */
#include "../media/MediaTestSupport.h"
#include "media/MediaStore.h"
#include "model/Timecode.h"
#include "render/CompositionBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

namespace {

using namespace CompositionBuilder;

// Shorthand that turns seconds into a MediaTime for the expectations.
MediaTime T(double seconds) { return cmTime(seconds); }

// Yields nullptr when probing fails, so callers can assert on the result.
MediaRuntimePtr probed(const QString &path) {
    const auto result = MediaStore::probe(path);
    return result ? result->runtime : nullptr;
}

class AudioMixBuild : public MediaTest {
  protected:
    // The asset takes its duration from the probed tone and is registered directly in
    // media.runtimes under its id, so every clip that names it plays the tone.
    void SetUp() override {
        MediaTest::SetUp();
        runtime = probed(toneWav(12));
        ASSERT_TRUE(runtime && runtime->audioTrack);
        asset.duration = runtime->asset.duration();
        asset.kind = MediaKind::audio;
        asset.hasAudio = true;
        project.assets.append(asset);
        media.runtimes.insert(asset.id, runtime);
    }

    QUuid addTrack(const std::function<void(Track &)> &change = {}) {
        Track track(TrackKind::audio);
        if (change)
            change(track);
        project.audioTracks.append(track);
        return track.id;
    }
    // Appends an audio clip of the tone asset, lets change adjust it before storing, and hands
    // back the stored copy.
    Clip &addClip(const QUuid &track, double start, double duration,
                  const std::function<void(Clip &)> &change = {}) {
        Clip clip(track, ClipKind::audio, start, duration);
        clip.assetID = asset.id;
        if (change)
            change(clip);
        project.clips.append(clip);
        return project.clips.edit(project.clips.size() - 1);
    }

    // A clip on `track` that sounds from `from` to `to` seconds: it has a waveform but no
    // runtime, so it ducks other tracks without being mixed itself.
    void addSpeech(const QUuid &track, double from, double to) {
        MediaAsset speech;
        speech.kind = MediaKind::audio;
        project.assets.append(speech);
        addClip(track, 0, 12, [&](Clip &clip) { clip.assetID = speech.id; });
        // 2400 peaks at 200 per second cover the clip's 12 s; for 5–6 s, indexes 1000 through 1199
        // are set to 0.5 and the rest stay silent.
        QList<float> peaks(2400, 0);
        for (int i = int(from * 200); i < int(to * 200); ++i)
            peaks[i] = 0.5f;
        media.setWaveform(speech.id, Waveform{200, peaks, peaks, peaks, peaks});
    }

    struct Built {
        AudioSide side;
        Composition composition;
        qint64 signature = 0;
        // audioTracks maps a project track to its lane ids in order. The parameters carrying that
        // lane id are returned; if none exist, a failure is recorded and an empty static set is
        // returned so the caller can carry on.
        const AudioMixInputParameters &lane(const QUuid &track, int index) const {
            const qint32 id = side.audioTracks.value(track).at(index);
            for (const AudioMixInputParameters &p : side.inputParameters)
                if (p.trackID == id)
                    return p;
            ADD_FAILURE() << "no parameters for lane " << id;
            static const AudioMixInputParameters none;
            return none;
        }
    };
    // live selects the live build, which handles boosts and muted tracks differently from an
    // offline one, as the cases below show.
    Built build(bool live = false) {
        Built built;
        BuildHasher hasher;
        // Clips of each track in start order, pointing into the project as the build passes them.
        QHash<QUuid, ClipRefs> byTrack;
        for (const Clip &clip : project.clips)
            byTrack[clip.trackID].append(&clip);
        for (ClipRefs &clips : byTrack)
            std::stable_sort(clips.begin(), clips.end(),
                             [](const Clip *a, const Clip *b) { return a->start < b->start; });
        built.side = buildAudio(project, media, live, false, byTrack, built.composition, hasher);
        built.signature = hasher.finalize();
        return built;
    }

    MediaStore media{loop};
    MediaRuntimePtr runtime;
    MediaAsset asset;
    Project project{Project::Empty{}};
};

// A linear fade is one ramp over its span. A smooth one becomes 16 equal ramps joined end to end:
// 1.6 s / 16 = 0.1 s each, from 1 s to 2.6 s. A zero-length fade adds no ramp.
TEST(FadeRamps, CurvesBecomeOneOrSixteenJoinedRamps) {
    AudioMixInputParameters linear;
    // The last flag picks the direction: true rises from 0 to the level, as 0 → 0.5 here, and
    // false falls from the level to 0, as 0.8 → 0 below.
    setFadeRamp(linear, T(2), T(1), FadeCurve::linear, 0.5f, true);
    ASSERT_EQ(linear.ramps.size(), 1);
    EXPECT_EQ(linear.ramps[0], (VolumeRamp{0, 0.5f, {T(2), T(1)}}));

    AudioMixInputParameters smooth;
    setFadeRamp(smooth, T(1), T(1.6), FadeCurve::smooth, 0.8f, false);
    ASSERT_EQ(smooth.ramps.size(), 16);
    EXPECT_FLOAT_EQ(smooth.ramps.first().startVolume, 0.8f);
    EXPECT_FLOAT_EQ(smooth.ramps.last().endVolume, 0);
    MediaTime at = T(1);
    for (const VolumeRamp &ramp : smooth.ramps) {
        EXPECT_EQ(ramp.timeRange.start, at);
        EXPECT_EQ(ramp.timeRange.duration, T(0.1));
        at = ramp.timeRange.end();
    }
    EXPECT_EQ(at, T(2.6));
    // Halfway through a smooth fade-out the curve is at 0.5.
    EXPECT_FLOAT_EQ(smooth.ramps[7].endVolume, 0.4f);

    AudioMixInputParameters none;
    setFadeRamp(none, T(1), MediaTime(), FadeCurve::easeIn, 1, true);
    setFadeRamp(none, T(1), MediaTime(), FadeCurve::linear, 1, false);
    EXPECT_TRUE(none.ramps.isEmpty());
}

TEST(FadeRamps, DuckIntervalsReachAClipThroughLeadAndRelease) {
    const Clip clip(QUuid::createUuid(), ClipKind::audio, 10, 10);
    struct Case {
        std::pair<double, double> interval;
        bool reaches;
    };
    // The clip spans 10–20 s. An interval reaches it if it ends less than 0.5 s before the start:
    // 9.6 does, 9.4 does not. It also reaches it if it begins less than 0.15 s after the end: 20.1
    // does, 20.2 does not. Intervals inside or covering the clip always reach it.
    const Case cases[] = {
        {{8, 9.6}, true},    {{8, 9.4}, false}, {{20.1, 21}, true},
        {{20.2, 21}, false}, {{12, 13}, true},  {{0, 30}, true},
    };
    DuckIntervals all;
    for (const Case &c : cases)
        all.append(c.interval);
    DuckIntervals expected;
    for (const Case &c : cases)
        if (c.reaches)
            expected.append(c.interval);
    EXPECT_EQ(duckIntervals(all, clip), expected);
}

TEST(FadeRamps, RampTimesStepThroughTheClipsPartOfASpan) {
    const Clip clip(QUuid::createUuid(), ClipKind::audio, 1, 4);
    struct Case {
        double from, to, step;
        QList<double> times;
    };
    // The clip spans 1–5 s. Times are clipped to that span and appended to the list given. A step
    // of zero or NaN yields just the two ends, and a part under 0.0001 s inside the clip yields
    // nothing.
    const Case cases[] = {
        {1.5, 2.5, 0.5, {1.5, 2.0, 2.5}},
        {0, 1.2, 0.1, {1, 1.1, 1.2}}, // starts at the clip's start
        {4.9, 9, 1, {4.9, 5}},        // ends at the clip's end
        {4.99995, 6, 0.1, {}},        // less than 0.0001 inside
        {2, 3, 0, {2, 3}},            // a step that never advances
        {2, 3, NAN, {2, 3}},
    };
    for (const Case &c : cases) {
        QList<double> times;
        rampTimes(clip, times, c.from, c.to, c.step);
        ASSERT_EQ(times.size(), c.times.size()) << c.from << "..." << c.to;
        for (qsizetype i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 1e-12) << c.from << "..." << c.to;
    }
}

// Clips at 0–2, 2–4 and 3–5 s. The second only touches the first, so it reuses lane 0, making it 4
// s long. The third overlaps, so it opens lane 1, where it is the second segment, placed at 3 s
// for 2 s.
TEST_F(AudioMixBuild, LanesAreReusedWhenFreeAndAddedForOverlaps) {
    const QUuid track = addTrack();
    addClip(track, 0, 2);
    addClip(track, 2, 2);
    addClip(track, 3, 2);
    const Built built = build();

    const QList<qint32> lanes = built.side.audioTracks.value(track);
    ASSERT_EQ(lanes.size(), 2);
    EXPECT_LT(lanes[0], lanes[1]);
    ASSERT_EQ(built.side.inputParameters.size(), 2);
    EXPECT_EQ(built.side.inputParameters[0].trackID, lanes[0]);
    EXPECT_EQ(built.side.inputParameters[1].trackID, lanes[1]);
    EXPECT_EQ(built.composition.track(lanes[0])->duration(), T(4));
    ASSERT_EQ(built.composition.track(lanes[1])->segments.size(), 2);
    EXPECT_EQ(built.composition.track(lanes[1])->segments[1].target, (MediaRange{T(3), T(2)}));
}

TEST_F(AudioMixBuild, VoiceIsolationPlaysEachStemWithItsWeight) {
    const MediaRuntimePtr voice = probed(toneWav(3));
    const MediaRuntimePtr rest = probed(toneWav(4));
    ASSERT_TRUE(voice && rest);
    // The runtime gets two stems, voice from a 3 s tone and the rest from a 4 s tone, each on its
    // own lane with voice first.
    runtime->enhancedAudio =
        QList<MediaRuntime::Sound>{{voice->asset, *voice->audioTrack, voice->audioRange},
                                   {rest->asset, *rest->audioTrack, rest->audioRange}};
    struct Case {
        double amount;
        QList<float> volumes;
    };
    // Voice stays at 1 while the rest is scaled by 1 − amount/100: at 40 the rest plays at 0.6, at
    // 100 its lane is dropped, and at 0 both play at 1.
    for (const Case &c : {Case{40, {1, 0.6f}}, Case{100, {1}}, Case{0, {1, 1}}}) {
        project.audioTracks.clear();
        project.clips.clear();
        const QUuid track = addTrack();
        addClip(track, 0, 2, [&](Clip &clip) {
            clip.voiceIsolation = VoiceIsolation{true, c.amount};
        });
        const Built built = build();

        ASSERT_EQ(built.side.audioTracks.value(track).size(), c.volumes.size()) << c.amount;
        for (int i = 0; i < c.volumes.size(); ++i) {
            const AudioMixInputParameters &lane = built.lane(track, i);
            ASSERT_EQ(lane.ramps.size(), 1);
            EXPECT_FLOAT_EQ(lane.ramps[0].startVolume, c.volumes[i]) << c.amount;
            const TrackSegment &placed = built.composition.track(lane.trackID)->segments[0];
            EXPECT_EQ(placed.sourcePath, (i == 0 ? voice : rest)->asset.path());
        }
    }
}

// The 1.5× clip makes its lane spectral. The plain clip at 2–3 s lands on the same lane, 3 s long,
// and keeps spectral, while the other track stays on the low-quality zero-latency algorithm.
TEST_F(AudioMixBuild, SpectralPitchStaysOnALaneOnceSet) {
    const QUuid track = addTrack();
    addClip(track, 0, 1, [](Clip &clip) { clip.speed = 1.5; });
    addClip(track, 2, 1);
    const QUuid plain = addTrack();
    addClip(plain, 0, 1);
    const Built built = build();

    ASSERT_EQ(built.side.audioTracks.value(track).size(), 1);
    EXPECT_EQ(built.lane(track, 0).audioTimePitchAlgorithm, TimePitchAlgorithm::spectral);
    EXPECT_EQ(built.composition.track(built.lane(track, 0).trackID)->duration(), T(3));
    EXPECT_EQ(built.lane(plain, 0).audioTimePitchAlgorithm,
              TimePitchAlgorithm::lowQualityZeroLatency);
}

// A fixed speed of 40 and a ramp ending at 40 both exceed 32; neither clip gets a lane or adds to
// the hash, so the signature equals that of the empty track alone.
TEST_F(AudioMixBuild, SpeedsBeyondThirtyTwoAreSilentAndUnhashed) {
    const QUuid track = addTrack();
    const qint64 without = build().signature;
    addClip(track, 0, 0.2, [](Clip &clip) { clip.speed = 40; });
    addClip(track, 1, 0.2, [](Clip &clip) { clip.ramp = SpeedRamp{0, 0.5, 1, 1.5, 1, 40}; });
    const Built built = build();
    EXPECT_TRUE(built.side.audioTracks.isEmpty());
    EXPECT_EQ(built.signature, without);
}

TEST_F(AudioMixBuild, BoostsLetGainsAboveUnitySurvive) {
    const QUuid loud = addTrack([](Track &t) { t.gainDB = 6; });
    addClip(loud, 0, 1, [](Clip &clip) { clip.gainDB = 6; });
    const QUuid quiet = addTrack();
    addClip(quiet, 0, 1, [](Clip &clip) { clip.gainDB = -6; });

    // Offline, the loudest total gain, +6 dB track plus +6 dB clip = +12 dB, becomes audioBoost ≈
    // 3.98. Every lane is divided by it, giving 1 for loud and −6 dB − 12 dB for quiet.
    const Built offline = build(false);
    EXPECT_NEAR(offline.side.audioBoost, std::pow(10, 12.0 / 20), 1e-5);
    EXPECT_TRUE(offline.side.audioTrackBoosts.isEmpty());
    EXPECT_FLOAT_EQ(offline.lane(loud, 0).ramps[0].startVolume, 1);
    EXPECT_NEAR(offline.lane(quiet, 0).ramps[0].startVolume, dbToGain(-6) / dbToGain(12), 1e-6);

    // Live, audioBoost stays 1, the loud track gets a per-track boost of about 1.995 (10^(6/20)),
    // and quiet's lane keeps its plain −6 dB.
    const Built live = build(true);
    EXPECT_FLOAT_EQ(live.side.audioBoost, 1);
    ASSERT_EQ(live.side.audioTrackBoosts.size(), 1);
    EXPECT_NEAR(live.side.audioTrackBoosts.value(loud), 1.995, 0.001);
    EXPECT_FLOAT_EQ(live.lane(loud, 0).ramps[0].startVolume, 1);
    EXPECT_NEAR(live.lane(quiet, 0).ramps[0].startVolume, dbToGain(-6), 1e-6);
}

// Offline builds leave out a muted track and hash none of it, so moving its clip keeps the
// signature; live builds still give it lanes.
TEST_F(AudioMixBuild, MutedTracksAreLeftToThePlayerInLiveBuilds) {
    const QUuid muted = addTrack([](Track &t) { t.muted = true; });
    addClip(muted, 0, 1);
    const qint64 offlineSignature = build(false).signature;
    EXPECT_FALSE(build(false).side.audioTracks.contains(muted));
    EXPECT_TRUE(build(true).side.audioTracks.contains(muted));

    project.clips.edit(0).start = 0.5;
    EXPECT_EQ(build(false).signature, offlineSignature) << "nothing of a muted track is hashed";
}

// Without ducking, the 1 s fade in is one ramp from 0 to 1 followed by a flat ramp from 1 s
// lasting 3 s.
TEST_F(AudioMixBuild, FadesWithoutDuckingAreSimpleRampsAndSampledUnderADuckKey) {
    const QUuid voice = addTrack();
    const QUuid music = addTrack();
    addClip(music, 0, 4, [](Clip &clip) { clip.fadeIn = 1; });

    const Built plain = build();
    const QList<VolumeRamp> &simple = plain.lane(music, 0).ramps;
    ASSERT_EQ(simple.size(), 2);
    EXPECT_EQ(simple[0], (VolumeRamp{0, 1, {T(0), T(1)}}));
    EXPECT_EQ(simple[1], (VolumeRamp{1, 1, {T(1), T(3)}}));

    // Once music ducks under speech at 2–2.5 s, ramps start at the fade's end, 0.15 s before the
    // speech, at its start and end, and 0.5 s after it; the fade ramp itself is unchanged.
    project.updateTrack(music, [&](Track &t) { t.duckUnder = voice; });
    addSpeech(voice, 2, 2.5);
    const Built ducked = build();
    const QList<VolumeRamp> &sampled = ducked.lane(music, 0).ramps;
    QList<MediaTime> points;
    for (const VolumeRamp &ramp : sampled)
        points.append(ramp.timeRange.start);
    EXPECT_EQ(points, (QList<MediaTime>{T(0), T(1), T(1.85), T(2), T(2.5), T(3)}));
    EXPECT_EQ(sampled[0], (VolumeRamp{0, 1, {T(0), T(1)}}));
}

// Ramp starts fall at 0, 4.85 (0.15 s lead), 5, 6, 6.5 (0.5 s release) and the clip end at 10.
// Samples halfway through the lead and the release sit midway between 1 and the −12 dB depth.
TEST_F(AudioMixBuild, DuckingLeadsInAndReleasesAroundTheKey) {
    const QUuid voice = addTrack();
    const QUuid music = addTrack([&](Track &t) {
        t.duckUnder = voice;
        t.duckDB = -12;
    });
    addClip(music, 0, 10);
    addSpeech(voice, 5, 6);

    const Built built = build();
    // The speech clip has a waveform but no runtime, so its track ducks the music yet has no lane
    // of its own.
    EXPECT_FALSE(built.side.audioTracks.contains(voice));
    const AudioMixInputParameters &lane = built.lane(music, 0);
    QList<MediaTime> points;
    for (const VolumeRamp &ramp : lane.ramps)
        points.append(ramp.timeRange.start);
    points.append(lane.ramps.last().timeRange.end());
    EXPECT_EQ(points, (QList<MediaTime>{T(0), T(4.85), T(5), T(6), T(6.5), T(10)}));

    const float depth = float(dbToGain(-12));
    struct Sample {
        double t;
        float volume;
    };
    for (const Sample s : {Sample{2, 1}, Sample{4.925, (1 + depth) / 2}, Sample{5.5, depth},
                           Sample{6.25, (1 + depth) / 2}, Sample{8, 1}})
        EXPECT_NEAR(lane.volume(T(s.t)), s.volume, 1e-4) << "at " << s.t;

    project.updateTrack(voice, [](Track &t) { t.muted = true; });
    // With the voice track muted, its speech no longer ducks, leaving a single flat ramp.
    EXPECT_EQ(build().lane(music, 0).ramps.size(), 1) << "an unheard key ducks nothing";
}

// Until the runtime has made its reversed sound, the reversed clip gets no lane. pump waits for
// reversedAudio to appear, after which one lane plays from the reversed file and the signature
// differs.
TEST_F(AudioMixBuild, ReversedSoundJoinsOnceItIsMade) {
    const QUuid track = addTrack();
    addClip(track, 0, 2, [](Clip &clip) { clip.reversed = true; });
    const Built waiting = build();
    EXPECT_TRUE(waiting.side.audioTracks.isEmpty());

    ASSERT_TRUE(pump([&] { return runtime->reversedAudio.has_value(); }, 60));
    const Built ready = build();
    ASSERT_EQ(ready.side.audioTracks.value(track).size(), 1);
    EXPECT_NE(ready.signature, waiting.signature);
    const TrackSegment &placed =
        ready.composition.track(ready.side.audioTracks.value(track)[0])->segments[0];
    EXPECT_EQ(placed.sourcePath, runtime->reversedAudio->asset.path());
    // The placed source starts at the reversed range's length minus the asset's duration, but
    // never before the range's own start.
    const double k = runtime->reversedAudio->range.duration - asset.duration;
    EXPECT_EQ(placed.source.start, maximum(T(k), T(runtime->reversedAudio->range.start)));
}

} // namespace
