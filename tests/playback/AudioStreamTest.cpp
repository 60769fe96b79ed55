/*
 * These tests check AudioStream on a NullAudioDevice driven by a ManualClock, so time moves only
 * when run() advances it. The fixture taps everything the device renders and keeps the left
 * channel, stamped with the host time of its first frame. peakHeard, firstLoud and longestSilence
 * map sample i to host time heardStart + i/48000. A test loads lanes, plays to learn the start
 * host time, and runs the clock in 10 ms steps, waiting for the stream's queue after each. It then
 * checks what was heard, or reads internals through AudioStreamProbe. The tone file is silent
 * until media 1 s, so the first loud sample shows when media 1 s was rendered.
 */
#include "playback/AudioStream.h"

#include "../platform/ManualClock.h"
#include "../platform/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

constexpr double kRate = 48000;
// One frame at 48 kHz lasts about 20.8 µs. Tolerances below are given in multiples of this.
constexpr double kSampleSeconds = 1.0 / kRate;
constexpr double kLatency = 0.01; // the null device's default: one 480-frame buffer
constexpr float kTone = 0.25f;    // the fixture's amplitude
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 6 s of 48 kHz stereo float: silence before 1 s, then a 1 kHz cosine of amplitude 0.25, so
// the first loud sample is exactly the one at 1 s.
QString toneFile() {
    // The doubled backslashes leave "\," in the expression, so the commas belong to if() rather
    // than separating filters. A cosine is used because cos(2π·1000·1) = 1, so the sample at
    // exactly 1 s is 0.25, above firstLoud's 0.1 threshold.
    return makeMedia("stream-tone.wav", {"-f", "lavfi", "-i",
                                         "aevalsrc=if(gte(t\\,1)\\,0.25*cos(2*PI*1000*t)\\,0)|"
                                         "if(gte(t\\,1)\\,0.25*cos(2*PI*1000*t)\\,0):s=48000:d=6",
                                         "-c:a", "pcm_f32le"});
}

// A composition with `count` sound tracks (ids 1...count), each the whole tone file.
std::shared_ptr<const Composition> toneComposition(int count) {
    // The file is opened once and its audio stream is inserted into every track. Any failure
    // returns null, and SetUp asserts on that.
    const AvAsset::Opened opened = AvAsset::open(toneFile());
    if (!opened.asset || !opened.asset->audioStream())
        return nullptr;
    auto composition = std::make_shared<Composition>();
    for (int i = 0; i < count; ++i) {
        const std::optional<qint32> id = composition->addMutableTrack(MediaType::audio);
        if (!id ||
            !composition->insertTimeRange(*id, {MediaTime(0, 1), MediaTime(6, 1)}, *opened.asset,
                                          *opened.asset->audioStream(), MediaTime(0, 1)))
            return nullptr;
    }
    return composition;
}

// Defaults are signature 1 and clip boost 1. A later load with a different signature for the same
// key makes the stream treat that lane as changed and feed it anew.
AudioStream::LaneConfig laneOf(qint32 track, qint64 signature = 1, float clipBoost = 1) {
    return {{track}, kRate, false, signature, clipBoost};
}

struct AudioStreamTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<NullAudioDevice> device = std::make_shared<NullAudioDevice>(clock);
    std::unique_ptr<AudioStream> stream;
    std::shared_ptr<const Composition> composition;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();

    // This lock guards heard and heardStart between the device's tap and the readers below.
    std::mutex heardLock;
    std::vector<float> heard; // left channel of everything the device rendered
    double heardStart = 0;    // host time of heard[0]

    void SetUp() override {
        composition = toneComposition(3);
        ASSERT_TRUE(composition) << "ffmpeg could not make the tone file";
        // Frames are interleaved stereo, so frames[2*i] is the left channel. heardStart is set
        // only on the first call, so later indices assume rendering was contiguous.
        device->setTap([this](const float *frames, qsizetype count, double hostTime) {
            std::lock_guard guard(heardLock);
            if (heard.empty())
                heardStart = hostTime;
            for (qsizetype i = 0; i < count; ++i)
                heard.push_back(frames[2 * i]);
        });
        stream = std::make_unique<AudioStream>(device);
    }
    void TearDown() override {
        // The stream is reset before the tap is cleared, so its last rendering is still recorded
        // into heard.
        stream.reset();
        device->setTap({});
    }

    void load(const QHash<QUuid, AudioStream::LaneConfig> &lanes) {
        stream->load(composition, std::nullopt, lanes, 6.0);
    }
    // Plays from `at` as soon as possible; the host time sound starts at.
    double play(double at) {
        // start stays -1 if the start callback has not run by the time waitForQueue returns.
        double start = -1;
        stream->play(at, clock->hostTime(), [&](double host) { start = host; });
        stream->waitForQueue();
        return start;
    }
    // Moves the clock in 10 ms steps, letting the stream refill after each.
    void run(double seconds) {
        // The step count is rounded, not truncated: for example run(0.95) takes 95 steps of 10 ms,
        // with a waitForQueue after each.
        for (int i = 0; i < int(std::lround(seconds / 0.01)); ++i) {
            clock->advance(0.01);
            stream->waitForQueue();
        }
    }
    // This is the render time the clock has reached for a play from `from` started at host
    // `start`. For example, 0.3 s after a play from 2.0 it is 2.3.
    double clockRender(double start, double from) { return from + clock->hostTime() - start; }

    // Largest magnitude heard between two host times.
    float peakHeard(double fromHost, double toHost) {
        std::lock_guard guard(heardLock);
        float peak = 0;
        for (size_t i = 0; i < heard.size(); ++i) {
            // Sample i is assumed to be heard at heardStart + i/48000.
            const double host = heardStart + double(i) * kSampleSeconds;
            if (host >= fromHost && host < toHost)
                peak = std::max(peak, std::abs(heard[i]));
        }
        return peak;
    }
    // Host time of the first sample louder than `threshold`; none when nothing was.
    std::optional<double> firstLoud(float threshold = 0.1f) {
        std::lock_guard guard(heardLock);
        for (size_t i = 0; i < heard.size(); ++i)
            if (std::abs(heard[i]) > threshold)
                return heardStart + double(i) * kSampleSeconds;
        return std::nullopt;
    }
    // The longest run of exact zeros heard between two host times, in frames.
    int longestSilence(double fromHost, double toHost) {
        std::lock_guard guard(heardLock);
        int longest = 0;
        int run = 0;
        for (size_t i = 0; i < heard.size(); ++i) {
            const double host = heardStart + double(i) * kSampleSeconds;
            if (host < fromHost || host >= toHost)
                continue;
            // Only exact zeros extend a run, so quiet but nonzero samples from a resampler still
            // break it.
            run = heard[i] == 0.0f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
};

TEST_F(AudioStreamTest, SoundIsHeardAtItsRenderTimeWhateverTheLaneRate) {
    const struct {
        double rate;
        double toleranceFrames; // a converted lane's step is smeared by the resampler
    } cases[] = {{48000, 1.5}, {44100, 4}, {32000, 4}};
    for (const auto &row : cases) {
        {
            std::lock_guard guard(heardLock);
            heard.clear();
        }
        // The signature is set to the rate, so each row's lane differs from the last one loaded
        // and is rebuilt at the new rate.
        load({{a, {{1}, row.rate, false, qint64(row.rate), 1}}});
        const double start = play(0.5);
        run(0.8);
        // Media 1 s, where the tone begins, is half a second after the start.
        const std::optional<double> loud = firstLoud();
        ASSERT_TRUE(loud) << row.rate;
        EXPECT_NEAR(*loud, start + 0.5, row.toleranceFrames * kSampleSeconds) << row.rate;
        EXPECT_NEAR(peakHeard(start + 0.55, start + 0.7), kTone, 2e-3) << row.rate;
        ASSERT_TRUE(stream->mediaTime(start + 0.3));
        // Media time at start + 0.3 is 0.5 + 0.3 = 0.8, whatever the lane's rate.
        EXPECT_NEAR(*stream->mediaTime(start + 0.3), 0.8, 1e-6);
        stream->stop();
        // The 20 ms after the stop let the stopped sound play out before the next row clears
        // heard.
        run(0.02);
    }
}

TEST_F(AudioStreamTest, StartHostTimeIsNeverEarlierThanNowPlusLatencyAndEightMs) {
    load({{a, laneOf(1)}});
    const struct {
        double askedFromNow;
        double expectedFromNow;
    } cases[] = {{-50, kLatency + 0.008},
                 {0, kLatency + 0.008},
                 {0.017, kLatency + 0.008},
                 {0.5, 0.5},
                 {kNaN, kLatency + 0.008}};
    for (const auto &row : cases) {
        double start = -1;
        const double now = clock->hostTime();
        stream->play(1.0, now + row.askedFromNow, [&](double host) { start = host; });
        stream->waitForQueue();
        EXPECT_NEAR(start - now, row.expectedFromNow, 1e-9) << "asked " << row.askedFromNow;
        stream->stop();
        run(0.05);
    }
}

TEST_F(AudioStreamTest, PlayUsesPrimedLanesOnlyWithinTwoMsOfThePrimedTime) {
    load({{a, laneOf(1)}});
    const struct {
        double playAfterPrime;
        int feedsMadeByPlay;
    } cases[] = {{0.001, 0}, {-0.0015, 0}, {0.003, 1}, {-0.003, 1}};
    for (const auto &row : cases) {
        stream->prime(2.0);
        stream->waitForQueue();
        EXPECT_TRUE(stream->isPrimed(2.0));
        const int before = AudioStreamProbe::feedsMade(*stream);
        const double start = play(2.0 + row.playAfterPrime);
        EXPECT_EQ(AudioStreamProbe::feedsMade(*stream) - before, row.feedsMadeByPlay)
            << "play " << row.playAfterPrime << " s from the primed time";
        // A play uses up the primed state, so the next row primes again.
        EXPECT_FALSE(stream->isPrimed(2.0));
        run(0.1);
        // At media 2 s the tone is already on, so any window soon after the start is loud.
        EXPECT_NEAR(peakHeard(start + 0.02, start + 0.08), kTone, 1e-4);
        stream->stop();
        run(0.02);
    }
}

TEST_F(AudioStreamTest, OnlyTheLastOfSeveralPostedPrimesPreparesTheLanes) {
    load({{a, laneOf(1)}, {b, laneOf(2)}});
    stream->waitForQueue();
    // While the queue is held, the three primes only pile up. Two feeds (one per lane) after the
    // release show that just the prime at 3.0 ran.
    std::function<void()> release = AudioStreamProbe::holdQueue(*stream);
    stream->prime(1.0);
    stream->prime(2.0);
    stream->prime(3.0);
    release();
    stream->waitForQueue();
    EXPECT_EQ(AudioStreamProbe::feedsMade(*stream), 2); // one per lane, once
    EXPECT_TRUE(stream->isPrimed(3.0));
    EXPECT_FALSE(stream->isPrimed(1.0));

    // A prime overtaken by a stop or a play does nothing.
    for (const bool byPlay : {false, true}) {
        const int before = AudioStreamProbe::feedsMade(*stream);
        release = AudioStreamProbe::holdQueue(*stream);
        stream->prime(4.0);
        if (byPlay)
            stream->play(3.0, clock->hostTime());
        else
            stream->stop();
        release();
        stream->waitForQueue();
        EXPECT_FALSE(stream->isPrimed(4.0));
        EXPECT_EQ(AudioStreamProbe::feedsMade(*stream) - before, byPlay ? 2 : 0);
        stream->stop();
        stream->waitForQueue();
    }
}

TEST_F(AudioStreamTest, MediaTimeIsNoneFromTheStopCallAndUntilAPostedPlayStarts) {
    load({{a, laneOf(1)}});
    const double start = play(1.0);
    run(0.1);
    ASSERT_TRUE(stream->mediaTime(start + 0.05));

    std::function<void()> release = AudioStreamProbe::holdQueue(*stream);
    // The stop takes effect for mediaTime at once, even though its queued work is held.
    stream->stop();
    EXPECT_FALSE(stream->mediaTime(start + 0.05));
    stream->play(2.0, clock->hostTime());
    // The posted play has not started yet, so there is still no media time.
    EXPECT_FALSE(stream->mediaTime(clock->hostTime()));
    release();
    stream->waitForQueue();
    EXPECT_TRUE(stream->mediaTime(clock->hostTime() + 0.1));
}

TEST_F(AudioStreamTest, LoopWrapKeepsRenderTimeRunningAndMediaTimeInsideTheLoop) {
    load({{a, laneOf(1)}, {b, laneOf(2)}});
    // The loop runs from 2 to 4. Playing from 3, render time reaches 4 one second in.
    stream->setLoop(std::pair{2.0, 4.0});
    const double start = play(3.0);
    run(1.6); // render time passes 4 at start + 1 s

    // Each pair is a render time and the amount subtracted from render time to get media time from
    // there on. For example, at render 4.2 the media time is 4.2 − 2.0 = 2.2.
    const QList<std::pair<double, double>> expected{{3.0, 0.0}, {4.0, 2.0}};
    EXPECT_EQ(AudioStreamProbe::stretches(*stream), expected);
    for (const double since : {0.5, 0.99, 1.0, 1.2, 1.5}) {
        const std::optional<double> media = stream->mediaTime(start + since);
        ASSERT_TRUE(media) << since;
        // Before 1 s the media time is 3 + since; after it, 2 + (since − 1). For example, 1.2
        // gives 2.2.
        EXPECT_NEAR(*media, since < 1.0 ? 3.0 + since : 2.0 + since - 1.0, 1e-6) << since;
    }
    // The wrap is seamless: the tone goes on across render time 4 without a gap.
    EXPECT_LE(longestSilence(start + 0.8, start + 1.3), 1);
    // Both lanes carry the same tone, so across the wrap their sum peaks at twice 0.25, which is
    // 0.5.
    EXPECT_NEAR(peakHeard(start + 0.95, start + 1.05), 2 * kTone, 1e-4);
}

TEST_F(AudioStreamTest, WithoutSoundTheClockStillWrapsAtTheLoopEnd) {
    // A picture-only project: nothing feeds the wrap, yet the picture is kept on this clock.
    load({});
    stream->setLoop(std::pair{2.0, 4.0});
    const double start = play(3.0);
    run(2.6);
    for (const double since : {0.5, 1.2, 2.5}) {
        const std::optional<double> media = stream->mediaTime(start + since);
        ASSERT_TRUE(media) << since;
        // The clock wraps every 2 s after the first second. At since 2.5 the media time is 2 +
        // fmod(1.5, 2) = 3.5.
        EXPECT_NEAR(*media, since < 1.0 ? 3.0 + since : 2.0 + std::fmod(since - 1.0, 2.0), 1e-6)
            << since;
    }

    // A wrap taken ahead for a loop that then changes is taken back.
    stream->stop();
    stream->setLoop(std::pair{2.0, 4.0});
    const double again = play(3.0);
    run(0.95);
    // The clock now stands 0.95 s after a play from 3, just short of the old loop end at 4. Under
    // the new loop from 1 to 5 there is no wrap, so at 1.5 s the media time is 3 + 1.5 = 4.5.
    stream->setLoop(std::pair{1.0, 5.0});
    run(0.6);
    const std::optional<double> media = stream->mediaTime(again + 1.5);
    ASSERT_TRUE(media);
    EXPECT_NEAR(*media, 4.5, 1e-6);
}

TEST_F(AudioStreamTest, TrackGainAboveUnityScalesSamplesAndBelowUsesVolume) {
    const struct {
        float gain;
        float clipBoost;
        bool audible;
        float volume;
        float peak; // × the tone
    } cases[] = {{1, 1, true, 1, 1},          {2, 1, true, 1, 2},       {2, 1.5f, true, 1, 3},
                 {0.5f, 1, true, 0.5f, 0.5f}, {0.5f, 2, true, 0.5f, 1}, {2, 1, false, 0, 0}};
    qint64 signature = 1;
    for (const auto &row : cases) {
        stream->setTrackGains({{a, row.gain}});
        stream->setAudible({{a, row.audible}});
        // Gains and audibility are set before the load. A fresh signature each row keeps the lane
        // from being reused unchanged from the previous row.
        load({{a, laneOf(1, ++signature, row.clipBoost)}});
        EXPECT_FLOAT_EQ(AudioStreamProbe::volume(*stream, a), row.volume) << row.gain;
        const double start = play(1.0);
        run(0.2);
        EXPECT_NEAR(peakHeard(start + 0.05, start + 0.15), row.peak * kTone, 1e-4)
            << "gain " << row.gain << " clip boost " << row.clipBoost;
        stream->stop();
        run(0.02);
    }
    // The gain and audible maps keep what was last set, from the final row.
    EXPECT_EQ(stream->trackGains().value(a), 2.0f);
    EXPECT_EQ(stream->trackAudible().value(a), false);
}

TEST_F(AudioStreamTest, SilentBuffersAreNeverQueued) {
    load({{a, laneOf(1)}});
    // Played from 0.3, the tone at media 1 arrives 0.7 s after the start. Until then everything
    // read is digital silence.
    const double start = play(0.3);
    run(0.05);
    // Read up to 0.5 s by now, all of it digital silence.
    EXPECT_TRUE(AudioStreamProbe::feedStart(*stream, a));
    // A feed has begun, but no buffer has been queued, because every buffer read so far was
    // silent.
    EXPECT_FALSE(AudioStreamProbe::queuedEnd(*stream, a));
    run(0.75);
    const std::optional<AudioStreamProbe::Stamp> queued = AudioStreamProbe::queuedEnd(*stream, a);
    ASSERT_TRUE(queued);
    // After 0.8 s, the queued sound has passed media 1, where the tone starts.
    EXPECT_GT(queued->media, 1.0);
    EXPECT_NEAR(*firstLoud(), start + 0.7, 1.5 * kSampleSeconds);
}

TEST_F(AudioStreamTest, ChangedLaneContinuesAtItsQueuedEndWhileOthersPlayOn) {
    load({{a, laneOf(1)}, {b, laneOf(2)}});
    const double start = play(1.0);
    run(0.3);
    const std::optional<AudioStreamProbe::Stamp> queued = AudioStreamProbe::queuedEnd(*stream, a);
    const std::optional<AudioStreamProbe::Stamp> otherFeed =
        AudioStreamProbe::feedStart(*stream, b);
    ASSERT_TRUE(queued && otherFeed);
    const int feeds = AudioStreamProbe::feedsMade(*stream);

    // Only a's signature changes. Its new feed starts exactly at the render and media time where
    // its old queued sound ended, b's feed is left as it was, and just one feed is made.
    load({{a, laneOf(1, 2)}, {b, laneOf(2)}});
    const std::optional<AudioStreamProbe::Stamp> handedOver =
        AudioStreamProbe::feedStart(*stream, a);
    ASSERT_TRUE(handedOver);
    EXPECT_DOUBLE_EQ(handedOver->render, queued->render);
    EXPECT_DOUBLE_EQ(handedOver->media, queued->media);
    EXPECT_EQ(AudioStreamProbe::feedsMade(*stream), feeds + 1);
    EXPECT_DOUBLE_EQ(AudioStreamProbe::feedStart(*stream, b)->render, otherFeed->render);

    run(0.6);
    // Both lanes sound in every stretch of 10 ms across the hand-over.
    const double handOverHost = start + queued->render - 1.0;
    // Every 10 ms window from 0.1 s before to 0.2 s after the hand-over must hold both tones,
    // summing to 0.5.
    for (double host = handOverHost - 0.1; host < handOverHost + 0.2; host += 0.01)
        EXPECT_NEAR(peakHeard(host, host + 0.01), 2 * kTone, 2e-3) << host - handOverHost;
}

TEST_F(AudioStreamTest, NewLaneDuringPlaybackWithNothingToHandOverStartsJustAheadOfTheClock) {
    load({{a, laneOf(1)}});
    const double start = play(2.0);
    run(0.3);
    load({{a, laneOf(1)}, {b, laneOf(2)}});
    const std::optional<AudioStreamProbe::Stamp> fed = AudioStreamProbe::feedStart(*stream, b);
    ASSERT_TRUE(fed);
    // A new lane has no earlier sound to continue, so it starts at clock render + latency + 0.1 s.
    // Here that is 2.3 + 0.01 + 0.1 = 2.41, and media equals render with no loop.
    const double expected = clockRender(start, 2.0) + kLatency + 0.1;
    EXPECT_NEAR(fed->render, expected, 1e-6);
    EXPECT_NEAR(fed->media, expected, 1e-6);
}

TEST_F(AudioStreamTest, StopKeepsSixSparesAndRecyclesLanesKeptOnlyToPlayOut) {
    load({{a, laneOf(1)}, {b, laneOf(2)}, {c, laneOf(3)}});
    // Three lanes plus six spare renderers are attached after the load.
    EXPECT_EQ(AudioStreamProbe::attachedRenderers(*stream), 3 + 6);
    play(1.0);
    run(0.2);
    const std::optional<AudioStreamProbe::Stamp> retiring = AudioStreamProbe::queuedEnd(*stream, b);
    ASSERT_TRUE(retiring);

    // b and c go, d comes: d takes a spare and starts where the retiring sound ends.
    const QUuid d = QUuid::createUuid();
    load({{a, laneOf(1)}, {d, laneOf(2)}});
    // a and d, plus the retiring b and c, make 4 lanes. d took one spare, leaving 5, and the
    // attached count stays 9.
    EXPECT_EQ(AudioStreamProbe::lanes(*stream), 4);
    EXPECT_EQ(AudioStreamProbe::spareRenderers(*stream), 5);
    EXPECT_EQ(AudioStreamProbe::attachedRenderers(*stream), 3 + 6);
    const std::optional<AudioStreamProbe::Stamp> fed = AudioStreamProbe::feedStart(*stream, d);
    ASSERT_TRUE(fed);
    EXPECT_DOUBLE_EQ(fed->render, retiring->render);

    stream->stop();
    stream->waitForQueue();
    // After the stop the retiring lanes are gone. The spares are back to 6 and one renderer fewer
    // is attached, 2 + 6 = 8.
    EXPECT_EQ(AudioStreamProbe::lanes(*stream), 2);
    EXPECT_EQ(AudioStreamProbe::spareRenderers(*stream), 6);
    EXPECT_EQ(AudioStreamProbe::attachedRenderers(*stream), 2 + 6);
}

TEST_F(AudioStreamTest, LoadWithoutCompositionKeepsEveryKeyAsASilentLane) {
    load({{a, laneOf(1)}, {b, laneOf(2)}});
    // Without a composition the keys remain as lanes. Nothing is fed from them, and nothing is
    // heard.
    stream->load(nullptr, std::nullopt, {{a, laneOf(1)}, {b, laneOf(2)}}, 0);
    EXPECT_EQ(AudioStreamProbe::lanes(*stream), 2);
    const double start = play(0.0);
    run(0.3);
    EXPECT_FALSE(AudioStreamProbe::feedStart(*stream, a));
    EXPECT_EQ(peakHeard(start, start + 0.25), 0.0f);
}

TEST_F(AudioStreamTest, OutputLatencyFollowsTheDefaultDevice) {
    EXPECT_DOUBLE_EQ(stream->outputLatency(), kLatency);
    const struct {
        AudioDevice::Latency terms;
        double seconds;
    } cases[] = {{{48000, 0, 24, 512, 0}, 536.0 / 48000},
                 {{44100, 100, 7, 256, 33}, 396.0 / 44100},
                 {{48000, 96000, 0, 512, 0}, 1.0},
                 {{0, 0, 24, 512, 0}, 0.0}};
    for (const auto &row : cases) {
        device->switchDevice(row.terms);
        stream->waitForQueue();
        EXPECT_DOUBLE_EQ(stream->outputLatency(), row.seconds) << row.terms.nominalRate;
    }
}

TEST_F(AudioStreamTest, AutomaticFlushRefillsTheLaneJustAheadOfTheClockAtTheNewLatency) {
    load({{a, laneOf(1)}});
    const double start = play(1.5);
    run(0.3);
    // A new default device flushes every renderer by itself.
    device->switchDevice({48000, 0, 24, 512, 0});
    stream->waitForQueue();
    const double flushedAt = clock->hostTime();
    const std::optional<AudioStreamProbe::Stamp> fed = AudioStreamProbe::feedStart(*stream, a);
    ASSERT_TRUE(fed);
    // The refill starts 0.1 s past the clock at the new latency: 1.5 + 0.3 + 536/48000 + 0.1.
    EXPECT_NEAR(fed->render, clockRender(start, 1.5) + 536.0 / 48000 + 0.1, 1e-6);
    EXPECT_DOUBLE_EQ(stream->outputLatency(), 536.0 / 48000);
    run(0.5);
    // The window starts 0.15 s after the flush, past the 0.1 s refill lead, so it should hold the
    // tone again.
    EXPECT_NEAR(peakHeard(flushedAt + 0.15, flushedAt + 0.4), kTone, 1e-4);
}

TEST_F(AudioStreamTest, PrimeThatGivesUpAfterResettingLanesLeavesNoPrimedState) {
    load({{a, laneOf(1)}});
    stream->prime(0.9);
    stream->waitForQueue();
    ASSERT_TRUE(stream->isPrimed(0.9));

    // A newer prime (past the end, so it does nothing itself) overtakes the prime at 2 s
    // after that one has refilled the lanes.
    AudioStreamProbe::setAfterPrimeFill(*stream, [this] { stream->prime(7.0); });
    stream->prime(2.0);
    stream->waitForQueue();
    AudioStreamProbe::setAfterPrimeFill(*stream, {});
    EXPECT_FALSE(stream->isPrimed(0.9));
    EXPECT_FALSE(stream->isPrimed(2.0));

    // The play at the old primed time reads afresh: the tone starts 0.1 s in, not at once.
    const double start = play(0.9);
    run(0.3);
    ASSERT_TRUE(firstLoud());
    // Media 0.9 to 1.0 is still silence, so freshly read sound turns loud 0.1 s after the start.
    EXPECT_NEAR(*firstLoud(), start + 0.1, 1.5 * kSampleSeconds);
}

TEST_F(AudioStreamTest, LoopSetAfterAPrimeIsObeyedByThePlay) {
    load({{a, laneOf(1)}});
    stream->prime(1.0);
    stream->waitForQueue();
    stream->setLoop(std::pair{0.5, 2.0});
    stream->waitForQueue();
    // Setting a loop discards the primed state.
    EXPECT_FALSE(stream->isPrimed(1.0));
    play(1.0);
    run(1.2);
    // Looping from 0.5 to 2.0 and playing from 1, render 2 maps to media 2 − 1.5 = 0.5, the loop
    // start.
    const QList<std::pair<double, double>> expected{{1.0, 0.0}, {2.0, 1.5}};
    EXPECT_EQ(AudioStreamProbe::stretches(*stream), expected);
}

TEST_F(AudioStreamTest, NonFiniteTimesAreIgnored) {
    load({{a, laneOf(1)}});
    stream->setLoop(std::pair{1.0, 3.0});
    stream->prime(2.0);
    stream->waitForQueue();
    for (const double bad : {kNaN, kInf, -kInf}) {
        stream->prime(bad);
        stream->setDuration(bad);
        stream->setLoop(std::pair{bad, 3.0});
        stream->setLoop(std::pair{1.0, bad});
        // A load with a non-finite duration is dropped whole, so its empty lane map does not
        // remove the loaded lane.
        stream->load(composition, std::nullopt, {}, bad);
        bool started = false;
        stream->play(bad, clock->hostTime(), [&](double) { started = true; });
        stream->waitForQueue();
        EXPECT_FALSE(started);
        EXPECT_TRUE(stream->isPrimed(2.0));
        // The last prime stays at 2.0, the duration at 6, the loop at 1..3 and one lane. No play
        // starts.
        EXPECT_FALSE(stream->isPrimed(0.0));
        EXPECT_EQ(AudioStreamProbe::duration(*stream), 6.0);
        EXPECT_EQ(AudioStreamProbe::loop(*stream), (std::pair{1.0, 3.0}));
        EXPECT_EQ(AudioStreamProbe::lanes(*stream), 1);
        EXPECT_FALSE(stream->mediaTime(clock->hostTime()));
    }
}

TEST(AudioStreamRealTime, RefillTimerKeepsTheLaneSoundingOnARealTimeClock) {
    const std::shared_ptr<const Composition> composition = toneComposition(1);
    ASSERT_TRUE(composition);
    // This uses the real steady clock, so the stream's own refill timer must keep the lane fed
    // with no waitForQueue calls.
    auto device = std::make_shared<NullAudioDevice>(PlayerClock::steady());
    std::atomic<bool> heardTone{false};
    device->setTap([&](const float *frames, qsizetype count, double) {
        // Both channels of every frame are checked against 0.2, just under the tone's 0.25.
        for (qsizetype i = 0; i < 2 * count; ++i)
            if (std::abs(frames[i]) > 0.2f)
                heardTone = true;
    });
    {
        AudioStream stream(device);
        const QUuid lane = QUuid::createUuid();
        stream.load(composition, std::nullopt, {{lane, laneOf(1)}}, 6.0);
        // The tone begins half a second in, beyond what the start queues: only the timer's
        // refills bring it.
        stream.play(0.5, stream.sourceClock()->hostTime());
        QElapsedTimer waited;
        waited.start();
        // Polling every 10 ms for up to 20 s bounds the wait if the tone never comes.
        while (!heardTone && waited.elapsed() < 20000)
            QThread::msleep(10);
        EXPECT_TRUE(heardTone);
        stream.stop();
    }
    // The tap captures heardTone by reference, so it is cleared once the stream is gone and
    // nothing more renders into it.
    device->setTap({});
}

} // namespace
