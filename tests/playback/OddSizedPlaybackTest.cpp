// A landscape 1080p clip followed by upright and odd-width clips on one track, played,
// sought and scrubbed through the viewer's engine with every picture buffer fenced: a scaler
// writing past a picture's end faults at the write.
#include "playback/PlaybackEngine.h"

#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "render/CompositionBuilder.h"

#include "../platform/ManualClock.h"
#include "../platform/OddSizedClips.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

class OddSizedPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary root, the shared loop and the base video must all be in place before any
        // clip is made or probed.
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path());
        MainLoop::setShared(&loop);
        ASSERT_TRUE(BaseVideo::loaded());
        // The 1080p landscape size comes first, then each odd size, one clip per size.
        QList<QSize> sizes{QSize(1920, 1080)};
        for (const QSize size : oddPictureSizes())
            sizes.append(size);
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const QString path = oddSizedClip(sizes[i], true);
            ASSERT_FALSE(path.isEmpty());
            const auto probed = MediaStore::probe(path);
            ASSERT_TRUE(probed);
            MediaAsset asset;
            asset.path = path;
            asset.kind = MediaKind::video;
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            asset.hasAudio = true;
            // The probed runtime goes into the store under the asset's id, where the scrub
            // requests below read its path.
            store.runtimes.insert(asset.id, probed->runtime);
            project.assets.append(asset);
            // Clip i starts at i seconds and lasts 1 s, so the clips run back to back on the first
            // video track.
            Clip clip(project.videoTracks[0].id, ClipKind::video, double(i), 1);
            clip.assetID = asset.id;
            project.clips.append(clip);
        }
    }
    void TearDown() override {
        // The engine goes first, then pending loop work runs, before the shared loop and root are
        // cleared.
        engine.reset();
        loop.runPending();
        MainLoop::setShared(nullptr);
        AppPaths::setRootForTesting({});
    }

    // Takes the frames the display would while `done` is false; the host clock moves a frame
    // at a time once the picture has caught up (or after 0.3 s of real time).
    bool watch(const std::function<bool()> &done, double seconds) {
        using Wall = std::chrono::steady_clock;
        Wall::time_point lastMove = Wall::now();
        return pumpUntil(
            loop,
            [&] {
                bool fresh = false;
                if (std::optional<PixelBuffer> frame = engine->frameForDisplay()) {
                    shown.append({engine->shownTime(), frame->image.size()});
                    // A frame counts as fresh when it lies within 1.5 frames (0.05 s) of the
                    // engine's current time; only then does the clock step without waiting out the
                    // 0.3 s.
                    fresh = engine->shownTime() >= engine->currentTime() - 1.5 / 30;
                }
                engine->keepAudioInSync();
                if (done())
                    return true;
                if (fresh || Wall::now() - lastMove > std::chrono::milliseconds(300)) {
                    clock->advance(1.0 / 30);
                    lastMove = Wall::now();
                }
                return false;
            },
            seconds);
    }

    struct Shown {
        double time;
        QSize size;
    };

    // Declared first, so it is built before the engine and, with members destroyed in reverse
    // order, outlives it.
    FencedPictures fence;
    QTemporaryDir root;
    ManualMainLoop loop;
    MediaStore store{loop};
    Project project;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Built after the loop and clock it takes, as members are initialised in declaration order.
    std::unique_ptr<PlaybackEngine> engine =
        std::make_unique<PlaybackEngine>(loop, std::make_shared<NullAudioDevice>(clock));
    QList<Shown> shown;
};

} // namespace

TEST_F(OddSizedPlayback, PlaysSeeksAndScrubsEveryClip) {
    const double clips = double(project.clips.size());
    engine->load(project, store, true, 0);
    ASSERT_FALSE(engine->hasNoItem());
    // Each clip adds one second, so the duration should match the clip count within 0.05 s.
    ASSERT_NEAR(engine->duration(), clips, 0.05);
    const QSize frameSize = engine->renderSize();
    ASSERT_FALSE(frameSize.isEmpty());

    // Waits for the paused picture after the load, then forgets it so only played frames are
    // counted.
    ASSERT_TRUE(watch([&] { return !engine->isSeeking() && !shown.isEmpty(); }, 30));
    shown.clear();
    engine->play(0.0);
    ASSERT_TRUE(watch([&] { return !engine->isPlaying(); }, 120)) << "did not reach the end";
    QList<int> perClip(project.clips.size(), 0);
    for (const Shown &s : shown) {
        EXPECT_EQ(s.size, frameSize);
        // Frames are bucketed by whole second; the clamp puts a frame at or past the end, such as
        // one at exactly 3.0 with three clips, into the last clip.
        ++perClip[std::clamp(int(s.time), 0, int(perClip.size()) - 1)];
    }
    for (qsizetype i = 0; i < perClip.size(); ++i)
        EXPECT_GE(perClip[i], 3) << "clip " << i << " hardly shown";

    // Paused seeks into each clip, then skimming over its scrub proxy.
    for (const Clip &clip : project.clips) {
        SCOPED_TRACE(clip.start);
        shown.clear();
        // 0.45 s into each clip keeps the seek away from both of its cuts.
        engine->seek(clip.start + 0.45, false);
        ASSERT_TRUE(watch([&] { return !engine->isSeeking() && !shown.isEmpty(); }, 30));
        EXPECT_EQ(shown.last().size, frameSize);
        const QUuid id = *clip.assetID;
        // Asks for each clip's scrub proxy while the seeks are checked; the pump below waits for
        // all of them.
        store.scrubCache().request(id, QUrl::fromLocalFile(store.runtimes.value(id)->asset.path()),
                                   1);
    }
    ASSERT_TRUE(pumpUntil(
        loop,
        [&] {
            for (const Clip &clip : project.clips)
                if (!store.scrubCache().has(*clip.assetID))
                    return false;
            return true;
        },
        120));
    for (const Clip &clip : project.clips) {
        SCOPED_TRACE(clip.start);
        // 0.7 s into each clip; cancelScrub ends the scrub before the next clip's starts.
        ASSERT_TRUE(engine->scrubFromCache(clip.start + 0.7, store.scrubCache()));
        std::optional<PixelBuffer> scrubbed;
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return (scrubbed = engine->frameForDisplay()).has_value(); }, 30));
        EXPECT_EQ(scrubbed->image.size(), frameSize);
        engine->cancelScrub();
    }
}
