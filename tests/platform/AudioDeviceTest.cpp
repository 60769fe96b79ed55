/*
 * Tests the audio device layer, mostly through NullAudioDevice. On a ManualClock the device
 * renders one period each time the clock passes a period boundary. It hands the render function
 * the host time at which that period will be heard, and a tap, if set, sees the same frames.
 * DeviceLog records each render call under a mutex, which the steady-clock test needs because
 * there the device calls from a thread of its own. Other tests check that a stop halts pulling and
 * a restart begins again from zero frames, that switchDevice replaces the latency terms and calls
 * default-device watchers, and that the "null" value of LUMO_AUDIO selects a null device.
 */
#include "platform/audio/AudioDevice.h"

#include "Eventually.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Collects one entry per render call: the host time, the frame count and the calling thread. Every
// access to the vectors goes through lock.
struct DeviceLog {
    std::mutex lock;
    std::vector<double> hosts;
    std::vector<qsizetype> frames;
    std::thread::id thread;

    // The closure captures this, so the log must outlive the device's use of it. It fills count *
    // 2 samples because every test here starts the device with 2 channels.
    AudioDevice::Render render() {
        return [this](float *out, qsizetype count, double hostTime) {
            std::fill_n(out, count * 2, 0.25f);
            std::lock_guard guard(lock);
            hosts.push_back(hostTime);
            frames.push_back(count);
            thread = std::this_thread::get_id();
        };
    }
    size_t calls() {
        std::lock_guard guard(lock);
        return hosts.size();
    }
};

// Adds the four frame terms and divides by the nominal rate; {48000, 0, 24, 512, 0} gives 536 /
// 48000, about 11.2 ms.
double latencySeconds(const AudioDevice::Latency &latency) {
    return (double(latency.deviceLatency) + latency.safetyOffset + latency.bufferFrameSize +
            latency.streamLatency) /
           latency.nominalRate;
}

} // namespace

TEST(AudioDevice, NullDeviceOnTestClockRendersOnePeriodPerElapsedPeriod) {
    auto clock = std::make_shared<ManualClock>();
    // The period is 480 frames, 10 ms at 48 kHz, and the latency terms sum to 480 frames, another
    // 10 ms. After 5 ms there are no calls yet, at 25 ms there are two, and at 30 ms three, which
    // is 1440 frames.
    NullAudioDevice device(clock, 480, {48000, 0, 0, 480, 0});
    DeviceLog log;
    const double start = clock->hostTime();
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    EXPECT_TRUE(device.isRunning());
    clock->advance(0.005);
    EXPECT_EQ(log.calls(), 0u) << "half a period has not passed a period";
    clock->advance(0.02);
    ASSERT_EQ(log.calls(), 2u);
    clock->advance(0.005);
    ASSERT_EQ(log.calls(), 3u);
    EXPECT_EQ(device.framesRendered(), 1440);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.frames[i], 480);
        // A period is handed over when it ends and heard one latency later.
        EXPECT_NEAR(log.hosts[i], start + 0.01 * double(i + 1) + 0.01, 1e-9) << "period " << i;
        // The manual clock drives rendering from inside advance(), so every call runs on the
        // test's own thread.
        EXPECT_EQ(log.thread, std::this_thread::get_id());
    }
}

TEST(AudioDevice, NullDeviceTapSeesWhatTheRenderFunctionWrote) {
    auto clock = std::make_shared<ManualClock>();
    NullAudioDevice device(clock, 256);
    DeviceLog log;
    std::vector<float> tapped;
    std::vector<double> tapHosts;
    device.setTap([&](const float *frames, qsizetype count, double hostTime) {
        tapped.insert(tapped.end(), frames, frames + count * 2);
        tapHosts.push_back(hostTime);
    });
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    // This is exactly two 256-frame periods, so the tap must have seen 2 * 256 stereo frames, each
    // carrying the host time that the render function was given.
    clock->advance(256.0 / 48000 * 2);
    ASSERT_EQ(tapped.size(), 2u * 256 * 2);
    for (float sample : tapped)
        ASSERT_EQ(sample, 0.25f);
    EXPECT_EQ(tapHosts, log.hosts);
}

TEST(AudioDevice, NullDeviceStopsPullingAndRestartsFromZero) {
    auto clock = std::make_shared<ManualClock>();
    // With no period given, 50 ms at 48 kHz yields five calls, so the default period is 480
    // frames.
    NullAudioDevice device(clock);
    DeviceLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    clock->advance(0.05);
    EXPECT_EQ(log.calls(), 5u);
    device.stop();
    EXPECT_FALSE(device.isRunning());
    clock->advance(0.05);
    EXPECT_EQ(log.calls(), 5u) << "a stopped device rendered";
    DeviceLog second;
    ASSERT_TRUE(device.start({44100, 2}, second.render()));
    EXPECT_EQ(device.framesRendered(), 0);
    EXPECT_EQ(device.format(), (AudioDevice::Format{44100, 2}));
    // At 44.1 kHz one period lasts about 10.9 ms, so 20.1 ms crosses only the first boundary; the
    // second falls near 21.8 ms.
    clock->advance(0.0201);
    EXPECT_EQ(second.calls(), 1u) << "480 frames at 44.1 kHz last 10.9 ms";
    EXPECT_EQ(log.calls(), 5u);
}

TEST(AudioDevice, SwitchDeviceChangesLatencyTermsAndFiresWatchers) {
    struct Case {
        AudioDevice::Latency latency;
        double expectedSeconds;
    };
    const Case cases[] = {
        {{48000, 0, 24, 512, 0}, 536.0 / 48000},
        {{44100, 100, 0, 441, 20}, 561.0 / 44100},
        {{96000, 0, 0, 0, 0}, 0},
    };
    auto clock = std::make_shared<ManualClock>();
    NullAudioDevice device(clock);
    int fired = 0;
    const auto handle = device.watchDefaultDevice([&] { ++fired; });
    DeviceLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    // Each 10 ms advance ends exactly one 480-frame period of the 48 kHz stream, whatever nominal
    // rate the switched latency carries.
    double boundary = clock->hostTime();
    int expectedFired = 0;
    for (const Case &c : cases) {
        device.switchDevice(c.latency);
        EXPECT_EQ(fired, ++expectedFired);
        const auto latency = device.latency();
        ASSERT_TRUE(latency);
        EXPECT_EQ(latency->nominalRate, c.latency.nominalRate);
        EXPECT_EQ(latency->deviceLatency, c.latency.deviceLatency);
        EXPECT_EQ(latency->safetyOffset, c.latency.safetyOffset);
        EXPECT_EQ(latency->bufferFrameSize, c.latency.bufferFrameSize);
        EXPECT_EQ(latency->streamLatency, c.latency.streamLatency);
        EXPECT_NEAR(latencySeconds(*latency), c.expectedSeconds, 1e-12);
        // The next period's host time carries the new latency.
        clock->advance(0.01);
        boundary += 0.01;
        EXPECT_NEAR(log.hosts.back(), boundary + c.expectedSeconds, 1e-9);
    }
    // After unwatching, one further switch must leave the count of watcher calls unchanged.
    device.unwatchDefaultDevice(handle);
    device.switchDevice({48000, 0, 0, 480, 0});
    EXPECT_EQ(fired, expectedFired) << "an unwatched watcher was called";
}

TEST(AudioDevice, NullDeviceOnSteadyClockRendersOnItsOwnThread) {
    // A 240-frame period is 5 ms, so waiting for 2400 frames waits for at least ten periods on the
    // real clock.
    NullAudioDevice device(PlayerClock::steady(), 240);
    DeviceLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    ASSERT_TRUE(eventually([&] { return device.framesRendered() >= 2400; }));
    device.stop();
    // This snapshot is taken after stop(); it is compared after a 20 ms sleep to show the render
    // thread no longer adds frames.
    const qint64 frames = device.framesRendered();
    {
        std::lock_guard guard(log.lock);
        EXPECT_NE(log.thread, std::this_thread::get_id());
        for (size_t i = 1; i < log.hosts.size(); ++i)
            ASSERT_NEAR(log.hosts[i] - log.hosts[i - 1], 240.0 / 48000, 1e-9)
                << "periods are not back to back";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(device.framesRendered(), frames) << "rendering went on after stop()";
}

TEST(AudioDevice, NullSettingGivesNullDeviceOnSteadyClock) {
    // The old value is saved so it can be put back. isNull() tells an unset variable apart from
    // one set to an empty value.
    const QByteArray before = qgetenv("LUMO_AUDIO");
    qputenv("LUMO_AUDIO", "null");
    const auto device = AudioDevice::system();
    // The variable is restored before any ASSERT, because a failing ASSERT returns early and would
    // otherwise leave "null" set for later tests.
    if (before.isNull())
        qunsetenv("LUMO_AUDIO");
    else
        qputenv("LUMO_AUDIO", before);
    ASSERT_TRUE(device);
    EXPECT_TRUE(dynamic_cast<NullAudioDevice *>(device.get()));
    EXPECT_EQ(device->clock(), PlayerClock::steady());
    EXPECT_TRUE(device->latency());
}
