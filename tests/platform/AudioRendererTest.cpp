/*
 * Tests AudioRenderer and RenderSynchronizer on a NullAudioDevice whose ManualClock is moved by
 * hand. The Rig taps every device frame and stores its left and right samples together with each
 * frame's own host time. Tests can then compare what was heard against the timebase that setRate
 * sets on the synchronizer. "Marked" buffers carry, in every sample, the media time they were
 * queued for. expectHeardOnTime decodes those values and checks that each non-silent frame played
 * at anchorTime + (host - anchorHost). The tests cover when a start is heard, pause, resume and
 * jumps, mixing and volume, flush, gaps and overlaps, resampling, how much a renderer holds,
 * device changes and failures, refused buffers, and when the device runs.
 */
#include "platform/audio/AudioRenderer.h"

#include "Eventually.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// Both the 480-frame device period and its 480-frame latency come to 10 ms at this rate.
constexpr double kRate = 48000;
constexpr double kPeriod = 480 / kRate;
constexpr double kLatency = 480 / kRate;

// A device on a clock moved by hand, its output tapped frame by frame.
struct Rig {
    // Members are initialised in declaration order, so clock exists before device, and device
    // exists before sync takes it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<NullAudioDevice> device =
        std::make_shared<NullAudioDevice>(clock, 480, AudioDevice::Latency{kRate, 0, 0, 480, 0});
    RenderSynchronizer sync{device};
    std::vector<float> left, right;
    std::vector<double> hosts;

    Rig() {
        // Each period's host time is spread over its frames at 1 / kRate apiece, so hosts holds
        // one entry per interleaved stereo frame.
        device->setTap([this](const float *frames, qsizetype count, double hostTime) {
            for (qsizetype i = 0; i < count; ++i) {
                left.push_back(frames[2 * i]);
                right.push_back(frames[2 * i + 1]);
                hosts.push_back(hostTime + double(i) / kRate);
            }
        });
    }
    // The tap captures this, so it is cleared in the body, before the vectors it appends to are
    // destroyed.
    ~Rig() { device->setTap(nullptr); }

    std::shared_ptr<AudioRenderer> renderer() {
        auto r = std::make_shared<AudioRenderer>();
        sync.addRenderer(r);
        return r;
    }
    // Moves the clock period by period, calling `feed` before each.
    void run(double seconds, const std::function<void()> &feed = {}) {
        // llround instead of truncation: 0.3 / kPeriod can come out as 29.999…, which int() would
        // cut to 29 periods instead of 30.
        const int periods = int(std::llround(seconds / kPeriod));
        for (int i = 0; i < periods; ++i) {
            // The feed runs before each advance, so buffers are queued before the period that
            // pulls them is rendered.
            if (feed)
                feed();
            clock->advance(kPeriod);
        }
    }
    double now() const { return clock->hostTime(); }
};

// A sample value that tells the render time it was queued for.
float mark(double renderTime) { return float(0.1 + renderTime / 20); }
// Near 0.6 a float step is about 6e-8, which becomes about 1.2e-6 s after the * 20, well inside
// the one-frame tolerance used below.
double unmark(float value) { return (double(value) - 0.1) * 20; }

// On a timescale of the rate when it is whole.
MediaTime at(double seconds, double rate) {
    // A whole rate gives a frame count on that timescale, so at(0.2, 48000) is 9600 / 48000. Any
    // other rate falls back to a nanosecond timescale.
    if (rate != std::floor(rate))
        return *MediaTime::fromSeconds(seconds, 1000000000);
    return MediaTime(std::llround(seconds * rate), qint32(rate));
}

AudioBuffer makeBuffer(double time, double rate, qsizetype frames,
                       const std::function<float(double)> &value, int channels = 2) {
    AudioBuffer buffer;
    buffer.presentationTime = at(time, rate);
    buffer.sampleRate = rate;
    buffer.channels = channels;
    buffer.frames = frames;
    buffer.samples.resize(frames * channels);
    // Sample values are computed from the stored, rounded presentation time rather than from time,
    // so the marks match where the buffer really sits.
    const double start = buffer.presentationTime.seconds();
    for (qsizetype i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.samples[i * channels + c] = value(start + double(i) / rate);
    return buffer;
}

AudioBuffer marked(double time, double duration) {
    // The frame count is duration * kRate rounded, so 0.1 s is 4800 frames.
    return makeBuffer(time, kRate, std::llround(duration * kRate), mark);
}

AudioBuffer constant(double time, double duration, float value, int channels = 2) {
    return makeBuffer(
        time, kRate, std::llround(duration * kRate), [value](double) { return value; }, channels);
}

// Every frame heard in [from, end) carries the render time that the timebase (anchor time,
// anchor host, rate 1) gives its host time.
void expectHeardOnTime(const Rig &rig, size_t from, double anchorTime, double anchorHost,
                       size_t *heard = nullptr) {
    size_t count = 0;
    for (size_t i = from; i < rig.left.size(); ++i) {
        if (rig.left[i] == 0)
            continue;
        ++count;
        // The timebase here runs at rate 1, so media time advances one second per host second from
        // the anchor. The tolerance is one device frame.
        const double expected = anchorTime + (rig.hosts[i] - anchorHost);
        ASSERT_NEAR(unmark(rig.left[i]), expected, 1.0 / kRate)
            << "frame " << i << " at host " << rig.hosts[i];
    }
    if (heard)
        *heard = count;
}

} // namespace

TEST(AudioRenderer, BufferIsHeardExactlyWhenTheTimebaseReachesItsTime) {
    struct Case {
        double anchorTime;
        double hostDelay; // of the start after now; 0 starts at once
        double bufferTime;
    };
    const Case cases[] = {
        {0.0, 0.05, 0.2},      {5.0, 0.0123, 5.1}, // a start between two frames of a period
        {0.9, 0.0, 1.0},                           // at once
        {2.0, 0.031, 2.0},                         // the buffer starts with the timebase
        {10.0, 0.0, 10.04321},                     // between two device frames
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "anchor " << c.anchorTime << " buffer " << c.bufferTime);
        Rig rig;
        auto renderer = rig.renderer();
        ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(c.bufferTime, 0.1)));
        // With a delay of 0 the start is immediate, and its anchor host is taken as the current
        // clock reading.
        const double startHost = rig.now() + c.hostDelay;
        if (c.hostDelay > 0) {
            rig.sync.setRate(1, at(c.anchorTime, 48000), startHost);
            EXPECT_EQ(rig.sync.time(startHost - 0.01), at(c.anchorTime, 48000))
                << "before a pending start the time stands at the start";
        } else {
            rig.sync.setRate(1, at(c.anchorTime, 48000));
        }
        EXPECT_EQ(rig.sync.rate(), 1);
        rig.run(0.4);
        size_t heard = 0;
        expectHeardOnTime(rig, 0, c.anchorTime, startHost, &heard);
        // The margin of 1 allows a start that falls between two frames to split one frame.
        EXPECT_NEAR(double(heard), 4800, 1) << "the whole buffer, once";
        // The first frame heard is the one whose host time the timebase maps onto the
        // buffer's time.
        for (size_t i = 0; i < rig.left.size(); ++i) {
            if (rig.left[i] != 0) {
                // The first non-silent frame must map back onto the buffer's own time to within
                // half a frame.
                EXPECT_NEAR(rig.sync.time(rig.hosts[i]).seconds(), c.bufferTime, 0.5 / kRate);
                break;
            }
        }
    }
}

TEST(AudioRenderer, RateZeroIsSilenceAndTimeStandsUntilPlayResumes) {
    Rig rig;
    auto renderer = rig.renderer();
    double queued = 0;
    auto feed = [&] {
        // Refills in 0.1 s chunks while the renderer takes more, up to 3 s of media in all.
        while (renderer->isReadyForMoreMediaData() && queued < 3.0) {
            ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(queued, 0.1)));
            queued += 0.1;
        }
    };
    const double startHost = rig.now() + 0.02;
    rig.sync.setRate(1, MediaTime(0, 1), startHost);
    rig.run(0.3, feed);
    expectHeardOnTime(rig, 0, 0, startHost);

    // A rate with no time keeps the current time, so here it stands at about 0.28 s: 0.3 s run
    // minus the 20 ms start delay.
    rig.sync.setRate(0);
    const MediaTime stood = rig.sync.currentTime();
    EXPECT_NEAR(stood.seconds(), rig.now() - startHost, 1e-6);
    const size_t paused = rig.left.size();
    rig.run(0.5, feed);
    for (size_t i = paused; i < rig.left.size(); ++i)
        ASSERT_EQ(rig.left[i], 0.0f) << "sound at rate 0, frame " << i;
    EXPECT_EQ(rig.sync.currentTime(), stood);

    rig.sync.setRate(1);
    const double resumeHost = rig.now();
    const size_t resumed = rig.left.size();
    rig.run(0.3, feed);
    size_t heard = 0;
    expectHeardOnTime(rig, resumed, stood.seconds(), resumeHost, &heard);
    // Every frame after the resume must carry sound, so the count of heard frames equals the count
    // of tapped frames.
    EXPECT_EQ(heard, rig.left.size() - resumed) << "the resumed sound has holes";

    // A jump of the timeline re-aligns the queued sound at once.
    renderer->flush();
    // queued moves to the jump target so the refill starts at 2 s. It is queued before setRate, so
    // sound is ready the moment the timeline moves.
    queued = 2.0;
    feed();
    rig.sync.setRate(1, MediaTime(2, 1));
    const double jumpHost = rig.now();
    const size_t jumped = rig.left.size();
    rig.run(0.2, feed);
    expectHeardOnTime(rig, jumped, 2.0, jumpHost, &heard);
    EXPECT_EQ(heard, rig.left.size() - jumped);
}

TEST(AudioRenderer, RenderersMixAtTheirVolumesAndVolumeChangesAreHeardAtOnce) {
    Rig rig;
    auto a = rig.renderer();
    auto b = rig.renderer();
    EXPECT_EQ(rig.sync.renderers().size(), 2);
    // Mixed levels: a gives 0.25 on both channels, and b gives 0.5 * 0.5 = 0.25, so the sum is
    // 0.5. With b at volume 1 the sum becomes 0.25 + 0.5 = 0.75.
    ASSERT_TRUE(a->enqueueSampleBuffer(constant(0, 0.5, 0.25f, 1))); // mono: both channels
    ASSERT_TRUE(b->enqueueSampleBuffer(constant(0, 0.5, 0.5f)));
    b->setVolume(0.5f);
    EXPECT_EQ(b->volume(), 0.5f);
    rig.sync.setRate(1, MediaTime(0, 1));
    rig.run(0.1);
    const size_t before = rig.left.size();
    b->setVolume(1.0f);
    rig.run(0.1);
    for (size_t i = 0; i < rig.left.size(); ++i) {
        // The level steps at the first frame tapped after setVolume, with no ramp between the two
        // levels.
        const float expected = i < before ? 0.5f : 0.75f;
        ASSERT_FLOAT_EQ(rig.left[i], expected) << "frame " << i;
        ASSERT_FLOAT_EQ(rig.right[i], expected) << "frame " << i;
    }
    a->setVolume(7.0f);
    EXPECT_EQ(a->volume(), 1.0f) << "volume is limited to 0...1";
    rig.sync.removeRenderer(a);
    const size_t removed = rig.left.size();
    // Only b remains, so every frame is 0.5.
    rig.run(0.05);
    for (size_t i = removed; i < rig.left.size(); ++i)
        ASSERT_FLOAT_EQ(rig.left[i], 0.5f) << "a removed renderer was heard";
    EXPECT_EQ(rig.sync.renderers().size(), 1);
}

TEST(AudioRenderer, FlushSilencesAtOnceAndTheRendererRefills) {
    Rig rig;
    auto renderer = rig.renderer();
    // A 0.9 s buffer is long enough that any sound after the flush could only come from the
    // flushed data.
    ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(0, 0.9)));
    EXPECT_EQ(renderer->status(), AudioRenderer::Status::rendering);
    rig.sync.setRate(1, MediaTime(0, 1));
    const double startHost = rig.now();
    rig.run(0.1);
    renderer->flush();
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
    const size_t flushed = rig.left.size();
    rig.run(0.1);
    for (size_t i = flushed; i < rig.left.size(); ++i)
        ASSERT_EQ(rig.left[i], 0.0f) << "flushed sound was heard, frame " << i;
    // Refilled from a little ahead of the clock, as the lanes do.
    const double refill = rig.sync.currentTime().seconds() + kLatency + 0.05;
    ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(refill, 0.2)));
    const size_t refilled = rig.left.size();
    rig.run(0.2);
    size_t heard = 0;
    expectHeardOnTime(rig, refilled, 0, startHost, &heard);
    // The last period rendered is heard from one latency after the clock's reading.
    const double heardUntil = rig.sync.currentTime().seconds() + kLatency + kPeriod;
    EXPECT_NEAR(double(heard), (heardUntil - refill) * kRate, 2);
}

TEST(AudioRenderer, GapsAreSilenceAndAnOverlappingBufferIsCut) {
    Rig rig;
    auto renderer = rig.renderer();
    ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(0.0, 0.1)));
    ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(0.15, 0.1)));
    ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(0.22, 0.1)));  // 30 ms over the last end
    ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(0.22, 0.05))); // wholly covered
    const double startHost = rig.now() + 0.03;
    rig.sync.setRate(1, MediaTime(0, 1), startHost);
    // The run ends at 0.47 s on the media timeline, past the last queued end at 0.32 s.
    rig.run(0.5);
    size_t heard = 0;
    expectHeardOnTime(rig, 0, 0, startHost, &heard);
    // The third buffer is cut to [0.25, 0.32) and the fourth is dropped whole. Their frames keep
    // their own marks, so the cut removes the overlapping start rather than shifting the buffer
    // later.
    EXPECT_NEAR(double(heard), (0.1 + 0.1 + 0.07) * kRate, 2);
    for (size_t i = 0; i < rig.left.size(); ++i) {
        const double t = rig.sync.time(rig.hosts[i]).seconds();
        // One frame is left off each edge of the gap from 0.1 to 0.15, so rounding at the
        // boundaries does not count as sound.
        if (t > 0.1 + 1.0 / kRate && t < 0.15 - 1.0 / kRate) {
            ASSERT_EQ(rig.left[i], 0.0f) << "the gap sounded at " << t;
        }
    }
}

TEST(AudioRenderer, ResamplingKeepsFrequencyLevelAndTiming) {
    // 44100.5 stands for any rate without a small ratio to the device's.
    const double rates[] = {44100, 22050, 96000, 32000, 11025, 44100.5, 48000};
    constexpr double kFrequency = 1000;
    constexpr double kAmplitude = 0.5;
    for (const double rate : rates) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        Rig rig;
        auto renderer = rig.renderer();
        auto sine = [](double t) {
            return float(kAmplitude * std::sin(2 * M_PI * kFrequency * t));
        };
        qint64 next = 0; // input frames queued
        // Chunks are truncated to whole frames, so 44100.5 Hz gives 4410. Each chunk's time is
        // still next / rate, so the chunks stay contiguous.
        const qint64 chunk = qint64(rate / 10);
        auto feed = [&] {
            while (renderer->isReadyForMoreMediaData() && next < qint64(rate)) {
                const AudioBuffer buffer = makeBuffer(double(next) / rate, rate, chunk, sine);
                ASSERT_TRUE(renderer->enqueueSampleBuffer(buffer));
                next += chunk;
            }
        };
        const double startHost = rig.now() + 0.02;
        rig.sync.setRate(1, MediaTime(0, 1), startHost);
        rig.run(1.0, feed);
        double maxError = 0, power = 0;
        int counted = 0;
        for (size_t i = 0; i < rig.left.size(); ++i) {
            // The timebase starts at 0 at startHost with rate 1, so the host offset is the media
            // time of the sine.
            const double t = rig.hosts[i] - startHost;
            if (t < 0.02 || t > 0.9)
                continue; // the run's edges see silence around it
            maxError = std::max(maxError, std::abs(rig.left[i] - double(sine(t))));
            power += double(rig.left[i]) * rig.left[i];
            ++counted;
        }
        // The window from 0.02 to 0.9 s holds about 0.88 * 48000 = 42240 frames.
        ASSERT_GT(counted, 40000);
        EXPECT_LT(maxError, 2e-4) << "output differs from the ideal sine";
        // The RMS of a sine of amplitude 0.5 is 0.5 / √2, about 0.354.
        EXPECT_NEAR(std::sqrt(power / counted), kAmplitude / std::sqrt(2.0), 1e-3);
    }
}

TEST(AudioRenderer, HoldsAboutOneSecondAndTakesMoreAsItPlays) {
    Rig rig;
    auto renderer = rig.renderer();
    double queued = 0;
    // The renderer is filled in 0.1 s buffers until it reports itself full; the limit of 5 guards
    // against a fill that never ends.
    while (renderer->isReadyForMoreMediaData()) {
        ASSERT_TRUE(renderer->enqueueSampleBuffer(marked(queued, 0.1)));
        queued += 0.1;
        ASSERT_LT(queued, 5) << "the renderer never filled";
    }
    EXPECT_GE(queued, 0.95);
    EXPECT_LE(queued, 1.15);
    // A full renderer refuses a buffer rather than taking more.
    EXPECT_FALSE(renderer->enqueueSampleBuffer(marked(queued, 0.1)));
    rig.sync.setRate(1, MediaTime(0, 1));
    rig.run(0.3);
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
    EXPECT_TRUE(renderer->enqueueSampleBuffer(marked(queued, 0.1)));
}

TEST(AudioRenderer, DeviceChangeFlushesEveryRendererAutomatically) {
    Rig rig;
    auto a = rig.renderer();
    auto b = rig.renderer();
    std::atomic<int> flushedA{0}, flushedB{0};
    // Both callbacks are set before the switch, so each count shows exactly one automatic flush
    // per renderer.
    a->setOnFlushedAutomatically([&] { ++flushedA; });
    b->setOnFlushedAutomatically([&] { ++flushedB; });
    ASSERT_TRUE(a->enqueueSampleBuffer(constant(0, 0.5, 0.25f)));
    ASSERT_TRUE(b->enqueueSampleBuffer(constant(0, 0.5, 0.25f)));
    rig.sync.setRate(1, MediaTime(0, 1));
    rig.run(0.05);
    rig.device->switchDevice({44100, 0, 24, 512, 0});
    EXPECT_EQ(flushedA, 1);
    EXPECT_EQ(flushedB, 1);
    EXPECT_NE(a->status(), AudioRenderer::Status::failed);
    const size_t switched = rig.left.size();
    rig.run(0.1);
    for (size_t i = switched; i < rig.left.size(); ++i)
        ASSERT_EQ(rig.left[i], 0.0f) << "sound queued before the change was heard";
    // The renderer is not failed and takes new buffers after the device change.
    EXPECT_TRUE(a->enqueueSampleBuffer(constant(rig.sync.currentTime().seconds(), 0.1, 0.1f)));
}

namespace {

// The start call fails every time and no latency is reported.
class FailingDevice final : public AudioDevice {
  public:
    bool start(const Format &, Render) override { return false; }
    void stop() override {}
    bool isRunning() const override { return false; }
    Format format() const override { return {}; }
    std::optional<Latency> latency() const override { return std::nullopt; }
    std::shared_ptr<PlayerClock> clock() const override { return PlayerClock::steady(); }
};

} // namespace

TEST(AudioRenderer, FailedDeviceFailsItsRenderers) {
    RenderSynchronizer sync(std::make_shared<FailingDevice>());
    auto renderer = std::make_shared<AudioRenderer>();
    int flushed = 0;
    // The callback is set before addRenderer, since the failure and its flush happen while the
    // renderer is being added.
    renderer->setOnFlushedAutomatically([&] { ++flushed; });
    sync.addRenderer(renderer);
    EXPECT_EQ(renderer->status(), AudioRenderer::Status::failed);
    EXPECT_EQ(flushed, 1);
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    EXPECT_FALSE(renderer->enqueueSampleBuffer(constant(0, 0.1, 0.1f)));
}

TEST(AudioRenderer, BadBuffersAreRefused) {
    Rig rig;
    auto renderer = rig.renderer();
    AudioBuffer empty = constant(0, 0.1, 0.1f);
    empty.frames = 0;
    AudioBuffer short_ = constant(0, 0.1, 0.1f);
    // The sample count stays 2 * 4800 while the frame count claims twice that many frames.
    short_.frames *= 2; // more frames than samples
    AudioBuffer noRate = constant(0, 0.1, 0.1f);
    noRate.sampleRate = 0;
    for (const AudioBuffer *buffer : {&empty, &short_, &noRate})
        EXPECT_FALSE(renderer->enqueueSampleBuffer(*buffer));
    // Three seconds is beyond the roughly one second that HoldsAboutOneSecond measures.
    AudioBuffer huge = constant(0, 3.0, 0.1f);
    EXPECT_FALSE(renderer->enqueueSampleBuffer(huge)) << "more than the renderer holds";
    // Refused buffers leave the renderer empty and still ready.
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
}

TEST(RenderSynchronizer, DeviceRunsWithRenderersOrRateAndStopsAfterAnIdleSecond) {
    Rig rig;
    EXPECT_FALSE(rig.device->isRunning());
    auto renderer = rig.renderer();
    EXPECT_TRUE(rig.device->isRunning()) << "the first renderer starts the device";
    rig.sync.setRate(1, MediaTime(0, 1));
    rig.run(1.5);
    EXPECT_TRUE(rig.device->isRunning()) << "the device stopped while playing";
    rig.sync.setRate(0);
    rig.run(1.2);
    // The stop may come from elsewhere than the test's thread, so the test polls for it rather
    // than expecting it at once.
    EXPECT_TRUE(eventually([&] { return !rig.device->isRunning(); }))
        << "the device kept running a second after the rate fell to 0";
    rig.sync.setRate(1);
    EXPECT_TRUE(rig.device->isRunning());
}

TEST(RenderSynchronizer, TimebaseMapsHostTimeThroughAnchorAndRate) {
    Rig rig;
    const double now = rig.now();
    rig.sync.setRate(2, MediaTime(10, 1), now);
    // 10 + 2 * 1.5 = 13 s.
    EXPECT_NEAR(rig.sync.time(now + 1.5).seconds(), 13, 1e-9);
    // Before the anchor host, time stands at the anchor time.
    EXPECT_EQ(rig.sync.time(now - 1.0), MediaTime(10, 1));
    rig.sync.setRate(0.5, MediaTime(4, 1), now + 1.0);
    EXPECT_EQ(rig.sync.currentTime(), MediaTime(4, 1)) << "a pending start holds its time";
    // The start is pending until now + 1, so at now + 3 the time is 4 + 0.5 * 2 = 5 s.
    EXPECT_NEAR(rig.sync.time(now + 3.0).seconds(), 5, 1e-9);
    rig.clock->advance(2.0);
    rig.sync.setRate(1);
    // At now + 2 the time is 4 + 0.5 * 1 = 4.5 s, and setRate(1) keeps it there.
    EXPECT_NEAR(rig.sync.currentTime().seconds(), 4.5, 1e-9) << "setRate(r) keeps the time";
    EXPECT_EQ(rig.sync.sourceClock(), rig.clock);
    EXPECT_EQ(rig.sync.device(), rig.device);
}
