// The real output path: outputs on a pulseaudio server of the test's own, and on servers that
// die, come back, or accept and never answer.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/PulseAudioDevice.h"
#include "platform/audio/SoundServer.h"

#include "Eventually.h"
#include "SoundServerFixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr float kLevel = 0.25f; // what the test outputs render: a level the monitor can tell

// Waits, bounded, for something that takes the server's reconnection pauses into account.
template <typename Condition> bool within(double seconds, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct RenderLog {
    std::mutex lock;
    std::vector<double> hosts; // each render's host time
    std::vector<double> nows;  // the steady clock when it ran
    std::atomic<qint64> calls{0};

    AudioDevice::Render render() {
        return [this](float *out, qsizetype count, double hostTime) {
            std::fill_n(out, count * 2, kLevel);
            std::lock_guard guard(lock);
            hosts.push_back(hostTime);
            nows.push_back(PlayerClock::steady()->hostTime());
            ++calls;
        };
    }
    // True when every render's sound is due no earlier than the render itself.
    bool aheadOfNow(size_t from = 0) {
        std::lock_guard guard(lock);
        for (size_t i = from; i < hosts.size(); ++i)
            if (hosts[i] < nows[i])
                return false;
        return true;
    }
    size_t size() {
        std::lock_guard guard(lock);
        return hosts.size();
    }
};

double seconds(const AudioDevice::Latency &latency) {
    return (double(latency.deviceLatency) + latency.safetyOffset + latency.bufferFrameSize +
            latency.streamLatency) /
           latency.nominalRate;
}

// Our stream as the server lists it: its sink and the server's own latency figures.
struct SinkInput {
    int sink = -1;
    double bufferLatency = -1; // seconds
    double sinkLatency = -1;   // seconds
};

std::vector<SinkInput> ourSinkInputs(const TestSoundServer &server) {
    std::vector<SinkInput> found;
    const std::optional<QString> listed = server.pactl({"list", "sink-inputs"});
    if (!listed)
        return found;
    static const QRegularExpression sinkLine(QStringLiteral("^\\s*Sink: (\\d+)"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression bufferLine(QStringLiteral("^\\s*Buffer Latency: (\\d+) usec"),
                                               QRegularExpression::MultilineOption);
    static const QRegularExpression sinkLatencyLine(
        QStringLiteral("^\\s*Sink Latency: (\\d+) usec"), QRegularExpression::MultilineOption);
    for (const QString &block : listed->split(QStringLiteral("Sink Input #"))) {
        if (!block.contains(QStringLiteral("application.name = \"lumo-k5\"")))
            continue;
        SinkInput input;
        if (const auto m = sinkLine.match(block); m.hasMatch())
            input.sink = m.captured(1).toInt();
        if (const auto m = bufferLine.match(block); m.hasMatch())
            input.bufferLatency = m.captured(1).toDouble() / 1e6;
        if (const auto m = sinkLatencyLine.match(block); m.hasMatch())
            input.sinkLatency = m.captured(1).toDouble() / 1e6;
        found.push_back(input);
    }
    return found;
}

// The index of the sink named `name`, or -1.
int sinkIndex(const TestSoundServer &server, const QString &name) {
    const std::optional<QString> listed = server.pactl({"list", "short", "sinks"});
    if (!listed)
        return -1;
    for (const QString &line : listed->split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1 && fields[1] == name)
            return fields[0].toInt();
    }
    return -1;
}

struct AudioDeviceServer : ::testing::Test {
    TestSoundServer server;

    void SetUp() override { ASSERT_TRUE(server.start()) << server.why().toStdString(); }

    static QString monitor(const QString &sink = QString::fromLatin1(TestSoundServer::sinkName)) {
        return TestSoundServer::monitor(sink);
    }
    bool hears(const QString &source) { return server.hears(source, kLevel); }
};

} // namespace

TEST_F(AudioDeviceServer, SystemDeviceIsAnOutputOnTheServer) {
    const auto device = AudioDevice::system();
    ASSERT_TRUE(device);
    if (qgetenv("LUMO_AUDIO") != "null") {
        EXPECT_TRUE(dynamic_cast<PulseAudioDevice *>(device.get()));
    }
    EXPECT_EQ(device->clock(), PlayerClock::steady());
}

TEST_F(AudioDeviceServer, OutputPullsFramesAheadOfNowAndTheServerHearsThem) {
    PulseAudioDevice device;
    RenderLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    EXPECT_TRUE(device.isRunning());
    ASSERT_TRUE(within(10, [&] { return device.isOnServer(); })) << "the stream never played";
    const size_t onServer = log.size();
    ASSERT_TRUE(eventually([&] { return log.size() >= onServer + 5; }));
    EXPECT_TRUE(log.aheadOfNow(onServer)) << "a frame was to be heard before it was rendered";
    EXPECT_TRUE(hears(monitor())) << "the server did not play what was rendered";

    device.stop();
    EXPECT_FALSE(device.isRunning());
    EXPECT_FALSE(device.isOnServer());
    const qint64 after = log.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.calls.load(), after) << "rendering went on after stop()";
}

TEST_F(AudioDeviceServer, LatencyIsWithinTheServersOwnFigure) {
    PulseAudioDevice device;
    RenderLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    ASSERT_TRUE(within(10, [&] { return device.isOnServer(); }));
    // Let a few timing updates come in.
    ASSERT_TRUE(eventually([&] { return log.size() >= 30; }));
    // The two figures are read at different moments and the queue moves between them, so
    // a few readings are compared; one agreeing pair shows both name the same delay.
    std::optional<AudioDevice::Latency> latency;
    double ours = 0;
    double theirs = -1;
    for (int attempt = 0; attempt < 40; ++attempt) {
        latency = device.latency();
        ASSERT_TRUE(latency);
        EXPECT_EQ(latency->nominalRate, 48000);
        const std::vector<SinkInput> inputs = ourSinkInputs(server);
        ASSERT_EQ(inputs.size(), 1u) << "the server does not list our one stream";
        const SinkInput &input = inputs.front();
        ASSERT_GE(input.bufferLatency, 0);
        ASSERT_GE(input.sinkLatency, 0);
        // The server's figure is what it holds of the stream plus the sink's own delay; ours
        // counts the queue the stream asked for. Both name the same delay, to within a request.
        ours = seconds(*latency);
        theirs = input.bufferLatency + input.sinkLatency;
        if (std::abs(ours - theirs) <= 0.025)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NEAR(ours, theirs, 0.025) << "ours " << ours << " s, the server's " << theirs << " s";
    EXPECT_GE(latency->bufferFrameSize, 48000 * 0.02) << "the 40 ms queue asked for is not counted";
}

TEST_F(AudioDeviceServer, ANewDefaultSinkIsFollowed) {
    PulseAudioDevice device;
    std::atomic<int> changes{0};
    const auto handle = device.watchDefaultDevice([&] { ++changes; });
    RenderLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    ASSERT_TRUE(within(10, [&] { return device.isOnServer(); }));
    const int before = changes.load();

    ASSERT_TRUE(
        server.pactl({"load-module", "module-null-sink", "sink_name=lumo_second", "rate=48000"}));
    ASSERT_TRUE(server.pactl({"set-default-sink", "lumo_second"}));
    EXPECT_TRUE(eventually([&] { return changes.load() > before; }))
        << "the watchers did not hear of the new default sink";
    const int second = sinkIndex(server, QStringLiteral("lumo_second"));
    ASSERT_GE(second, 0);
    EXPECT_TRUE(eventually([&] {
        const std::vector<SinkInput> inputs = ourSinkInputs(server);
        return inputs.size() == 1 && inputs.front().sink == second;
    })) << "the stream stayed on the old sink";
    EXPECT_TRUE(device.isRunning());
    EXPECT_TRUE(device.latency());
    EXPECT_TRUE(hears(monitor(QStringLiteral("lumo_second"))))
        << "the new default sink does not play our sound";
    device.unwatchDefaultDevice(handle);
}

TEST_F(AudioDeviceServer, ADeadServerLeavesTheNullOutputKeepingTimeUntilItReturns) {
    PulseAudioDevice device;
    std::atomic<int> changes{0};
    const auto handle = device.watchDefaultDevice([&] { ++changes; });
    RenderLog log;
    ASSERT_TRUE(device.start({48000, 2}, log.render()));
    ASSERT_TRUE(within(10, [&] { return device.isOnServer(); }));
    const int before = changes.load();

    server.kill();
    ASSERT_TRUE(eventually([&] { return !device.isOnServer(); }));
    EXPECT_TRUE(device.isRunning()) << "the output stopped with the server";
    // The stream closes first; the watchers hear of it once the null output has taken over.
    EXPECT_TRUE(eventually([&] { return changes.load() > before; }))
        << "the watchers did not hear that the output moved";
    const std::optional<AudioDevice::Latency> latency = device.latency();
    ASSERT_TRUE(latency) << "the null output has a latency of its own";
    // Time goes on: the null output pulls back-to-back periods on the steady clock.
    const size_t from = log.size();
    ASSERT_TRUE(eventually([&] { return log.size() >= from + 20; }))
        << "nothing pulled frames while the server was away";
    {
        std::lock_guard guard(log.lock);
        for (size_t i = from + 1; i < from + 20; ++i)
            ASSERT_NEAR(log.hosts[i] - log.hosts[i - 1], 0.01, 1e-6)
                << "periods are not back to back at render " << i;
    }

    const int lost = changes.load();
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    ASSERT_TRUE(within(20, [&] { return device.isOnServer(); }))
        << "the output did not come back to the returned server";
    EXPECT_TRUE(eventually([&] { return changes.load() > lost; }))
        << "the watchers did not hear that the output came back";
    EXPECT_TRUE(hears(monitor())) << "no sound once the server returned";
    device.unwatchDefaultDevice(handle);
}

TEST(AudioDeviceSilentServer, OutputsNeitherWaitNorStopTimeAndShareOneConnection) {
    SilentSoundServer silent;
    ASSERT_TRUE(silent.isListening());
    {
        // Three tabs' outputs, as a tab's stream, skimming sound and the keep-alive make them.
        std::vector<std::unique_ptr<RenderLog>> logs; // outlive the outputs that render into them
        std::vector<std::unique_ptr<PulseAudioDevice>> devices;
        for (int i = 0; i < 3; ++i) {
            devices.push_back(std::make_unique<PulseAudioDevice>());
            logs.push_back(std::make_unique<RenderLog>());
            ASSERT_TRUE(devices.back()->start({48000, 2}, logs.back()->render()));
        }
        const std::shared_ptr<SoundServer> connection = SoundServer::shared();
        ASSERT_TRUE(eventually([&] { return silent.accepted() >= 1; }));
        // The starts returned while the server had not answered (it never does).
        EXPECT_NE(connection->state(), SoundServer::State::ready);
        for (auto &log : logs)
            EXPECT_TRUE(eventually([&] { return log->size() >= 10; }))
                << "the null output did not pull while the server was silent";
        for (auto &device : devices) {
            EXPECT_TRUE(device->isRunning());
            EXPECT_FALSE(device->isOnServer());
            EXPECT_TRUE(device->latency());
        }
        EXPECT_EQ(silent.accepted(), connection->connectAttempts())
            << "outputs connected on their own";
        EXPECT_LT(silent.accepted(), 3);
    }
    // With every output gone, the connection goes too, and the next output makes a new one.
    const int before = silent.accepted();
    const std::shared_ptr<SoundServer> connection = SoundServer::shared();
    EXPECT_TRUE(eventually([&] { return silent.accepted() > before; }));
    EXPECT_GE(connection->connectAttempts(), 1);
}
