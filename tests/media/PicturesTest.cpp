/*
 * Exercises the media store's picture paths: thumbnails and scrub frames keyed by time rounded to
 * milliseconds and held in size-capped caches, posters with their retry schedule, viewer frames,
 * filmstrip frames and decoded stills. The store runs on the fixture's loop, which the tests step
 * by hand with runPending and advance, so timers fire only when a test moves the clock.
 * FakeGrabber holds each frame request until the test answers it, so pending state can be checked
 * in between. RecordingLoop wraps a manual loop to log each timer wait and count posts. Real clips
 * and images are generated with makeMedia and opened through MediaStore::probe.
 */
#include "MediaTestSupport.h"
#include "media/MediaStore.h"

#include <QColorSpace>
#include <QFile>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Answers only when the test says so, from the test's thread.
class FakeGrabber final : public FrameGrabber {
  public:
    // Requests are queued under the lock, since the store may call in from a thread other than the
    // test's.
    void grabFrame(double seconds, Completion completion) override {
        std::lock_guard lock(m_lock);
        requests.push_back({seconds, std::move(completion)});
    }
    // Does nothing, so cancelled requests can still be answered by the test.
    void cancelPending() override {}

    // The completion is taken out under the lock and called after it is released. If it runs while
    // the lock is held and leads to another grabFrame, the same mutex would be locked twice.
    // Exchanging with nullptr also leaves the request unable to be answered twice.
    void answer(std::size_t i, std::optional<QImage> image) {
        Completion completion;
        {
            std::lock_guard lock(m_lock);
            completion = std::exchange(requests.at(i).completion, nullptr);
        }
        completion(std::move(image), requests.at(i).seconds, QString());
    }

    struct Request {
        double seconds;
        Completion completion;
    };
    std::vector<Request> requests;

  private:
    std::mutex m_lock;
};

// A manual loop that writes down every timer's wait and counts posted work.
class RecordingLoop final : public MainLoop {
  public:
    double mediaTime() const override { return inner.mediaTime(); }
    QDateTime now() const override { return inner.now(); }
    // Each timer's delay is recorded before delegating, so a test can compare the retry schedule.
    TimerHandle after(double seconds, std::function<void()> work) override {
        waits.push_back(seconds);
        return inner.after(seconds, std::move(work));
    }
    TimerHandle every(double seconds, std::function<void()> work) override {
        return inner.every(seconds, std::move(work));
    }
    void cancel(TimerHandle &handle) override { inner.cancel(handle); }
    // The count is atomic because answers may post from a grabber thread while the test thread
    // reads it.
    void post(std::function<void()> work) override {
        ++posts;
        inner.post(std::move(work));
    }

    ManualMainLoop inner;
    std::vector<double> waits;
    std::atomic<int> posts{0};
};

// An 8 × 8 image of one colour, so any pixel identifies which answer the store kept.
QImage filled(QColor color) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

MediaAsset videoAsset(double duration) {
    MediaAsset asset;
    asset.kind = MediaKind::video;
    asset.duration = duration;
    return asset;
}

// An empty asset with a video track added, so the store treats it as having pictures and sends
// every frame request to the given grabber.
MediaRuntimePtr bareRuntime(std::shared_ptr<FrameGrabber> generator) {
    auto runtime = std::make_shared<MediaRuntime>(AvAsset{});
    runtime->videoTrack = AvAsset::Stream{};
    runtime->generator = std::move(generator);
    return runtime;
}

// Returns null when the file cannot be probed.
MediaRuntimePtr probed(const QString &path) {
    const auto probe = MediaStore::probe(path);
    return probe ? probe->runtime : nullptr;
}

// Black at 10 frames a second, all white in frame 4 (0.4 s) and all red in frame 10 (1.0 s).
QString markedVideo() {
    return makeMedia("poster-marks.mp4",
                     {"-f", "lavfi", "-i", "color=c=black:size=64x64:rate=10:duration=2", "-vf",
                      "drawbox=w=iw:h=ih:color=white:t=fill:enable='eq(n,4)',"
                      "drawbox=w=iw:h=ih:color=red:t=fill:enable='eq(n,10)'",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// Runs posted work until `done` holds, without moving the manual clock.
bool waitWithClockStopped(ManualMainLoop &loop, const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            return false;
        QThread::msleep(2);
        loop.runPending();
    }
    loop.runPending();
    return true;
}

class PicturesTest : public MediaTest {
  protected:
    // Entries go under a fresh id, so the cache grows without holding anything for the asset under
    // test.
    void fill(QHash<ThumbKey, QImage> &cache, qsizetype count) {
        const QUuid other = QUuid::createUuid();
        for (qsizetype i = 0; i < count; ++i)
            cache.insert(ThumbKey{other, i}, QImage());
    }
};

} // namespace

// 1.0004 s and 0.9996 s both round to 1000 ms, so the second call finds the key pending and sends
// nothing.
TEST_F(PicturesTest, ThumbnailTimesSharingAMillisecondSendOneRequest) {
    MediaStore store(loop);
    auto grabber = std::make_shared<FakeGrabber>();
    const QUuid id = QUuid::createUuid();
    store.runtimes.insert(id, bareRuntime(grabber));
    int redraws = 0;
    store.onVisualUpdate = [&] { ++redraws; };

    EXPECT_FALSE(store.thumbnail(id, 1.0004));
    EXPECT_FALSE(store.thumbnail(id, 0.9996));
    ASSERT_EQ(grabber->requests.size(), 1u);
    EXPECT_EQ(store.pendingThumbs, (QSet<ThumbKey>{ThumbKey{id, 1000}}));

    grabber->answer(0, filled(Qt::green));
    loop.runPending();
    EXPECT_TRUE(store.pendingThumbs.isEmpty());
    const auto thumb = store.cachedThumbnail(id, 1.0);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->pixel(0, 0), QColor(Qt::green).rgb());
    EXPECT_TRUE(store.thumbnail(id, 1.0));
    // The redraw is not called from the answer directly; it comes when the clock moves, and only
    // once.
    loop.advance(0.05);
    EXPECT_EQ(redraws, 1);

    // No image: the pending mark goes, so the next redraw asks again.
    EXPECT_FALSE(store.thumbnail(id, 2.0));
    // No image: the pending mark is cleared, so the next call sends a third request.
    grabber->answer(1, std::nullopt);
    loop.runPending();
    EXPECT_TRUE(store.pendingThumbs.isEmpty());
    EXPECT_FALSE(store.thumbnail(id, 2.0));
    EXPECT_EQ(grabber->requests.size(), 3u);
}

// 1500 entries plus the new one are kept (1501); at 1501 the cache is emptied before the new
// thumbnail goes in, leaving 1.
TEST_F(PicturesTest, ThumbnailCacheIsEmptiedOnlyPast1500) {
    const struct {
        qsizetype cached;
        qsizetype after;
    } cases[] = {{1500, 1501}, {1501, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cached);
        MediaStore store(loop);
        auto grabber = std::make_shared<FakeGrabber>();
        const QUuid id = QUuid::createUuid();
        store.runtimes.insert(id, bareRuntime(grabber));
        fill(store.thumbs, c.cached);
        store.thumbnail(id, 0.5);
        grabber->answer(0, filled(Qt::green));
        loop.runPending();
        EXPECT_EQ(store.thumbs.size(), c.after);
        EXPECT_TRUE(store.cachedThumbnail(id, 0.5));
        // Lets the timer set by the answer fire before the next case's store is made.
        loop.advance(0.05);
    }
}

// Same cap rule as thumbnails but at 600. Delivered frames are scaled to fit within 400 × 240.
TEST_F(PicturesTest, ScrubFrameCacheIsEmptiedOnlyPast600) {
    const QString video = silentVideo();
    ASSERT_FALSE(video.isEmpty());
    const struct {
        qsizetype cached;
        qsizetype after;
    } cases[] = {{600, 601}, {601, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cached);
        MediaStore store(loop);
        const QUuid id = QUuid::createUuid();
        const MediaRuntimePtr runtime = probed(video);
        ASSERT_TRUE(runtime);
        store.runtimes.insert(id, runtime);
        fill(store.scrubFrames, c.cached);
        QImage delivered;
        store.scrubFrame(id, 0.5, [&](QImage image) { delivered = image; });
        ASSERT_TRUE(pump([&] { return !delivered.isNull(); }));
        EXPECT_EQ(store.scrubFrames.size(), c.after);
        EXPECT_LE(delivered.width(), 400);
        EXPECT_LE(delivered.height(), 240);
    }
}

// 0.2504 s rounds to the 250 ms key, so the cached image is handed to the callback synchronously.
TEST_F(PicturesTest, CachedScrubFrameCompletesBeforeReturning) {
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    store.scrubFrames.insert(ThumbKey{id, 250}, filled(Qt::yellow));
    bool called = false;
    store.scrubFrame(id, 0.2504, [&](QImage image) {
        called = true;
        EXPECT_EQ(image.pixel(0, 0), QColor(Qt::yellow).rgb());
    });
    EXPECT_TRUE(called);
}

// Without a video track, no thumbnail, scrub, viewer or poster request may be queued, and no
// callback may run.
TEST_F(PicturesTest, SoundOnlyAssetGetsNoPictures) {
    const QString wav = toneWav();
    ASSERT_FALSE(wav.isEmpty());
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    const MediaRuntimePtr runtime = probed(wav);
    ASSERT_TRUE(runtime);
    ASSERT_FALSE(runtime->videoTrack);
    store.runtimes.insert(id, runtime);

    EXPECT_FALSE(store.thumbnail(id, 0.5));
    EXPECT_TRUE(store.pendingThumbs.isEmpty());
    bool called = false;
    store.scrubFrame(id, 0.5, [&](QImage) { called = true; });
    store.viewerFrame(id, true, 0.5, [&](QImage) { called = true; });
    MediaAsset asset;
    asset.id = id;
    asset.kind = MediaKind::audio;
    asset.duration = 2;
    store.requestPoster(asset, runtime, 0);
    loop.runPending();
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_FALSE(called);
    EXPECT_TRUE(store.posters().isEmpty());
}

// Poster time is min(duration / 10, 1 s): 4 s → 0.4 s (white frame 4), 30 s → 1 s (red frame 10),
// 0 s → 0 s (black). Each channel is allowed 40 levels of error from compression.
TEST_F(PicturesTest, PosterIsTakenAtATenthOfTheDurationAtMostOneSecond) {
    const QString video = markedVideo();
    ASSERT_FALSE(video.isEmpty());
    const MediaRuntimePtr runtime = probed(video);
    ASSERT_TRUE(runtime);
    MediaStore store(loop);
    const struct {
        double duration;
        QColor shown;
    } cases[] = {{4, Qt::white}, {30, Qt::red}, {0, Qt::black}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.duration);
        const MediaAsset asset = videoAsset(c.duration);
        store.runtimes.insert(asset.id, runtime);
        store.requestPoster(asset, runtime, 0);
        ASSERT_TRUE(pump([&] { return store.posters().contains(asset.id); }));
        const QImage poster = store.posters().value(asset.id);
        ASSERT_FALSE(poster.isNull());
        const QColor centre = poster.pixelColor(poster.width() / 2, poster.height() / 2);
        EXPECT_NEAR(centre.red(), c.shown.red(), 40);
        EXPECT_NEAR(centre.green(), c.shown.green(), 40);
        EXPECT_NEAR(centre.blue(), c.shown.blue(), 40);
    }
}

// The file is probed and then deleted, so every grab fails. Each round waits for the failure to be
// posted, runs it, and advances the clock by the retry timer it set. Six attempts give five waits
// doubling from 0.5 s, then nothing more is scheduled and no poster is ever published.
TEST_F(PicturesTest, FailingPosterIsRetriedFiveTimesWithGrowingWaits) {
    const QString video = silentVideo();
    ASSERT_FALSE(video.isEmpty());
    // Opened, then gone: every poster grabber of it fails.
    const QString copy = QDir(root.path()).filePath("gone.mp4");
    ASSERT_TRUE(QFile::copy(video, copy));
    const MediaRuntimePtr runtime = probed(copy);
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(QFile::remove(copy));

    RecordingLoop clock;
    MediaStore store(clock);
    const MediaAsset asset = videoAsset(2);
    store.runtimes.insert(asset.id, runtime);
    int published = 0;
    QObject::connect(&store, &MediaStore::postersChanged, [&] { ++published; });

    store.requestPoster(asset, runtime, 0);
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        // The failed answer comes back; the clock stands still meanwhile.
        ASSERT_TRUE(waitWithClockStopped(clock.inner, [&] { return clock.posts == attempt + 1; }));
        clock.inner.runPending();
        if (attempt < 5) {
            ASSERT_EQ(clock.waits.size(), std::size_t(attempt + 1));
            clock.inner.advance(clock.waits.back());
        }
    }
    EXPECT_EQ(clock.waits, (std::vector<double>{0.5, 1, 2, 4, 8}));
    EXPECT_EQ(clock.inner.pendingCount(), 0u);
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(store.posters().contains(asset.id));
}

// The answer comes from the grabber of a runtime that has been replaced, so the store discards it.
// The key stays pending, so asking again returns nothing, and forget is what clears it.
TEST_F(PicturesTest, AnswerForReplacedRuntimeIsDroppedAndStaysPending) {
    MediaStore store(loop);
    auto grabber = std::make_shared<FakeGrabber>();
    const QUuid id = QUuid::createUuid();
    store.runtimes.insert(id, bareRuntime(grabber));
    store.thumbnail(id, 1.0);
    store.runtimes.insert(id, bareRuntime(std::make_shared<FakeGrabber>()));

    grabber->answer(0, filled(Qt::green));
    loop.runPending();
    EXPECT_FALSE(store.cachedThumbnail(id, 1.0));
    EXPECT_TRUE(store.pendingThumbs.contains(ThumbKey{id, 1000}));
    EXPECT_FALSE(store.thumbnail(id, 1.0));
    store.forget(id);
    EXPECT_TRUE(store.pendingThumbs.isEmpty());
}

// A 320 × 240 frame is expected. BT.709 uses the same primaries as sRGB, which is what is checked.
// Viewer frames do not go into the scrub cache.
TEST_F(PicturesTest, ViewerFrameIsTaggedBt709) {
    const QString video = silentVideo();
    ASSERT_FALSE(video.isEmpty());
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    store.runtimes.insert(id, probed(video));
    QImage frame;
    store.viewerFrame(id, true, 1.0, [&](QImage image) { frame = image; });
    ASSERT_TRUE(pump([&] { return !frame.isNull(); }));
    EXPECT_EQ(frame.size(), QSize(320, 240));
    EXPECT_EQ(frame.colorSpace().primaries(), QColorSpace::Primaries::SRgb);
    EXPECT_TRUE(store.scrubFrames.isEmpty());
}

// A later request for a strip goes to the front of the queue, ahead of earlier ones.
TEST_F(PicturesTest, FilmstripFrameAsksForTheStripFirstInLine) {
    const QString video = silentVideo();
    ASSERT_FALSE(video.isEmpty());
    MediaStore store(loop);
    const MediaAsset first = videoAsset(2);
    const MediaAsset second = videoAsset(2);
    store.runtimes.insert(first.id, probed(video));
    store.runtimes.insert(second.id, probed(video));
    EXPECT_FALSE(store.filmstripFrame(first, 0.5));
    EXPECT_FALSE(store.filmstripFrame(second, 0.5));
    EXPECT_EQ(store.strips().queue(), (QList<QUuid>{second.id, first.id}));

    // With three frames over 2 s, 0.5 s selects the middle (green) one.
    store.strips().setStrip(first.id, {filled(Qt::red), filled(Qt::green), filled(Qt::blue)});
    const auto middle = store.filmstripFrame(first, 0.5);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->pixel(0, 0), QColor(Qt::green).rgb());
}

// The still and its poster must already be stored when onStillLoaded runs, while the id is still
// in opening; the id leaves opening only after the callback returns.
TEST_F(PicturesTest, LoadedStillBecomesStillAndPosterBeforeOpeningEnds) {
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    store.opening.insert(id);
    bool checked = false;
    store.onStillLoaded = [&] {
        checked = true;
        EXPECT_TRUE(store.still(id));
        EXPECT_TRUE(store.posters().contains(id));
        EXPECT_TRUE(store.opening.contains(id));
    };
    store.didLoadStill(filled(Qt::blue), id);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(store.opening.contains(id));
    EXPECT_EQ(store.posters().value(id).size(), QSize(8, 8));
}

// A file that looks like a PNG but has no image data must fail to load. Registering it must still
// end opening, with no still and no poster left.
TEST_F(PicturesTest, UndecodableImageLeavesNoStillNoPosterAndStopsOpening) {
    const QString path = QDir(root.path()).filePath("broken.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n but nothing after");
    file.close();
    EXPECT_FALSE(MediaStore::loadStill(path));

    MediaStore store(loop);
    MediaAsset asset;
    asset.kind = MediaKind::image;
    asset.path = path;
    store.markOpening({asset});
    ASSERT_TRUE(store.opening.contains(asset.id));
    store.registerImage(asset);
    ASSERT_TRUE(pump([&] { return !store.opening.contains(asset.id); }));
    EXPECT_FALSE(store.still(asset.id));
    EXPECT_FALSE(store.posters().contains(asset.id));
}

// Stored stills are scaled to at most 1920 on the long side and never enlarged: 4032 × 3024 → 1920
// × 1440, 1000 × 3000 → 640 × 1920. Loading with a large limit caps the long side at 3840 instead,
// so only the photo shrinks, to 3840 × 2880.
TEST_F(PicturesTest, StillsAreKeptAtTheViewersSizeAndReadLargerOnlyWhenAsked) {
    const struct {
        const char *name;
        QString size;
        QSize kept;
        QSize full; // at most 3840 on the long side
    } cases[] = {
        {"photo.jpg", "4032x3024", {1920, 1440}, {3840, 2880}},
        {"tall.png", "1000x3000", {640, 1920}, {1000, 3000}},
        {"small.png", "300x200", {300, 200}, {300, 200}},
    };
    MediaStore store(loop);
    for (const auto &c : cases) {
        const QString path = makeMedia(
            QString("kept-%1").arg(c.name),
            {"-f", "lavfi", "-i", "testsrc2=size=" + c.size, "-frames:v", "1", "-update", "1"});
        ASSERT_FALSE(path.isEmpty()) << c.name;
        MediaAsset asset;
        asset.kind = MediaKind::image;
        asset.path = path;
        store.markOpening({asset});
        store.registerImage(asset);
        ASSERT_TRUE(pump([&] { return !store.opening.contains(asset.id); })) << c.name;
        const std::optional<QImage> still = store.still(asset.id);
        ASSERT_TRUE(still) << c.name;
        EXPECT_EQ(still->size(), c.kept) << c.name;
        EXPECT_EQ(store.posters().value(asset.id).size(), c.kept) << c.name;
        const std::optional<QImage> full = MediaStore::loadStill(path, 100000);
        ASSERT_TRUE(full) << c.name;
        EXPECT_EQ(full->size(), c.full) << c.name;
    }
}
