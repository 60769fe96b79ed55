// Shared set-up of the engine's loading, transport and spare tests: an engine on a test clock
// moved by hand (a null sound device on that clock), a manual main loop pumped while the real
// players draw, projects over media made by ffmpeg, and a probe into the engine's state.
#pragma once

#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/audio/AudioDevice.h"
#include "playback/PlaybackEngine.h"
#include "render/CompositionBuilder.h"

#include "../platform/ManualClock.h"
#include "../platform/MediaFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class PlaybackEngineProbe {
  public:
#define LUMO_PROBE_FIELD(name)                                                                     \
    static auto &name(PlaybackEngine &e) { return e.m_##name; }
    LUMO_PROBE_FIELD(player)
    LUMO_PROBE_FIELD(spare)
    LUMO_PROBE_FIELD(audioKey)
    LUMO_PROBE_FIELD(videoKey)
    LUMO_PROBE_FIELD(soundBuilds)
    LUMO_PROBE_FIELD(pictureBuilds)
    LUMO_PROBE_FIELD(lanes)
    LUMO_PROBE_FIELD(seekSerial)
    LUMO_PROBE_FIELD(seekingExact)
    LUMO_PROBE_FIELD(seekRetryCount)
    LUMO_PROBE_FIELD(scheduledStart)
    LUMO_PROBE_FIELD(awaitingAudioStart)
    LUMO_PROBE_FIELD(playToken)
    LUMO_PROBE_FIELD(priming)
    LUMO_PROBE_FIELD(spareReady)
    LUMO_PROBE_FIELD(swapAt)
    LUMO_PROBE_FIELD(handingOff)
    LUMO_PROBE_FIELD(spareSignature)
    LUMO_PROBE_FIELD(retiring)
#undef LUMO_PROBE_FIELD

    static std::shared_ptr<PlayerItem> item(PlaybackEngine &e) { return e.m_player->currentItem(); }
    static std::shared_ptr<PlayerItem> spareItem(PlaybackEngine &e) {
        return e.m_spare->currentItem();
    }
    // What the player's seek completion would hand the seek machine.
    static void completeSeek(PlaybackEngine &e, double target, bool exact, bool finished) {
        e.finishSeek(e.m_player->currentItem(), target, exact, finished);
    }
    static double now(PlaybackEngine &e) { return e.now(); }
    static void swapInSpare(PlaybackEngine &e) { e.swapInSpare(); }
};

namespace enginecore {

inline QString pictureMedia() {
    return makeMedia("engine-picture.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=8", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-g", "10"});
}

// `seconds` of a tone at `rate` Hz.
inline QString toneMedia(int rate, double seconds) {
    return makeMedia(
        QStringLiteral("engine-tone-%1-%2.wav").arg(rate).arg(seconds),
        {"-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=220:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
         "-ac", "2"});
}

class EngineTest : public ::testing::Test {
  protected:
    using Probe = PlaybackEngineProbe;

    static void SetUpTestSuite() { BaseVideo::loaded(); }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path());
        MainLoop::setShared(&loop);
        engine = std::make_unique<PlaybackEngine>(loop, device);
    }
    void TearDown() override {
        engine.reset();
        loop.runPending();
        MainLoop::setShared(nullptr);
        AppPaths::setRootForTesting({});
    }

    bool pump(const std::function<bool()> &done, double seconds = 20) {
        return pumpUntil(loop, done, seconds);
    }
    // Loads and waits until the first seek of the new item has settled.
    bool loadAndSettle(const Project &project, double at = 0) {
        engine->load(project, media, false, at);
        return pump([&] { return !engine->isSeeking(); });
    }
    // Moves the host clock in frame steps, ticking the engine as the editor does, until `done`.
    bool runClock(const std::function<bool()> &done, double seconds = 10) {
        for (double moved = 0; moved < seconds; moved += 1.0 / 60) {
            clock->advance(1.0 / 60);
            engine->keepAudioInSync();
            engine->currentTime();
            loop.runPending();
            if (done())
                return true;
        }
        return false;
    }

    QUuid addMedia(Project &project, const QString &path, MediaKind kind) {
        const auto probed = MediaStore::probe(path);
        EXPECT_TRUE(probed.has_value()) << qPrintable(path);
        MediaAsset asset;
        asset.path = path;
        asset.kind = kind;
        if (probed) {
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            media.runtimes.insert(asset.id, probed->runtime);
        }
        asset.hasAudio = kind == MediaKind::audio;
        project.assets.append(asset);
        return asset.id;
    }

    // A video clip of `seconds` from the test picture on the first video track.
    Project pictureProject(double seconds = 6, double fps = 30) {
        Project project;
        project.fps = fps;
        const QUuid asset = addMedia(project, pictureMedia(), MediaKind::video);
        Clip clip(project.videoTracks[0].id, ClipKind::video, 0, seconds);
        clip.assetID = asset;
        project.clips.append(clip);
        return project;
    }

    QTemporaryDir root;
    ManualMainLoop loop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<NullAudioDevice> device = std::make_shared<NullAudioDevice>(clock);
    MediaStore media{loop};
    std::unique_ptr<PlaybackEngine> engine;
};

} // namespace enginecore
