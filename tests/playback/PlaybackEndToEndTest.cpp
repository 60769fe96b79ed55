/*
 * Plays three one-second clips, red, green and blue each over its own tone and generated with
 * ffmpeg, back to back through a PlaybackEngine whose null audio device follows a hand-moved
 * clock. The centre pixel of every frame the display takes is checked against the clip that should
 * be on screen at that frame's time. SetUp builds and probes the media, watch pumps the loop and
 * paces the clock to the picture, and the tests cover a full play from 0 and paused seeks onto and
 * between cuts.
 */
#include "playback/PlaybackEngine.h"

#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "render/CompositionBuilder.h"

#include "../platform/ManualClock.h"
#include "../platform/MediaFixtures.h"

#include <QColor>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// One second of a colour with a tone under it.
QString colourClip(const QString &colour, int frequency) {
    // 320×180 at 30 fps for 1 s, with a 48 kHz sine of `frequency` Hz, encoded as H.264 in 4:2:0
    // with AAC; -shortest ends the file with the shorter stream.
    return makeMedia(
        QStringLiteral("e2e-%1.mp4").arg(colour),
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=320x180:rate=30:d=1").arg(colour),
         "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=1").arg(frequency), "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

struct Shown {
    double time;
    QColor colour;
};

class PlaybackEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path());
        MainLoop::setShared(&loop);
        ASSERT_TRUE(BaseVideo::loaded());
        // Red, green (ffmpeg's "lime") and blue seconds, each with its own tone.
        const QString colours[] = {"red", "lime", "blue"};
        const int tones[] = {330, 440, 550};
        for (int i = 0; i < 3; ++i) {
            const QString path = colourClip(colours[i], tones[i]);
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
            store.runtimes.insert(asset.id, probed->runtime);
            project.assets.append(asset);
            // Clip i covers seconds i to i+1 on the first video track.
            Clip clip(project.videoTracks[0].id, ClipKind::video, i, 1);
            clip.assetID = asset.id;
            project.clips.append(clip);
        }
    }
    void TearDown() override {
        // Releasing the engine before draining the loop lets anything it queued run while the
        // shared loop is still set.
        engine.reset();
        loop.runPending();
        MainLoop::setShared(nullptr);
        AppPaths::setRootForTesting({});
    }

    // Asks for a frame as the display does while `done` is false. The host clock moves a frame
    // at a time, once the picture has caught up with it (or after 0.3 s of real time), so the
    // test paces playback to what the machine can draw rather than to the wall clock.
    void watch(const std::function<bool()> &done, double seconds) {
        using Wall = std::chrono::steady_clock;
        Wall::time_point lastMove = Wall::now();
        pumpUntil(
            loop,
            [&] {
                bool fresh = false;
                if (std::optional<PixelBuffer> frame = engine->frameForDisplay()) {
                    const QImage &image = frame->image;
                    // Records the engine's shown time and the colour at the image centre.
                    shown.append({engine->shownTime(),
                                  image.pixelColor(image.width() / 2, image.height() / 2)});
                    // Within 1.5 frames of the current time counts as caught up.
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

    // Under 1 s is red, under 2 s green, else blue; a time of exactly 1.0 already expects green.
    static QColor expected(double time) {
        return time < 1 ? QColor(Qt::red) : time < 2 ? QColor(Qt::green) : QColor(Qt::blue);
    }
    // A 40-step allowance per channel absorbs the colour shift that 4:2:0 H.264 encoding puts on
    // flat colours.
    static bool near(const QColor &got, const QColor &want) {
        return std::abs(got.red() - want.red()) <= 40 &&
               std::abs(got.green() - want.green()) <= 40 &&
               std::abs(got.blue() - want.blue()) <= 40;
    }

    QTemporaryDir root;
    ManualMainLoop loop;
    MediaStore store{loop};
    Project project;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<PlaybackEngine> engine =
        std::make_unique<PlaybackEngine>(loop, std::make_shared<NullAudioDevice>(clock));
    QList<Shown> shown;
};

} // namespace

TEST_F(PlaybackEndToEnd, PlaysTheClipsInTimeOrderWithTheirColours) {
    engine->load(project, store, true, 0);
    ASSERT_FALSE(engine->hasNoItem());
    ASSERT_NEAR(engine->duration(), 3, 1e-6);
    // The paused load should settle on the first frame, which is red.
    watch([&] { return !engine->isSeeking() && !shown.isEmpty(); }, 20);
    ASSERT_FALSE(shown.isEmpty()) << "no paused picture";
    EXPECT_TRUE(near(shown.last().colour, Qt::red));

    shown.clear();
    engine->play(0.0);
    watch([&] { return !engine->isPlaying(); }, 60);
    EXPECT_FALSE(engine->isPlaying()) << "did not reach the end";

    // The clock waits for the picture, so nearly every frame of the three seconds shows: a
    // player dropping more than one frame in ten (let alone a third) fails here.
    ASSERT_GE(shown.size(), 81) << "too few frames in three seconds";
    int colours[3] = {};
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << " at " << shown[i].time);
        if (i > 0) {
            // Shown times must rise strictly, so a repeated or backward frame fails.
            EXPECT_GT(shown[i].time, shown[i - 1].time) << "frames out of order";
        }
        const QColor want = expected(shown[i].time);
        EXPECT_TRUE(near(shown[i].colour, want)) << qPrintable(shown[i].colour.name());
        // Counts each frame under the clip its time falls in, with the same bounds as expected().
        ++colours[shown[i].time < 1 ? 0 : shown[i].time < 2 ? 1 : 2];
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(colours[i], 3) << "clip " << i << " hardly shown";
    std::printf("%lld frames shown: %d red, %d green, %d blue\n", qlonglong(shown.size()),
                colours[0], colours[1], colours[2]);
}

TEST_F(PlaybackEndToEnd, PausedSeekToACutShowsTheIncomingClip) {
    engine->load(project, store, true, 0);
    ASSERT_FALSE(engine->hasNoItem());
    // Seeks land exactly on both cuts, go back to 0.5, and end inside the last frame at 2.99; a
    // seek onto a cut must show the incoming clip's colour.
    const struct {
        double at;
        QColor colour;
    } cases[] = {{1.0, Qt::green}, {2.0, Qt::blue}, {0.5, Qt::red}, {2.99, Qt::blue}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        engine->seek(c.at, false);
        shown.clear();
        watch([&] { return !engine->isSeeking() && !shown.isEmpty(); }, 20);
        ASSERT_FALSE(shown.isEmpty());
        // The picture must sit within one frame of the seek target.
        EXPECT_NEAR(shown.last().time, c.at, 1.0 / 30);
        EXPECT_TRUE(near(shown.last().colour, c.colour)) << qPrintable(shown.last().colour.name());
    }
}
