// A tab's sound stream on the real output, on a pulseaudio server of the test's own that dies,
// comes back, and changes its default sink during playback.
#include "playback/AudioStream.h"

#include "platform/audio/SoundServer.h"
#include "playback/AudioScrubber.h"

#include "../platform/Eventually.h"
#include "../platform/MediaFixtures.h"
#include "../platform/SoundServerFixture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The level listened for on a monitor; it equals the 0.25 factor in the tone expression below.
constexpr float kServerTone = 0.25f;

// 30 s of a 1 kHz sine of amplitude 0.25, long enough to play through an outage.
std::shared_ptr<const Composition> longTone() {
    // Both channels carry the same sine (the two expressions are split by the bar), as 32-bit
    // float samples at 48000 frames per second.
    const QString path = makeMedia(
        "server-tone.wav",
        {"-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=48000:d=30",
         "-c:a", "pcm_f32le"});
    const AvAsset::Opened opened = AvAsset::open(path);
    // A missing file or audio stream gives null, which SetUp turns into a failed assertion.
    if (!opened.asset || !opened.asset->audioStream())
        return nullptr;
    auto composition = std::make_shared<Composition>();
    // A single audio track covers media 0 to 30 s with the asset's whole sound, so playback
    // outlasts the outage test's roughly 1.5 s without a server.
    const std::optional<qint32> id = composition->addMutableTrack(MediaType::audio);
    if (!id ||
        !composition->insertTimeRange(*id, {MediaTime(0, 1), MediaTime(30, 1)}, *opened.asset,
                                      *opened.asset->audioStream(), MediaTime(0, 1)))
        return nullptr;
    return composition;
}

// Resident memory of this process, in bytes.
qint64 residentBytes() {
    // Linux only: the value is read from the kernel's status file, and -1 means it could not be
    // read or the line was absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// The server must be up before AudioDevice::system() is taken, so the stream's output starts out
// connected to this test's own server.
struct AudioStreamOnServer : ::testing::Test {
    TestSoundServer server;
    std::shared_ptr<AudioDevice> device;
    std::unique_ptr<AudioStream> stream;
    const QUuid lane = QUuid::createUuid();

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.why().toStdString();
        const std::shared_ptr<const Composition> composition = longTone();
        ASSERT_TRUE(composition) << "ffmpeg could not make the tone file";
        device = AudioDevice::system();
        stream = std::make_unique<AudioStream>(device);
        // One lane plays track 1 at 48000 Hz, with signature 1 and clip boost 1, over the 30 s
        // duration.
        stream->load(composition, std::nullopt, {{lane, {{1}, 48000, false, 1, 1}}}, 30.0);
        stream->play(0, PlayerClock::steady()->hostTime());
        // Waiting for the queue lets the posted play run before any test samples the clock.
        stream->waitForQueue();
    }
    void TearDown() override {
        // The stream goes first, so it is destroyed while the device it was made with is still
        // held here.
        stream.reset();
        device.reset();
    }

    // This is empty while the stream is not playing, so each test reads an empty result as
    // "playback stopped".
    std::optional<double> mediaNow() const {
        return stream->mediaTime(PlayerClock::steady()->hostTime());
    }
};

} // namespace

TEST_F(AudioStreamOnServer, ADeadServerKeepsTheRenderersAndTheClockAndSoundResumes) {
    ASSERT_TRUE(server.hears(TestSoundServer::monitor(), kServerTone)) << "the tone never played";
    const int feedsBefore = AudioStreamProbe::feedsMade(*stream);
    const qsizetype renderersBefore = AudioStreamProbe::attachedRenderers(*stream);
    const qint64 memoryBefore = residentBytes();

    // From here on, the output has no server to write to.
    server.kill();
    // A second and a half without a server: the null output keeps time, and the clock goes on.
    std::optional<double> first = mediaNow();
    ASSERT_TRUE(first) << "playback stopped with the server";
    double last = *first;
    // 150 samples 10 ms apart cover about 1.5 s. Each sample must exist and must not be below the
    // one before.
    for (int i = 0; i < 150; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::optional<double> now = mediaNow();
        ASSERT_TRUE(now) << "playback stopped while the server was away";
        ASSERT_GE(*now, last) << "the clock went back";
        last = *now;
    }
    EXPECT_GT(last - *first, 1.0) << "the clock stood still while the server was away";
    EXPECT_EQ(AudioStreamProbe::attachedRenderers(*stream), renderersBefore);
    // The lane restarts once when its output moves, not on every refill.
    EXPECT_LE(AudioStreamProbe::feedsMade(*stream) - feedsBefore, 3)
        << "the lane was made again and again while the server was away";
    const qint64 memoryAfter = residentBytes();
    // The limit is 24 MiB, which is 24 << 20 = 25165824 bytes of growth in resident memory over
    // the outage.
    EXPECT_LT(memoryAfter - memoryBefore, qint64(24) << 20)
        << "memory grew from " << memoryBefore << " to " << memoryAfter << " bytes";

    // A restart on the same server lets the existing renderers reconnect. The renderer count is
    // checked again below to show none were made anew.
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    EXPECT_TRUE(server.hears(TestSoundServer::monitor(), kServerTone))
        << "no sound once the server returned";
    EXPECT_EQ(AudioStreamProbe::attachedRenderers(*stream), renderersBefore);
    EXPECT_TRUE(mediaNow());
}

TEST_F(AudioStreamOnServer, TheClockStaysMonotonicThroughAChangeOfSink) {
    ASSERT_TRUE(server.hears(TestSoundServer::monitor(), kServerTone)) << "the tone never played";
    // The sampler polls every 2 ms. It counts empty readings as gaps and readings below the
    // previous one as backwards steps.
    std::atomic<bool> sampling{true};
    std::atomic<int> backwards{0};
    std::atomic<int> gaps{0};
    std::thread sampler([&] {
        std::optional<double> last;
        while (sampling) {
            const std::optional<double> now = mediaNow();
            if (!now)
                ++gaps;
            else if (last && *now < *last)
                ++backwards;
            if (now)
                last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each step runs only if the one before succeeded. The results are kept and asserted after the
    // join, because a failed ASSERT returns early and destroying a still-joinable std::thread
    // terminates the program.
    const bool loaded =
        server.pactl({"load-module", "module-null-sink", "sink_name=lumo_second", "rate=48000"})
            .has_value();
    const bool chosen = loaded && server.pactl({"set-default-sink", "lumo_second"}).has_value();
    const bool heard =
        chosen &&
        server.hears(TestSoundServer::monitor(QStringLiteral("lumo_second")), kServerTone);
    // Sampling stops only after the tone is heard on the new sink (or a step failed), so the whole
    // switch is covered.
    sampling = false;
    sampler.join();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(heard) << "the tone did not follow the new default sink";
    EXPECT_EQ(backwards.load(), 0) << "the stream's clock went back";
    EXPECT_EQ(gaps.load(), 0) << "the stream stopped playing";
}

TEST(AudioTabsOnASilentServer, TabsStartAtOnceAndShareOneConnection) {
    // This server accepts connections but never answers, so nothing can wait on it to become
    // ready.
    SilentSoundServer silent;
    ASSERT_TRUE(silent.isListening());
    ManualMainLoop loop;
    {
        // What each tab makes: its sound stream and its skimming sound, both on the system's
        // output, made and started on this (the main) thread.
        struct Tab {
            std::unique_ptr<AudioStream> stream;
            std::unique_ptr<AudioScrubber> scrubber;
        };
        std::vector<Tab> tabs;
        // Three tabs with two outputs each make six outputs in total.
        for (int i = 0; i < 3; ++i) {
            Tab tab;
            tab.stream = std::make_unique<AudioStream>(AudioDevice::system());
            tab.scrubber = std::make_unique<AudioScrubber>(AudioDevice::system(), loop);
            tab.scrubber->start();
            EXPECT_TRUE(tab.scrubber->isRunning());
            tabs.push_back(std::move(tab));
        }
        // All of that returned while the server had not answered (it never does).
        const std::shared_ptr<SoundServer> connection = SoundServer::shared();
        // The outputs were made and started while the shared connection was still not ready.
        EXPECT_NE(connection->state(), SoundServer::State::ready);
        ASSERT_TRUE(eventually([&] { return silent.accepted() >= 1; }));
        // Six outputs, and only the one connection's attempts reached the server.
        EXPECT_EQ(silent.accepted(), connection->connectAttempts())
            << "outputs connected on their own";
        // Fewer than three connections for six outputs means at least some outputs shared an
        // attempt.
        EXPECT_LT(silent.accepted(), 3);
        for (const Tab &tab : tabs)
            EXPECT_GT(tab.stream->outputLatency(), 0) << "no latency while the server is silent";
    }
}
