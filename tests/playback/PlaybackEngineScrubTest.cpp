/*
 * Checks the engine's scrub and still paths: scrubFromCache draws a picture of the timeline at a
 * time, showStill draws a fitted image, and frameForDisplay hands each result to the viewer. The
 * fixture loads no project; it writes duration, fps, instruction and render size straight into the
 * engine through the frames probe. The default timeline is three one-second colour layers: red,
 * green, blue. framesUntilIdle pumps the manual loop and collects every frame until the engine has
 * no render running, queued or waiting. A few tests put a numbered player item in place to see how
 * player frames take over from or yield to the scrub picture.
 */
#include "playback/PlaybackEngine.h"

#include "media/ScrubCache.h"
#include "platform/AppPaths.h"

#include "PlaybackEngineFramesProbe.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace enginetest;
using P = PlaybackEngineFramesProbe;

namespace {

// Render size used by every instruction and by the engine unless a test changes it.
const QSize kSize(64, 36);

// Seconds at timescale 600; the optional is dereferenced, so the seconds must convert.
MediaTime T(double seconds) { return *MediaTime::fromSeconds(seconds, 600); }

// Fade bounds equal the layer bounds, giving a plain colour over [start, end].
RenderLayer colourLayer(double start, double end, RGBA colour) {
    RenderLayer layer;
    layer.start = layer.fadeStart = start;
    layer.end = layer.fadeEnd = end;
    layer.source = RenderLayer::Color{colour};
    return layer;
}

// One instruction over 0 to length holding only the given layers, with no tracks or captions.
TimelineInstructionPtr instructionOf(QList<RenderLayer> layers, double length) {
    return std::make_shared<TimelineInstruction>(MediaRange{T(0), T(length)}, std::move(layers),
                                                 QList<qint32>{}, QList<CaptionLayer>{}, false,
                                                 false, QSizeF(kSize));
}

QColor centre(const PixelBuffer &buffer) {
    return buffer.image.pixelColor(buffer.image.width() / 2, buffer.image.height() / 2);
}

// Compares only red, green and blue, each within the tolerance; alpha is ignored.
bool near(const QColor &got, const QColor &want, int tolerance = 24) {
    return std::abs(got.red() - want.red()) <= tolerance &&
           std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
}

class PlaybackEngineScrub : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path());
        MainLoop::setShared(&loop);
        // A null sound device on the manual clock, so no real audio runs.
        engine = std::make_unique<PlaybackEngine>(loop, std::make_shared<NullAudioDevice>(clock));
        // Red, green and blue seconds.
        load(instructionOf({colourLayer(0, 1, {1, 0, 0, 1}), colourLayer(1, 2, {0, 1, 0, 1}),
                            colourLayer(2, 3, {0, 0, 1, 1})},
                           3));
    }
    void TearDown() override {
        engine.reset();
        loop.runPending();
        MainLoop::setShared(nullptr);
        AppPaths::setRootForTesting({});
    }

    void load(TimelineInstructionPtr instruction, double fps = 30) {
        // Duration is read before the move below empties the pointer.
        P::duration(*engine) = instruction->timeRange().duration.seconds();
        P::fps(*engine) = fps;
        P::instruction(*engine) = std::move(instruction);
        P::renderSize(*engine) = kSize;
    }

    // Every frame the display gets until the engine has nothing left to render.
    QList<PixelBuffer> framesUntilIdle() {
        QList<PixelBuffer> frames;
        pumpUntil(
            loop,
            [&] {
                // Frames are taken inside the pump as they arrive, so one replaced later still
                // counts.
                if (std::optional<PixelBuffer> frame = engine->frameForDisplay())
                    frames.append(*frame);
                return !P::scrubBusy(*engine) && !P::scrubNext(*engine) && !P::scrubReady(*engine);
            },
            20);
        // One more take after the pump catches a frame still left when it stopped.
        if (std::optional<PixelBuffer> frame = engine->frameForDisplay())
            frames.append(*frame);
        return frames;
    }

    // A numbered item of 3 s with its own output, put into the engine's player as a load would;
    // null when the player refuses it.
    std::shared_ptr<PlayerItem> installNumberedItem() {
        std::shared_ptr<PlayerItem> item =
            numberedItem(3, std::make_shared<NumberedCompositorState>());
        auto output = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
        item->addOutput(output);
        // Only an item the player accepts gets its output wired into the engine.
        if (!P::player(*engine)->replaceCurrentItem(item))
            return nullptr;
        P::videoOutput(*engine) = output;
        return item;
    }

    QList<QColor> coloursUntilIdle() {
        QList<QColor> colours;
        for (const PixelBuffer &frame : framesUntilIdle())
            colours.append(centre(frame));
        return colours;
    }

    QTemporaryDir root;
    ManualMainLoop loop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<PlaybackEngine> engine;
    ScrubCache cache;
};

} // namespace

// Playing, a start queued after a seek, or waiting for sound each refuse a scrub without touching
// the target; the state is undone at the end of each pass.
TEST_F(PlaybackEngineScrub, RefusedWhilePlayingOrAboutToPlay) {
    enum class Why { playing, startAfterSeek, awaitingSound };
    for (const Why why : {Why::playing, Why::startAfterSeek, Why::awaitingSound}) {
        SCOPED_TRACE(int(why));
        P::targetTime(*engine) = 0.25;
        if (why == Why::playing)
            P::player(*engine)->setRate(1);
        if (why == Why::startAfterSeek)
            P::afterSeek(*engine) = PlaybackEngine::AfterSeek::startPlayback;
        if (why == Why::awaitingSound)
            P::awaitingAudioStart(*engine) = true;
        EXPECT_FALSE(engine->scrubFromCache(1.5, cache));
        EXPECT_FALSE(P::scrubActive(*engine));
        EXPECT_FALSE(P::scrubNext(*engine) || P::scrubBusy(*engine));
        EXPECT_DOUBLE_EQ(engine->targetTime(), 0.25);
        P::player(*engine)->setRate(0);
        P::afterSeek(*engine) = PlaybackEngine::AfterSeek::none;
        P::awaitingAudioStart(*engine) = false;
    }
}

// At 25 fps on a 10 s timeline, 12 is held to 10 − 0.5 / 25 = 9.98 and −1 to 0; 4 passes
// unchanged.
TEST_F(PlaybackEngineScrub, TimesAreHeldWithinTheTimeline) {
    load(instructionOf({colourLayer(0, 10, {1, 0, 0, 1})}, 10), 25);
    const struct {
        double asked;
        double target;
    } cases[] = {{12.0, 9.98}, {-1.0, 0.0}, {4.0, 4.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(engine->scrubFromCache(c.asked, cache));
        EXPECT_NEAR(engine->targetTime(), c.target, 1e-9);
        const QList<PixelBuffer> frames = framesUntilIdle();
        ASSERT_EQ(frames.size(), 1);
        // Each scrub draws one frame, and the shown time sits 0.0001 after the target.
        EXPECT_NEAR(engine->shownTime(), c.target + 0.0001, 1e-9);
    }
}

// At exactly 1.0 and 2.0 the incoming layer wins; 1.999 is still inside green.
TEST_F(PlaybackEngineScrub, FrameOnACutShowsTheIncomingClip) {
    const struct {
        double at;
        QColor colour;
    } cases[] = {{0.0, Qt::red}, {1.0, Qt::green}, {1.999, Qt::green}, {2.0, Qt::blue}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        ASSERT_TRUE(engine->scrubFromCache(c.at, cache));
        const QList<QColor> colours = coloursUntilIdle();
        ASSERT_EQ(colours.size(), 1);
        EXPECT_TRUE(near(colours[0], c.colour)) << qPrintable(colours[0].name());
    }
}

TEST_F(PlaybackEngineScrub, NewestRequestWinsWhileARenderRuns) {
    ASSERT_TRUE(engine->scrubFromCache(0.5, cache));
    // The first render is still running when the next two requests come.
    ASSERT_TRUE(P::scrubBusy(*engine));
    ASSERT_TRUE(engine->scrubFromCache(1.5, cache));
    ASSERT_TRUE(engine->scrubFromCache(2.5, cache));
    // The first render's frame can be replaced before the viewer takes it when the newest
    // render finishes first; what is shown ends on the newest, and the one between never is.
    const QList<QColor> colours = coloursUntilIdle();
    ASSERT_GE(colours.size(), 1);
    ASSERT_LE(colours.size(), 2);
    if (colours.size() == 2)
        EXPECT_TRUE(near(colours[0], Qt::red));
    // The 1.5 request is dropped for 2.5; at most the first render's red and the final blue
    // appear.
    EXPECT_TRUE(near(colours.last(), Qt::blue)) << "the request in between is never drawn";
    EXPECT_DOUBLE_EQ(engine->targetTime(), 2.5);
}

TEST_F(PlaybackEngineScrub, CancelledRenderNeverReachesTheViewer) {
    ASSERT_TRUE(engine->scrubFromCache(0.5, cache));
    engine->cancelScrub();
    // A cancelled render ends without any frame and leaves the engine idle.
    EXPECT_TRUE(coloursUntilIdle().isEmpty());
    EXPECT_FALSE(P::scrubBusy(*engine));

    // A request after the cancel is drawn once the running render is done.
    ASSERT_TRUE(engine->scrubFromCache(0.5, cache));
    engine->cancelScrub();
    // The new request waits for the cancelled render to finish, then draws once in blue.
    ASSERT_TRUE(engine->scrubFromCache(2.5, cache));
    const QList<QColor> colours = coloursUntilIdle();
    ASSERT_EQ(colours.size(), 1);
    EXPECT_TRUE(near(colours[0], Qt::blue));
}

TEST_F(PlaybackEngineScrub, MediaLayersNeedTheirProxyPictures) {
    const QString path =
        makeMedia("scrub-red.mp4", {"-f", "lavfi", "-i", "color=c=red:size=160x90:rate=30:d=2",
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(path.isEmpty());
    const QUuid asset = QUuid::createUuid();
    const QUuid missing = QUuid::createUuid();
    // Asks the cache for a proxy of the red clip and waits up to 60 s for it.
    cache.request(asset, QUrl::fromLocalFile(path), 2);
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return cache.has(asset); }, 60));

    // A media layer over 1 to 2 s; it carries a scrub source only when given an id.
    const auto mediaLayer = [](std::optional<QUuid> id) {
        RenderLayer layer = colourLayer(1, 2, {});
        layer.source = RenderLayer::Track{1, 1};
        if (id)
            layer.scrub = ScrubSource{*id, SourceClock{}, std::nullopt};
        return layer;
    };
    // Blue over the first second, a media layer over the second.
    const struct {
        const char *name;
        std::optional<QUuid> source;
        // When on, the engine draws a frame even without a proxy; the case expects black.
        bool served; // the test seam
        double at;
        bool drawn;
        QColor colour;
    } cases[] = {
        {"with its proxy", asset, false, 1.5, true, Qt::red},
        {"no media layer at that time", std::nullopt, false, 0.5, true, Qt::blue},
        {"no scrub source", std::nullopt, false, 1.5, false, {}},
        {"no proxy", missing, false, 1.5, false, {}},
        {"no proxy, served by the seam", missing, true, 1.5, true, Qt::black},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load(instructionOf({colourLayer(0, 1, {0, 0, 1, 1}), mediaLayer(c.source)}, 2));
        engine->serveScrubFrames(c.served);
        // Reset each pass so a refused scrub can be seen to leave the target alone.
        P::targetTime(*engine) = 0.25;
        // A media layer with no scrub source or no proxy refuses the scrub; at 0.5 only the blue
        // layer counts, so it draws.
        ASSERT_EQ(engine->scrubFromCache(c.at, cache), c.drawn);
        if (!c.drawn) {
            EXPECT_FALSE(P::scrubActive(*engine));
            EXPECT_FALSE(P::scrubNext(*engine) || P::scrubBusy(*engine));
            EXPECT_DOUBLE_EQ(engine->targetTime(), 0.25);
            continue;
        }
        const QList<QColor> colours = coloursUntilIdle();
        ASSERT_EQ(colours.size(), 1);
        EXPECT_TRUE(near(colours[0], c.colour, 40)) << qPrintable(colours[0].name());
        // Clears the finished scrub before the next case loads.
        engine->cancelScrub();
    }
}

TEST_F(PlaybackEngineScrub, StillIsFittedAndCentredOnBlack) {
    // The still is fitted into 1920 × 1080 whatever its own size.
    P::renderSize(*engine) = QSize(1920, 1080);
    const struct {
        QSize size;
        int orientation;
    } cases[] = {
        {{90, 160}, 1},
        {{160, 90}, 6}, // a landscape picture stored turned: shown upright, portrait
        {{160, 90}, 8},
        {{90, 160}, 0}, // not an orientation: as it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width() << "x" << c.size.height() << " turned " << c.orientation);
        QImage red(c.size, QImage::Format_RGBA8888);
        red.fill(Qt::red);
        engine->showStill(Image(red), c.orientation, 3.0);
        const QList<PixelBuffer> frames = framesUntilIdle();
        ASSERT_EQ(frames.size(), 1);
        const QImage &frame = frames[0].image;
        ASSERT_EQ(frame.size(), QSize(1920, 1080));
        // Full height, 1080 × 90 / 160 = 607.5 wide, centred: 656.25 ... 1263.75.
        for (const QPoint p : {QPoint(960, 540), QPoint(960, 1), QPoint(960, 1078),
                               QPoint(660, 540), QPoint(1260, 540)})
            EXPECT_TRUE(near(frame.pixelColor(p), Qt::red, 4)) << p.x() << ", " << p.y();
        // Points just outside the fitted picture and in the corners must be exact black.
        for (const QPoint p :
             {QPoint(5, 540), QPoint(650, 540), QPoint(1270, 540), QPoint(1915, 5)})
            EXPECT_EQ(frame.pixelColor(p), QColor(Qt::black)) << p.x() << ", " << p.y();
        EXPECT_TRUE(P::stillShowing(*engine));
    }

    // A picture without pixels changes nothing.
    engine->leaveStill();
    // Cleared after leaving the still so the empty pictures below can be seen not to set it again.
    P::restorePlayerFrame(*engine) = false;
    // A null image and a zero-width one are both ignored: no still, no render.
    engine->showStill(Image(), 1, 1.0);
    engine->showStill(Image(QImage(0, 10, QImage::Format_RGBA8888)), 1, 1.0);
    EXPECT_FALSE(P::stillShowing(*engine));
    EXPECT_FALSE(P::scrubNext(*engine) || P::scrubBusy(*engine));
    EXPECT_TRUE(framesUntilIdle().isEmpty());
}

TEST_F(PlaybackEngineScrub, LeavingAStillEndsItAndAsksForThePlayersPicture) {
    engine->leaveStill();
    // Leaving with no still showing asks nothing of the player.
    EXPECT_FALSE(P::restorePlayerFrame(*engine)) << "no still to leave";
    QImage grey(8, 8, QImage::Format_RGBA8888);
    grey.fill(Qt::gray);
    engine->showStill(Image(grey), 1, 1.0);
    engine->leaveStill();
    EXPECT_FALSE(P::stillShowing(*engine));
    EXPECT_TRUE(P::restorePlayerFrame(*engine));
    // The still's render, not yet taken, is discarded on leaving.
    EXPECT_TRUE(framesUntilIdle().isEmpty()) << "the still's render is thrown away";
}

TEST_F(PlaybackEngineScrub, SuspendLeavesNoItemAndNoPicture) {
    const std::shared_ptr<PlayerItem> item = installNumberedItem();
    ASSERT_TRUE(item);
    ASSERT_FALSE(engine->hasNoItem());
    ASSERT_TRUE(engine->scrubFromCache(0.5, cache));
    QImage grey(8, 8, QImage::Format_RGBA8888);
    grey.fill(Qt::gray);
    engine->showStill(Image(grey), 1, 1.0);

    // Suspend drops the item, the timeline, the output, the still, the scrub and every kept frame.
    engine->suspend();
    EXPECT_TRUE(engine->hasNoItem());
    EXPECT_TRUE(engine->suspended());
    EXPECT_FALSE(engine->instruction());
    EXPECT_EQ(engine->duration(), 0);
    EXPECT_FALSE(engine->signature());
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(P::stillShowing(*engine) || P::scrubActive(*engine));
    EXPECT_FALSE(P::videoOutput(*engine));
    EXPECT_FALSE(P::lastFrame(*engine) || P::lastPlayerFrame(*engine));
    EXPECT_TRUE(framesUntilIdle().isEmpty());
    EXPECT_FALSE(engine->scrubFromCache(0.5, cache)) << "nothing loaded to scrub";
}

TEST_F(PlaybackEngineScrub, PlayerFrameTakesOverOnlyAfterASeekBehindTheScrub) {
    const std::shared_ptr<PlayerItem> item = installNumberedItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return item->status() == PlayerItem::Status::readyToPlay; }, 20));

    ASSERT_TRUE(engine->scrubFromCache(0.5, cache));
    const QList<QColor> colours = coloursUntilIdle();
    ASSERT_EQ(colours.size(), 1);
    EXPECT_TRUE(near(colours[0], Qt::red));
    // The player's own frames are drained behind the scrub picture.
    EXPECT_FALSE(pumpUntil(
        loop, [&] { return engine->frameForDisplay().has_value(); }, 0.2));
    EXPECT_TRUE(P::scrubActive(*engine));

    // A seek behind the scrub lets the player's frame replace it; at 30 frames a second, 2.0 s is
    // frame 60.
    engine->seekBehindScrub(2.0);
    std::optional<PixelBuffer> frame;
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return (frame = engine->frameForDisplay()).has_value(); }, 20));
    EXPECT_EQ(frameNumber(*frame), 60);
    EXPECT_FALSE(P::scrubActive(*engine));
}
