/*
 * Tests AudioKeepAlive, which keeps an output running with a faint tone between uses, against
 * NullAudioDevice outputs driven by a shared ManualClock. The fixture's open() is the factory the
 * keep-alive calls for each output: it records every device and taps what the device renders into
 * heard. play() advances the clock while recording, and advance() and armAndWait() follow each
 * action with waitForQueue, so work the keep-alive queued has finished before anything is checked.
 * The tests cover tone continuity, zeros during playback, the 180 s idle stop, warmth, and the
 * triggers that stop or restart the output.
 */
#include "playback/AudioKeepAlive.h"

#include "../platform/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Because the period is exact, play(3) yields exactly 3 * 375 frames and the clock never drifts
// off a period boundary.
constexpr qsizetype periodFrames = 375; // 1/128 s at 48 kHz, exact in binary
constexpr double period = 1.0 / 128;

struct AudioKeepAliveTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Guards devices and noOutput, which both open() and the test touch.
    std::mutex lock;
    std::vector<std::shared_ptr<NullAudioDevice>> devices; // every output opened, in order
    std::vector<float> heard; // interleaved frames played while recording
    bool recording = false;
    bool noOutput = false;
    // Declared after clock and the fields open() uses, so they exist when the keep-alive is built.
    // It is also destroyed before any of them.
    AudioKeepAlive keepAlive{[this] { return open(); }, clock};

    std::shared_ptr<AudioDevice> open() {
        std::lock_guard guard(lock);
        if (noOutput)
            return nullptr;
        auto device = std::make_shared<NullAudioDevice>(
            clock, periodFrames, AudioDevice::Latency{48000, 0, 0, quint32(periodFrames), 0});
        // count is in stereo frames, so count * 2 floats are copied. Nothing is kept outside
        // play().
        device->setTap([this](const float *frames, qsizetype count, double) {
            if (recording)
                heard.insert(heard.end(), frames, frames + count * 2);
        });
        devices.push_back(device);
        return device;
    }

    std::size_t deviceCount() {
        std::lock_guard guard(lock);
        return devices.size();
    }

    // Renders `periods` periods and returns what they played.
    std::vector<float> play(int periods) {
        // Cleared first so the result holds only this render.
        heard.clear();
        recording = true;
        clock->advance(periods * period);
        recording = false;
        return heard;
    }

    void advance(double seconds) {
        clock->advance(seconds);
        keepAlive.waitForQueue();
    }

    void armAndWait() {
        keepAlive.arm();
        keepAlive.waitForQueue();
    }
};

// The tone as a continuous recurrence from phase 0, in the output's own float arithmetic.
struct Tone {
    // ASSERT_EQ compares floats exactly, so this must repeat the keep-alive's own steps: sinf of
    // the phase, add phaseStep, and subtract phaseWrap once the phase reaches it.
    float phase = 0;
    float next() {
        const float v = sinf(phase) * AudioKeepAlive::amplitude;
        phase += AudioKeepAlive::phaseStep;
        if (phase >= AudioKeepAlive::phaseWrap)
            phase -= AudioKeepAlive::phaseWrap;
        return v;
    }
};

TEST_F(AudioKeepAliveTest, PlaysOneContinuousInaudibleToneAcrossCallbacks) {
    // The largest sample must come within 0.9999 of amplitude and never exceed it.
    armAndWait();
    ASSERT_TRUE(keepAlive.isRunning());
    Tone tone;
    float largest = 0;
    // Three separate renders of several callbacks each: more than one full cycle of 18 Hz.
    for (int render = 0; render < 3; ++render) {
        const std::vector<float> out = play(3);
        // 3 periods * 375 frames * 2 channels = 2250 floats; both channels carry the same value.
        ASSERT_EQ(out.size(), std::size_t(3 * periodFrames * 2));
        for (std::size_t i = 0; i < out.size(); i += 2) {
            const float expected = tone.next();
            ASSERT_EQ(out[i], expected) << "left, render " << render << " frame " << i / 2;
            ASSERT_EQ(out[i + 1], expected) << "right, render " << render << " frame " << i / 2;
            largest = std::max(largest, std::abs(out[i]));
        }
    }
    EXPECT_GT(largest, 0.9999f * AudioKeepAlive::amplitude);
    EXPECT_LE(largest, AudioKeepAlive::amplitude);
}

TEST_F(AudioKeepAliveTest, WritesExactZerosWhilePlayingAndResumesTheToneWhereItStopped) {
    armAndWait();
    Tone tone;
    play(2);
    // Steps the reference tone past the 750 frames already played, so it lines up with the output.
    for (int i = 0; i < 2 * periodFrames; ++i)
        tone.next();

    keepAlive.setPlaying(true);
    // While playing the tone is replaced by exact 0.0f, and its phase does not move: the next
    // render continues from the frame where it stopped.
    for (float v : play(4))
        ASSERT_EQ(v, 0.0f);

    keepAlive.setPlaying(false);
    const std::vector<float> out = play(2);
    for (std::size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i], tone.next()) << "frame " << i / 2 << " after playback";
}

TEST_F(AudioKeepAliveTest, StopsIdle180SecondsAfterTheLastStartTrigger) {
    armAndWait();
    // At 179 s the output still runs; at 180 s it stops.
    advance(179);
    EXPECT_TRUE(keepAlive.isRunning());
    advance(1);
    EXPECT_FALSE(keepAlive.isRunning());
    // The device is released, not just silenced.
    ASSERT_EQ(deviceCount(), 1u);
    EXPECT_FALSE(devices[0]->isRunning());
}

TEST_F(AudioKeepAliveTest, PlayingCancelsTheIdleStopAndStoppingPlaybackSchedulesANewOne) {
    armAndWait();
    // Playing cancels the countdown, so 300 s in total pass without a stop. setPlaying(false)
    // starts a fresh 180 s from that moment.
    advance(100);
    keepAlive.setPlaying(true);
    keepAlive.waitForQueue();
    advance(200);
    EXPECT_TRUE(keepAlive.isRunning()) << "no idle stop while playing";

    keepAlive.setPlaying(false);
    keepAlive.waitForQueue();
    advance(179);
    EXPECT_TRUE(keepAlive.isRunning());
    advance(1);
    EXPECT_FALSE(keepAlive.isRunning());
    // The same output serves the whole test; no second open happens.
    EXPECT_EQ(deviceCount(), 1u) << "one output all along";
}

TEST_F(AudioKeepAliveTest, IsWarmOnlyAfterRunningForAWhile) {
    EXPECT_FALSE(keepAlive.isWarm());
    armAndWait();
    EXPECT_FALSE(keepAlive.isWarm());
    // Warmth appears somewhere between 0.25 s and 0.375 s after a start, and a stop or a new start
    // resets it.
    advance(0.25);
    EXPECT_FALSE(keepAlive.isWarm()) << "0.25 s after the start";
    advance(0.125);
    EXPECT_TRUE(keepAlive.isWarm()) << "0.375 s after the start";

    keepAlive.disarm();
    keepAlive.waitForQueue();
    EXPECT_FALSE(keepAlive.isWarm()) << "after a stop";
    armAndWait();
    EXPECT_FALSE(keepAlive.isWarm()) << "right after a new start";
}

TEST_F(AudioKeepAliveTest, ArmWhileInactiveStartsNothingUntilTheApplicationBecomesActive) {
    // Arming while the application is inactive opens no output. Becoming active later starts the
    // output that arm asked for.
    keepAlive.applicationActiveChanged(false);
    armAndWait();
    EXPECT_FALSE(keepAlive.isRunning());
    EXPECT_EQ(deviceCount(), 0u);

    keepAlive.applicationActiveChanged(true);
    keepAlive.waitForQueue();
    EXPECT_TRUE(keepAlive.isRunning());
    // Becoming active schedules an idle stop too.
    advance(180);
    EXPECT_FALSE(keepAlive.isRunning());
}

struct StopCase {
    const char *name;
    void (*stop)(AudioKeepAlive &);
};

const StopCase stopCases[] = {
    {"disarm", [](AudioKeepAlive &k) { k.disarm(); }},
    {"resign active", [](AudioKeepAlive &k) { k.applicationActiveChanged(false); }},
    {"sleep", [](AudioKeepAlive &k) { k.systemWillSleep(); }},
};

// Each round undoes its stop with applicationActiveChanged(true), so the next round's arm is not
// held back the way it is while inactive.
TEST_F(AudioKeepAliveTest, StopsOnDisarmResignAndSleepWithoutRestartingByItself) {
    for (const StopCase &c : stopCases) {
        armAndWait();
        ASSERT_TRUE(keepAlive.isRunning()) << c.name;
        c.stop(keepAlive);
        keepAlive.waitForQueue();
        EXPECT_FALSE(keepAlive.isRunning()) << c.name;
        // Nothing starts it again until the next start trigger; the idle stop is cancelled.
        const std::size_t opened = deviceCount();
        advance(200);
        EXPECT_FALSE(keepAlive.isRunning()) << c.name;
        EXPECT_EQ(deviceCount(), opened) << c.name;
        keepAlive.applicationActiveChanged(true);
    }
}

TEST_F(AudioKeepAliveTest, RestartsOnTheNewDefaultDeviceOnlyWhileRunning) {
    armAndWait();
    ASSERT_EQ(deviceCount(), 1u);
    // A device switch on the running output opens a new one and stops the old one. After disarm, a
    // switch opens nothing.
    devices[0]->switchDevice({48000, 0, 0, quint32(periodFrames), 0});
    keepAlive.waitForQueue();
    ASSERT_EQ(deviceCount(), 2u);
    EXPECT_FALSE(devices[0]->isRunning());
    EXPECT_TRUE(devices[1]->isRunning());
    EXPECT_TRUE(keepAlive.isRunning());

    keepAlive.disarm();
    keepAlive.waitForQueue();
    devices[1]->switchDevice({48000, 0, 0, quint32(periodFrames), 0});
    keepAlive.waitForQueue();
    EXPECT_EQ(deviceCount(), 2u) << "a stopped keep-alive opens nothing";
}

// open() returns null here, so arming starts nothing and warmth never comes.
TEST_F(AudioKeepAliveTest, StaysOffWithoutAnOutput) {
    {
        std::lock_guard guard(lock);
        noOutput = true;
    }
    armAndWait();
    EXPECT_FALSE(keepAlive.isRunning());
    advance(1);
    EXPECT_FALSE(keepAlive.isWarm());
}

} // namespace
