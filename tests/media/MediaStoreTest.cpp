/*
 * Tests MediaStore on the fixture's manual loop, which the tests drive forward with loop.advance
 * or pump until background work lands. They cover visual updates that merge into one redraw per
 * timer interval, what forget drops and what it keeps, where a transcript comes from, and how
 * ThumbKey rounds. They also check that background jobs and grabbers outlive a forget or a
 * destroyed store without touching it. The store's own state is watched through LoopLink, the
 * static background-work counters and files on disk. One test writes to the process-wide
 * Transcripts store and removes its entry again before it ends.
 */
#include "media/MediaStore.h"
#include "../platform/Eventually.h"
#include "MediaTestSupport.h"
#include "media/LoopLink.h"
#include "media/Transcript.h"
#include "media/Transcripts.h"

#include <QFile>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Only video gets a picture size, 320x240; audio and image assets have width and height 0, and
// every asset lasts 2 seconds.
MediaAsset assetOf(MediaKind kind, const QString &path, bool hasAudio) {
    MediaAsset a;
    a.path = path;
    a.name = QStringLiteral("a");
    a.kind = kind;
    a.duration = 2;
    a.width = kind == MediaKind::video ? 320 : 0;
    a.height = kind == MediaKind::video ? 240 : 0;
    a.hasAudio = hasAudio;
    return a;
}

// Holds one transcript under the given id; assigning it to store.k5Archive makes that transcript
// visible to the store.
K5PortableArchive archiveWithTranscript(const QUuid &id, const QJsonObject &transcript) {
    K5PortableArchive archive;
    archive.transcripts.insert(id, transcript);
    return archive;
}

// Records the thread it ends on.
class WatchedGrabber : public FrameGrabber {
  public:
    explicit WatchedGrabber(std::shared_ptr<std::atomic<std::thread::id>> endedOn)
        : m_endedOn(std::move(endedOn)) {}
    // Runs when the last reference goes, so the stored id names the thread that released the
    // grabber.
    ~WatchedGrabber() override { m_endedOn->store(std::this_thread::get_id()); }
    // Completes at once with no image and the requested time; it never decodes, so releasing it is
    // never held up by a frame.
    void grabFrame(double seconds, Completion completion) override {
        completion(std::nullopt, seconds, {});
    }
    void cancelPending() override {}

  private:
    std::shared_ptr<std::atomic<std::thread::id>> m_endedOn;
};

} // namespace

class MediaStoreTest : public MediaTest {};

TEST_F(MediaStoreTest, VisualUpdatesCoalesceIntoOneRedrawPerInterval) {
    MediaStore store(loop);
    int redraws = 0;
    store.onVisualUpdate = [&] { ++redraws; };
    // Ten schedules 4 ms apart cover 40 ms, and none of them restarts the pending timer, so no
    // redraw happens yet.
    for (int i = 0; i < 10; ++i) {
        store.scheduleVisualUpdate();
        loop.advance(0.004);
    }
    EXPECT_EQ(redraws, 0);
    // 51 ms after the first schedule the timer has fired exactly once, which puts the interval
    // between 40 and 51 ms.
    loop.advance(0.011);
    EXPECT_EQ(redraws, 1);
    EXPECT_FALSE(store.visualUpdateScheduled);

    // The second round pins the interval more tightly: nothing at 49 ms, one redraw by 51 ms.
    store.scheduleVisualUpdate();
    loop.advance(0.049);
    EXPECT_EQ(redraws, 1);
    loop.advance(0.002);
    EXPECT_EQ(redraws, 2);
}

TEST_F(MediaStoreTest, VisualUpdateWithoutCallbackOnlyClearsTheFlag) {
    MediaStore store(loop);
    store.scheduleVisualUpdate();
    EXPECT_TRUE(store.visualUpdateScheduled);
    // The timer fires even with no callback set, and clearing the flag lets a later schedule arm
    // it again.
    loop.advance(0.1);
    EXPECT_FALSE(store.visualUpdateScheduled);
}

TEST_F(MediaStoreTest, ReleasedStoreIgnoresItsPendingVisualUpdate) {
    int redraws = 0;
    auto store = std::make_unique<MediaStore>(loop);
    store->onVisualUpdate = [&] { ++redraws; };
    store->scheduleVisualUpdate();
    // Destroys the store while its timer is still queued on the loop; the queued callback must not
    // reach the destroyed store.
    store.reset();
    loop.advance(0.1);
    EXPECT_EQ(redraws, 0);
}

TEST_F(MediaStoreTest, ForgetDropsTheAssetsCachesButNotItsJobs) {
    MediaStore store(loop);
    const MediaAsset film = assetOf(MediaKind::video, QStringLiteral("/media/film.mov"), true);
    const MediaAsset other = assetOf(MediaKind::video, QStringLiteral("/media/other.mov"), true);
    for (const MediaAsset &a : {film, other}) {
        store.markOpened(a);
        store.thumbs.insert(*ThumbKey::make(a.id, 1), QImage(4, 4, QImage::Format_RGB32));
        store.pendingThumbs.insert(*ThumbKey::make(a.id, 2));
        store.scrubFrames.insert(*ThumbKey::make(a.id, 1), QImage(4, 4, QImage::Format_RGB32));
        store.waveforms.insert(a.id, Waveform{});
        store.reversedWaveforms.insert(a.id, Waveform{});
        store.waveformJobs.insert(a.id);
        store.stamps.insert(a.id, MediaStore::FileStamp{1, {}, 0, 1});
        store.tagURLs.insert(a.id, QUrl::fromLocalFile(a.path));
    }
    // A reverse job is a running task, not a cache, so forget leaves it in place and does not
    // cancel it.
    const MediaTaskPtr job = MediaTask::make();
    store.reverseJobs.insert(film.id, job);

    // An id the store has never seen changes nothing: both runtimes and both thumbnails are still
    // there.
    store.forget(QUuid::createUuid());
    EXPECT_EQ(store.runtimes.size(), 2);
    EXPECT_EQ(store.thumbs.size(), 2);

    store.forget(film.id);
    EXPECT_FALSE(store.runtimes.contains(film.id));
    EXPECT_FALSE(store.posters().contains(film.id));
    EXPECT_FALSE(store.waveforms.contains(film.id));
    EXPECT_FALSE(store.reversedWaveforms.contains(film.id));
    EXPECT_FALSE(store.waveformJobs.contains(film.id));
    EXPECT_FALSE(store.stamps.contains(film.id));
    // Thumbnails, pending thumbnails and scrub frames are keyed by ThumbKey, which carries the
    // asset id, so only film's keys are removed.
    EXPECT_EQ(store.thumbs.keys(), QList<ThumbKey>{*ThumbKey::make(other.id, 1)});
    EXPECT_EQ(store.pendingThumbs, QSet<ThumbKey>{*ThumbKey::make(other.id, 2)});
    EXPECT_EQ(store.scrubFrames.keys(), QList<ThumbKey>{*ThumbKey::make(other.id, 1)});
    EXPECT_TRUE(store.runtimes.contains(other.id));
    EXPECT_TRUE(store.stamps.contains(other.id));
    EXPECT_EQ(store.reverseJobs.value(film.id), job);
    EXPECT_FALSE(job->isCancelled());
    // The tag URL survives the forget as well.
    EXPECT_TRUE(store.tagURLs.contains(film.id));
}

TEST_F(MediaStoreTest, ArchivedTranscriptWinsOverTheTranscriptStore) {
    MediaStore store(loop);
    // A random path keeps this test's entry in the shared Transcripts store apart from every other
    // run.
    const QString path = QStringLiteral("/media/talk-%1.wav").arg(QUuid::createUuid().toString());
    const MediaAsset talk = assetOf(MediaKind::audio, path, true);
    const MediaAsset photo = assetOf(MediaKind::image, QStringLiteral("/media/p.png"), false);
    const QJsonObject cached = Transcript({{1, 2, QStringLiteral("store")}}, "en_US").toJson();
    const QJsonObject archived{{QStringLiteral("from"), QStringLiteral("archive")}};
    Transcripts::shared().setTranscript(QUrl::fromLocalFile(path), cached);

    // The store consults the shared store only through a sound file it knows, and an asset it has
    // not opened gives it none.
    EXPECT_EQ(store.transcript(talk.id), std::nullopt); // not opened: no sound file known
    store.markOpened(talk);
    EXPECT_EQ(store.transcript(talk.id), cached);
    // Once the archive carries a transcript for the asset, that transcript replaces the cached
    // one.
    store.k5Archive = archiveWithTranscript(talk.id, archived);
    EXPECT_EQ(store.transcript(talk.id), archived);
    // The photo was never opened and has no sound, so no source has a transcript for it.
    EXPECT_EQ(store.transcript(photo.id), std::nullopt);
    // Removes the entry from the process-wide store so later tests do not see it.
    Transcripts::shared().forget(QUrl::fromLocalFile(path));
}

TEST_F(MediaStoreTest, AudioFileIsKnownOnlyForOpenedMediaWithSound) {
    MediaStore store(loop);
    const MediaAsset silent = assetOf(MediaKind::video, QStringLiteral("/media/s.mov"), false);
    const MediaAsset loud = assetOf(MediaKind::video, QStringLiteral("/media/l.mov"), true);
    store.markOpened(silent);
    store.markOpened(loud);
    EXPECT_EQ(store.audioFileURL(silent.id), std::nullopt);
    // The URL comes from the asset's own path, and only for an asset that has both been opened and
    // has sound.
    EXPECT_EQ(store.audioFileURL(loud.id), QUrl::fromLocalFile(loud.path));
}

// make turns seconds into whole milliseconds, rounding halves away from zero: 0.0015 gives 2 and
// -0.0025 gives -3. 9.2e15 s is 9.2e18 ms, which still fits in qint64. 9.3e15 s does not fit, and
// like infinity and NaN it gives no key.
TEST(ThumbKeys, RoundMillisecondsHalfAwayFromZero) {
    const QUuid id = QUuid::createUuid();
    const struct {
        double seconds;
        std::optional<qint64> ms;
    } cases[] = {
        {0.0025, 3},
        {2.0004, 2000},
        {1.2344, 1234},
        {-0.0025, -3},
        {0.0015, 2},
        {0, 0},
        {9.2e15, 9.2e18},
        {9.3e15, std::nullopt},
        {-9.3e15, std::nullopt},
        {qInf(), std::nullopt},
        {-qInf(), std::nullopt},
        {qQNaN(), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto key = ThumbKey::make(id, c.seconds);
        ASSERT_EQ(key.has_value(), c.ms.has_value()) << c.seconds;
        if (key) {
            EXPECT_EQ(key->ms, *c.ms) << c.seconds;
            EXPECT_EQ(key->asset, id);
        }
    }
    // 1.0001 s and 1.00012 s both round to 1000 ms, so the keys compare equal and hash alike.
    EXPECT_EQ(ThumbKey::make(id, 1.0001), ThumbKey::make(id, 1.00012));
    EXPECT_EQ(qHash(*ThumbKey::make(id, 1.0001)), qHash(*ThumbKey::make(id, 1.00012)));
}

TEST_F(MediaStoreTest, ForgottenRuntimesLetGoOfTheirGrabbersOffTheMainThread) {
    MediaStore store(loop);
    const MediaAsset film = assetOf(MediaKind::video, QStringLiteral("/media/film.mov"), true);
    store.markOpened(film);
    const auto endedOn = std::make_shared<std::atomic<std::thread::id>>();
    // A grabber waits for the frame it decodes before it ends; the main thread must not.
    store.runtimes.value(film.id)->generator = std::make_shared<WatchedGrabber>(endedOn);

    store.forget(film.id);
    // The release happens in the background, so the test polls until the grabber's destructor has
    // run.
    ASSERT_TRUE(eventually([&] { return endedOn->load() != std::thread::id(); }));
    EXPECT_NE(endedOn->load(), std::this_thread::get_id());
}

TEST_F(MediaStoreTest, JobsOfAClosedStorePostNothingToItsLoop) {
    const auto probed = MediaStore::probe(toneWav());
    ASSERT_TRUE(probed);
    // Removing the cache first forces the job to decode and write the file again, which shows when
    // the job has finished.
    const QString cacheFile = MediaStore::waveformCacheURL(probed->runtime->asset.path());
    QFile::remove(cacheFile);
    auto store = std::make_unique<MediaStore>(loop);
    // The link is taken before the store is destroyed; afterwards its loop pointer must be null.
    const std::shared_ptr<LoopLink> link = store->link();
    store->startWaveformJob(QUuid::createUuid(), probed->runtime);
    store.reset();
    // The job ends by writing its file and then posting; neither may reach a closed store's loop,
    // which may be gone with the store.
    ASSERT_TRUE(eventually([&] { return QFile::exists(cacheFile); }));
    // Waits for the background counter to reach zero, so the job's final post has either happened
    // or been skipped.
    ASSERT_TRUE(eventually([&] { return MediaStore::backgroundThreadsBusy() == 0; }));
    EXPECT_EQ(link->loop, nullptr);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(MediaStoreTest, AnAssetForgottenWhileItLoadsIsNotBroughtBack) {
    const QString photo =
        makeMedia(QStringLiteral("loading.png"), {"-f", "lavfi", "-i", "color=red:size=40x30",
                                                  "-frames:v", "1", "-f", "image2", "-c:v", "png"});
    const QString film = silentVideo();
    ASSERT_FALSE(photo.isEmpty() || film.isEmpty());
    MediaStore store(loop);
    const MediaAsset image = assetOf(MediaKind::image, photo, false);
    const MediaAsset video = assetOf(MediaKind::video, film, false);
    // Opens both and waits until their loads have ended and wait on the loop for their landing;
    // the flag turns true once the store says the open ended.
    const auto openBoth = [&] {
        auto opened = std::make_shared<bool>(false);
        // Both loads run in the background, but their results land only when the loop is pumped,
        // so the flag is still false here.
        store.open({image, video});
        store.whenOpened({image.id, video.id}, [opened] { *opened = true; });
        EXPECT_TRUE(MediaStore::waitForBackgroundWork(20000));
        EXPECT_FALSE(*opened);
        return opened;
    };

    auto opened = openBoth();
    // Forgets both assets while their results are still queued on the loop.
    store.forget(image.id);
    store.forget(video.id);
    ASSERT_TRUE(pump([&] { return *opened; })) << "whoever waits for the open is still told";
    // The late results do not bring the forgotten stills, posters or runtimes back.
    EXPECT_FALSE(store.stills.contains(image.id));
    EXPECT_FALSE(store.posters().contains(image.id));
    EXPECT_FALSE(store.runtimes.contains(video.id));

    // A load started after the forget lands as usual.
    opened = openBoth();
    ASSERT_TRUE(pump([&] { return *opened; }));
    EXPECT_TRUE(store.stills.contains(image.id));
    EXPECT_TRUE(store.runtimes.contains(video.id));
}
