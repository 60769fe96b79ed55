/*
 * Tests ScrubCache on two levels. The static file side covers four calls: load checks a proxy file
 * made of a count, one end offset per slot and the JPEG frames; build decodes media into one slot
 * per twelfth of a second; sweep trims the cache folder by access time; proxyPath names the file
 * for a media. The queue side covers a ScrubCache instance that builds requested proxies one at a
 * time off the test thread and serves slot images by time. Queue tests pass in HeldBuilder so the
 * test decides when each build returns, and PlaybackGate brackets the tests where building must
 * wait for playback.
 */
#include "media/ScrubCache.h"

#include "MediaTestSupport.h"
#include "platform/av/PlaybackGate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Eight little-endian bytes, the width load reads for the count and for each end.
QByteArray int64Bytes(qint64 value) {
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}

// A proxy file's bytes: the count, the ends and `frameBytes` bytes of frames.
QByteArray proxyBytes(qint64 count, const QList<qint64> &ends, qint64 frameBytes) {
    // The number of ends given need not match the count, which lets damaged headers be written.
    // For count 2, ends {4, 8} and 8 frame bytes, the file is 8 + 16 + 8 = 32 bytes.
    QByteArray bytes = int64Bytes(count);
    for (qint64 end : ends)
        bytes += int64Bytes(end);
    return bytes + QByteArray(frameBytes, 'f');
}

// True only if the file opens and every byte is written.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The default 64x48 matches the size of the generated test media.
QImage filledFrame(QColor colour, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// A valid proxy whose slots show the given colours.
QByteArray proxyOf(const QList<QColor> &colours) {
    // Each end is the running size of the encoded frames, so ends count from the first frame byte
    // rather than from the file start. The header is therefore built with no frame bytes and the
    // frames are appended after it.
    QByteArray frames;
    QList<qint64> ends;
    for (const QColor &c : colours) {
        frames += *ScrubCache::encode(filledFrame(c));
        ends.append(frames.size());
    }
    return proxyBytes(colours.size(), ends, 0) + frames;
}

// UTIME_OMIT leaves the modification time alone and only the access time is set, which lets a test
// stage sweep's oldest-first order.
void setAccessTime(const QString &path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Whole seconds of the last access. A failed stat leaves the zeroed struct, giving 0.
time_t accessTime(const QString &path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_atim.tv_sec;
}

// Hidden files are included and the list is sorted by name, so expected lists must be sorted the
// same way.
QStringList folderFiles() {
    return QDir(ScrubCache::folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// 30 frames per second, frame n a grey of luma 16 + 7n, so a picture tells its frame.
QString numberedFrames() {
    // At crf 1 the greys survive encoding nearly unchanged, so frameNumberOf can read the frame
    // number back.
    return makeMedia("scrub-numbered.mp4", {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30:d=1",
                                            "-vf", "format=yuv420p,geq=lum='16+7*N':cb=128:cr=128",
                                            "-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv420p"});
}

// The centre pixel's green holds the grey. Decoding stretches luma 16..235 to 0..255, so grey *
// 219 / 255 undoes that and / 7 gives n. Frame 14: luma 114 decodes to about 113, and 113 * 219 /
// 255 / 7 is about 13.9, which rounds to 14.
int frameNumberOf(const QImage &image) {
    const int grey = qGreen(image.pixel(image.width() / 2, image.height() / 2));
    return int(std::lround(grey * 219.0 / 255.0 / 7.0));
}

// The same frames, the first stamped 0.5 s.
QString lateFrames() {
    // setpts adds 0.5 s to every timestamp, so the frames run from 0.5 s to 0.5 + 29/30 s.
    return makeMedia("scrub-late.mp4",
                     {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30:d=1", "-vf",
                      "format=yuv420p,geq=lum='16+7*N':cb=128:cr=128,setpts=PTS+0.5/TB", "-c:v",
                      "libx264", "-crf", "1", "-pix_fmt", "yuv420p"});
}

// Uses MediaTest as it is: its root folder and its media helpers.
class ScrubCacheTest : public MediaTest {};

TEST_F(ScrubCacheTest, LoadRejectsDamagedFiles) {
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Each case must make load return nothing. The cases cover a file too short for a header, a
    // count not above zero, a header longer than the file, ends that are not strictly increasing
    // and positive, and a last end past the frame data.
    const Case cases[] = {
        {"eight bytes", int64Bytes(1)},
        {"zero count", proxyBytes(0, {}, 16)},
        {"negative count", proxyBytes(-1, {4}, 16)},
        {"count beyond the file", proxyBytes(3, {4, 8}, 4)},
        // 8 * count wraps to 8: a check after multiplying would accept it.
        {"count that overflows", proxyBytes(0x2000000000000000, {4}, 16)},
        {"largest count", proxyBytes(0x7fffffffffffffff, {4}, 16)},
        {"end of zero", proxyBytes(2, {0, 4}, 8)},
        {"equal ends", proxyBytes(2, {4, 4}, 8)},
        {"decreasing ends", proxyBytes(2, {6, 4}, 8)},
        {"negative end", proxyBytes(2, {-4, 4}, 8)},
        {"last end past the file", proxyBytes(2, {4, 9}, 8)},
        {"largest end", proxyBytes(1, {0x7fffffffffffffff}, 8)},
    };
    // One path is rewritten for each case, so each load sees only that case's bytes.
    const QString path = QDir(root.path()).filePath("damaged.scrubjpg");
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(path, c.bytes)) << c.name;
        EXPECT_FALSE(ScrubCache::load(path)) << c.name;
    }

    // Frames start after the 24-byte header (8 for the count, 8 per end), so ends 4 and 8 become
    // file ranges 24..28 and 28..32.
    ASSERT_TRUE(writeFile(path, proxyBytes(2, {4, 8}, 8)));
    const auto store = ScrubCache::load(path);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->ranges.size(), 2u);
    EXPECT_EQ(store->ranges[0].begin, 24);
    EXPECT_EQ(store->ranges[0].end, 28);
    EXPECT_EQ(store->ranges[1].begin, 28);
    EXPECT_EQ(store->ranges[1].end, 32);
    // A file that does not exist also yields nothing.
    EXPECT_FALSE(ScrubCache::load(QDir(root.path()).filePath("missing.scrubjpg")));
}

// load must refresh the access time that sweep orders by. Set to 1000 s before the load, it must
// land within the last minute afterwards.
TEST_F(ScrubCacheTest, LoadMarksTheFileUsedForTheSweep) {
    const QString path = QDir(root.path()).filePath("used.scrubjpg");
    ASSERT_TRUE(writeFile(path, proxyBytes(1, {4}, 4)));
    setAccessTime(path, 1000);
    ASSERT_TRUE(ScrubCache::load(path));
    EXPECT_GT(accessTime(path), time(nullptr) - 60);
}

TEST_F(ScrubCacheTest, BuildWritesOneFramePerTwelfthOfASecond) {
    const QString media = numberedFrames();
    ASSERT_FALSE(media.isEmpty());
    // A file with another scrub extension is planted before the build so the test can see what the
    // sweep removes.
    ASSERT_TRUE(writeFile(QDir(ScrubCache::folder()).filePath("old.scrub10"), "x"));

    // 1.5 s asks for 19 slots; the clip's frames end at 29/30 s.
    const auto store = ScrubCache::build(media, 1.5);
    ASSERT_TRUE(store);
    // 1.5 s is 18 twelfths, plus one slot for time 0, giving 19; 1.0 s gives 13 in the same way.
    ASSERT_EQ(store->ranges.size(), 19u);
    // The header is 8 bytes of count plus 8 per slot, 8 * 19 + 8 = 160, which is where slot 0's
    // bytes begin.
    EXPECT_EQ(store->ranges[0].begin, 8 * 19 + 8);
    EXPECT_EQ(folderFiles(), QStringList{QFileInfo(ScrubCache::proxyPath(media)).fileName()})
        << "the sweep after a new proxy deletes earlier formats; no temporary file is left";

    // Slot j shows the first frame stamped at or after j / 12 - 1/24 s.
    const struct {
        int slot;
        int frame;
    } cases[] = {{0, 0}, {1, 2}, {2, 4}, {6, 14}, {12, 29}, {13, 29}, {18, 29}};
    for (const auto &s : cases) {
        const QImage image = QImage::fromData(store->frameBytes(s.slot), "JPG");
        ASSERT_FALSE(image.isNull()) << "slot " << s.slot;
        EXPECT_EQ(image.size(), QSize(64, 48));
        EXPECT_EQ(frameNumberOf(image), s.frame) << "slot " << s.slot;
    }

    // The same media goes through the queue with the default builder. frameIndex maps 0.5 s to
    // slot 6, whose image is frame 14 as in the table above.
    ScrubCache cache;
    const QUuid id = QUuid::createUuid();
    cache.request(id, QUrl::fromLocalFile(media), 1.5);
    ASSERT_TRUE(pump([&] { return cache.has(id); }));
    EXPECT_EQ(cache.frameIndex(id, 0.5), 6);
    const auto image = cache.image(id, 0.5);
    ASSERT_TRUE(image);
    EXPECT_EQ(frameNumberOf(*image), 14);
}

TEST_F(ScrubCacheTest, SlotsBeforeALateFirstFrameShowIt) {
    const QString media = lateFrames();
    ASSERT_FALSE(media.isEmpty());
    const auto store = ScrubCache::build(media, 1.5);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->ranges.size(), 19u);
    // Slots 0 to 6 (up to 0.5 s + 1/24 s) take the first frame; slot 7 the frame at 7/12 s.
    const struct {
        int slot;
        int frame;
    } cases[] = {{0, 0}, {6, 0}, {7, 2}, {18, 29}};
    for (const auto &c : cases) {
        const QImage image = QImage::fromData(store->frameBytes(c.slot), "JPG");
        ASSERT_FALSE(image.isNull()) << "slot " << c.slot;
        EXPECT_EQ(frameNumberOf(image), c.frame) << "slot " << c.slot;
    }
}

TEST_F(ScrubCacheTest, ValidProxyOnDiskIsLoadedWithoutReadingTheMedia) {
    const QString media = numberedFrames();
    ASSERT_FALSE(media.isEmpty());
    // One slot, while the media would give 13: the file on disk is taken as it is.
    ASSERT_TRUE(writeFile(ScrubCache::proxyPath(media), proxyOf({Qt::red})));
    // A file of another scrub format is left in the folder; it must survive because no sweep runs.
    const QString earlier = QDir(ScrubCache::folder()).filePath("old.scrubhd");
    ASSERT_TRUE(writeFile(earlier, "x"));
    const auto store = ScrubCache::build(media, 1.0);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->ranges.size(), 1u);
    EXPECT_TRUE(QFile::exists(earlier)) << "no sweep without a new proxy";
}

TEST_F(ScrubCacheTest, FailedWriteLeavesNoFileAndNoSweep) {
    const QString media = numberedFrames();
    ASSERT_FALSE(media.isEmpty());
    const QString earlier = QDir(ScrubCache::folder()).filePath("old.scrub10");
    ASSERT_TRUE(writeFile(earlier, "x"));
    const QString proxy = QFileInfo(ScrubCache::proxyPath(media)).fileName();

    // Writes beyond 2 KiB fail with EFBIG instead of killing the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 2048;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto store = ScrubCache::build(media, 1.0);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(store);
    // Only the planted file remains: the failed build leaves no proxy and no temporary file, and
    // it does not sweep.
    EXPECT_EQ(folderFiles(), QStringList{"old.scrub10"});
}

// toneWav gives audio only, so build has no video to decode and the folder stays empty.
TEST_F(ScrubCacheTest, MediaWithoutVideoBuildsNothing) {
    const QString media = toneWav(1);
    ASSERT_FALSE(media.isEmpty());
    EXPECT_FALSE(ScrubCache::build(media, 1.0));
    EXPECT_TRUE(folderFiles().isEmpty());
}

TEST_F(ScrubCacheTest, ConcurrentBuildsOfOneMediaUseTheirOwnTemporaryFiles) {
    const QString media = numberedFrames();
    ASSERT_FALSE(media.isEmpty());
    // Each optional is written only by its own thread and read only after every join.
    std::optional<ScrubCache::Store> stores[3];
    {
        std::vector<std::thread> builds;
        for (auto &store : stores)
            builds.emplace_back([&store, media] { store = ScrubCache::build(media, 1.0); });
        for (std::thread &t : builds)
            t.join();
    }
    for (const auto &store : stores) {
        ASSERT_TRUE(store);
        ASSERT_EQ(store->ranges.size(), 13u);
        // Each mapping stays whole although a later build replaced the file under it.
        for (qsizetype slot = 0; slot < 13; ++slot)
            EXPECT_FALSE(QImage::fromData(store->frameBytes(slot), "JPG").isNull());
    }
    EXPECT_EQ(folderFiles(), QStringList{QFileInfo(ScrubCache::proxyPath(media)).fileName()});
}

TEST_F(ScrubCacheTest, SweepKeepsTheFolderWithinTheLimitOldestFirst) {
    struct Case {
        const char *name;
        qint64 limit;
        QStringList left;
    };
    // a (oldest) 100 bytes, b 200, c (newest) 300: 600 in all.
    const Case cases[] = {
        {"exactly at the limit", 600, {"a.scrubjpg", "b.scrubjpg", "c.scrubjpg"}},
        {"one byte over", 599, {"b.scrubjpg", "c.scrubjpg"}},
        {"still over after the oldest", 399, {"c.scrubjpg"}},
        {"nothing fits", 0, {}},
    };
    // These three names survive every case below, whatever their size and however small the limit.
    const QStringList others = {"d.strip", "e.scrubjpg.abcdef.part", "f.scrub709"};
    for (const Case &c : cases) {
        // Each case starts from a fresh folder, so one case's deletions do not carry over to the
        // next.
        QDir(ScrubCache::folder()).removeRecursively();
        const QDir dir(ScrubCache::folder());
        // Across the cases, old.scrubhd and old.scrub10 are always deleted. a, b and c go oldest
        // access first until the total fits: 599 removes a (600 - 100 = 500), and 399 removes a
        // and then b (500 - 200 = 300).
        const struct {
            const char *name;
            int size;
            time_t accessed;
        } files[] = {{"c.scrubjpg", 300, 3000},
                     {"a.scrubjpg", 100, 1000},
                     {"b.scrubjpg", 200, 2000},
                     {"old.scrubhd", 10, 10},
                     {"old.scrub10", 10, 10}};
        // Written in the order c, a, b, so only the staged access times, not name or write order,
        // can decide what goes.
        for (const auto &f : files) {
            ASSERT_TRUE(writeFile(dir.filePath(f.name), QByteArray(f.size, 'x')));
            setAccessTime(dir.filePath(f.name), f.accessed);
        }
        for (const QString &other : others)
            ASSERT_TRUE(writeFile(dir.filePath(other), QByteArray(1000, 'x')));

        ScrubCache::sweep(c.limit);
        QStringList expected = c.left + others;
        expected.sort();
        EXPECT_EQ(folderFiles(), expected) << c.name;
    }
}

// A builder the test releases one build at a time; it records what it was asked to build.
class HeldBuilder {
  public:
    explicit HeldBuilder(QString proxy) : m_proxy(std::move(proxy)) {}
    // Releasing everything frees any builder thread still waiting before the mutex and condition
    // variable are destroyed.
    ~HeldBuilder() { releaseAll(); }

    // Each call records its path and duration under the lock and wakes waiters. It then blocks
    // until release has been called more times than its index, so call n (counting from 0) returns
    // only after n + 1 releases. It loads the fixed proxy whatever path was asked.
    ScrubCache::Builder builder() {
        return [this](const QString &path, double duration) {
            std::unique_lock lock(m_lock);
            const int index = int(m_calls.size());
            m_calls.append({path, duration});
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released > index; });
            return ScrubCache::load(m_proxy);
        };
    }
    // Lets exactly one more held call return.
    void release() {
        std::lock_guard lock(m_lock);
        ++m_released;
        m_changed.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(m_lock);
        // 1 << 20 exceeds any call index these tests reach, so every waiting and later call
        // returns at once.
        m_released = 1 << 20;
        m_changed.notify_all();
    }
    // Returns a copy taken under the lock, because the building thread appends while the test
    // reads.
    QList<QPair<QString, double>> calls() const {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    qsizetype callCount() const { return calls().size(); }

    // Declared after the cache, so an early return never leaves its worker held.
    struct Guard {
        HeldBuilder &held;
        ~Guard() { held.releaseAll(); }
    };

  private:
    QString m_proxy;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    QList<QPair<QString, double>> m_calls;
    // The number of releases so far; a call with index i may return once this exceeds i.
    int m_released = 0;
};

class ScrubQueueTest : public MediaTest {
  protected:
    // Writes a three-slot proxy showing red, green and blue, which every builder in these tests
    // loads, so each built asset has 3 slots.
    void SetUp() override {
        MediaTest::SetUp();
        proxy = QDir(root.path()).filePath("colours.scrubjpg");
        ASSERT_TRUE(writeFile(proxy, proxyOf({Qt::red, Qt::green, Qt::blue})));
    }
    // These paths are never opened; the builders in these tests ignore the path and only record
    // it.
    QUrl url(const char *name) const { return QUrl::fromLocalFile(QString("/media/") + name); }

    QString proxy;
    // Declared in the fixture so it outlives each test's cache; the Guard, destroyed before the
    // cache, frees any held call first.
    std::unique_ptr<HeldBuilder> held;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
};

TEST_F(ScrubQueueTest, FrameIndexRoundsToTheNearestTwelfthWithinTheSlots) {
    ScrubCache cache([this](const QString &, double) { return ScrubCache::load(proxy); });
    EXPECT_FALSE(cache.frameIndex(a, 0));
    cache.request(a, url("a.mp4"), 1);
    ASSERT_TRUE(pump([&] { return cache.has(a); }));
    // With 3 slots, time * 12 is rounded and kept within 0..2. 0.04 * 12 = 0.48 goes to 0, exactly
    // 1/24 gives 0.5 and rounds up to 1, and 0.16 * 12 = 1.92 goes to 2. Negative times, times
    // past the end and the infinities go to the first or last slot, while NaN and an unrequested
    // id give nothing.
    const struct {
        double time;
        int slot;
    } cases[] = {{0.04, 0}, {1.0 / 24, 1}, {-1, 0},        {0.125, 2},
                 {0.16, 2}, {99, 2},       {-INFINITY, 0}, {INFINITY, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(cache.frameIndex(a, c.time), c.slot) << c.time;
    EXPECT_FALSE(cache.frameIndex(a, NAN));
}

TEST_F(ScrubQueueTest, ImageDecodesOncePerSlotAndInvalidateForgetsIt) {
    ScrubCache cache([this](const QString &, double) { return ScrubCache::load(proxy); });
    cache.request(a, url("a.mp4"), 1);
    cache.request(b, url("b.mp4"), 1);
    ASSERT_TRUE(pump([&] { return cache.has(a) && cache.has(b); }));

    EXPECT_FALSE(cache.image(c, 0)) << "no proxy";
    EXPECT_FALSE(cache.lastImage());
    // 0.08 * 12 = 0.96 rounds to slot 1, the green frame.
    const auto green = cache.image(a, 0.08);
    ASSERT_TRUE(green);
    EXPECT_GT(qGreen(green->pixel(5, 5)), 200);
    EXPECT_LT(qRed(green->pixel(5, 5)), 60);
    const auto again = cache.image(a, 0.1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cacheKey(), green->cacheKey()) << "same slot, same image, no decode";
    // A miss for an id without a proxy leaves lastImage on a.
    EXPECT_FALSE(cache.image(c, 0));
    ASSERT_TRUE(cache.lastImage());
    EXPECT_EQ(cache.lastImage()->id, a);

    // lastImage is dropped only when the asset it belongs to is invalidated.
    cache.invalidate(b);
    EXPECT_TRUE(cache.lastImage()) << "another asset's invalidate keeps it";
    cache.invalidate(a);
    EXPECT_FALSE(cache.lastImage());
    EXPECT_FALSE(cache.has(a));
    EXPECT_FALSE(cache.image(a, 0));
}

TEST_F(ScrubQueueTest, RequestsBuildOneAtATimeInOrder) {
    held = std::make_unique<HeldBuilder>(proxy);
    ScrubCache cache(held->builder());
    HeldBuilder::Guard guard{*held};
    // A second request for an id already working or queued is dropped, keeping its first url and
    // duration. A duration of zero or NaN is never queued. So a works while b and c wait.
    cache.request(a, url("a.mp4"), 1);
    cache.request(b, url("b1.mp4"), 2);
    cache.request(c, url("c.mp4"), 3);
    cache.request(b, url("b2.mp4"), 4);
    cache.request(a, url("a2.mp4"), 1);
    cache.request(QUuid::createUuid(), url("zero.mp4"), 0);
    cache.request(QUuid::createUuid(), url("nan.mp4"), NAN);
    EXPECT_EQ(cache.working(), a);
    EXPECT_EQ(cache.queued(), (QList<QUuid>{b, c}));

    // Each round waits for call i, then waits 0.05 s more to see that no further call starts
    // before the release.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(pump([&] { return held->callCount() == i; }));
        pump([] { return false; }, 0.05);
        EXPECT_EQ(held->callCount(), i) << "one build at a time";
        held->release();
    }
    ASSERT_TRUE(pump([&] { return cache.has(c); }));
    const QList<QPair<QString, double>> expected = {
        {"/media/a.mp4", 1}, {"/media/b1.mp4", 2}, {"/media/c.mp4", 3}};
    EXPECT_EQ(held->calls(), expected);
    EXPECT_TRUE(cache.has(a) && cache.has(b));

    cache.request(a, url("a3.mp4"), 1);
    EXPECT_FALSE(cache.working()) << "a loaded proxy is not built again";
}

TEST_F(ScrubQueueTest, InvalidateDuringABuildDropsItsResult) {
    struct Case {
        const char *name;
        bool requestAgain;
        bool forgetAgain;
        QStringList built;
    };
    const Case cases[] = {
        {"the latest request after invalidate is built",
         true,
         false,
         {"/media/a.mp4", "/media/a-newer.mp4"}},
        {"invalidate alone rebuilds nothing", false, false, {"/media/a.mp4"}},
        {"a second invalidate forgets the repeated request", true, true, {"/media/a.mp4"}},
    };
    // Each case gets a fresh builder and cache; at the end of the iteration the Guard is destroyed
    // before the cache.
    for (const Case &k : cases) {
        held = std::make_unique<HeldBuilder>(proxy);
        ScrubCache cache(held->builder());
        HeldBuilder::Guard guard{*held};
        cache.request(a, url("a.mp4"), 1);
        cache.request(b, url("b.mp4"), 1);
        // Invalidated while its builder runs (one that starts later is not begun at all).
        ASSERT_TRUE(pump([&] { return held->callCount() == 1; })) << k.name;
        // b waits behind a and is removed from the queue without its builder starting. a is then
        // invalidated while its call is held.
        cache.invalidate(b);
        EXPECT_TRUE(cache.queued().isEmpty()) << k.name;
        cache.invalidate(a);
        if (k.requestAgain) {
            // Requests made while a's stale build runs are not queued; the later one replaces the
            // earlier, so any rebuild uses a-newer.mp4 with duration 3.
            cache.request(a, url("a-new.mp4"), 2);
            cache.request(a, url("a-newer.mp4"), 3);
            EXPECT_TRUE(cache.queued().isEmpty()) << k.name;
        }
        if (k.forgetAgain)
            cache.invalidate(a);
        held->release();
        // Waits until the stale build has ended, or until the rebuild has already begun.
        ASSERT_TRUE(pump([&] { return cache.working() != a || held->callCount() == 2; }));
        EXPECT_FALSE(cache.has(a)) << k.name << ": the stale result is dropped";
        if (k.built.size() == 2) {
            ASSERT_TRUE(pump([&] { return held->callCount() == 2; })) << k.name;
            held->release();
            ASSERT_TRUE(pump([&] { return cache.has(a); })) << k.name;
        }
        QStringList built;
        for (const auto &call : held->calls())
            built.append(call.first);
        EXPECT_EQ(built.join(", ").toStdString(), k.built.join(", ").toStdString()) << k.name;
        if (k.built.size() == 2) {
            EXPECT_EQ(held->calls()[1].second, 3) << "with its own duration";
        }
        EXPECT_FALSE(cache.working()) << k.name;
        held->releaseAll();
    }
}

TEST_F(ScrubQueueTest, BuildWaitsWhilePlaying) {
    held = std::make_unique<HeldBuilder>(proxy);
    // Released in advance, so the only hold left is the one from PlaybackGate.
    held->releaseAll();
    ScrubCache cache(held->builder());
    HeldBuilder::Guard guard{*held};
    PlaybackGate::begin();
    cache.request(a, url("a.mp4"), 1);
    pump([] { return false; }, 0.3);
    EXPECT_EQ(held->callCount(), 0);
    PlaybackGate::end();
    ASSERT_TRUE(pump([&] { return cache.has(a); }));
}

TEST_F(ScrubQueueTest, ClosingTheCacheDuringAPausedBuildDoesNotHang) {
    held = std::make_unique<HeldBuilder>(proxy);
    // The cache is destroyed while its build waits for playback. Destruction must return, and the
    // builder is never called, even after playback ends and pending events run.
    PlaybackGate::begin();
    {
        ScrubCache cache(held->builder());
        HeldBuilder::Guard guard{*held};
        cache.request(a, url("a.mp4"), 1);
    }
    PlaybackGate::end();
    loop.runPending();
    EXPECT_EQ(held->callCount(), 0);
}

TEST_F(ScrubQueueTest, InvalidatingStopsABuildPausedForPlayback) {
    // A real build with the default builder. Playing keeps playback begun for the whole test, so
    // invalidate itself must end the paused build, and no proxy file may remain.
    const QString video = silentVideo();
    ASSERT_FALSE(video.isEmpty());
    struct Playing {
        Playing() { PlaybackGate::begin(); }
        ~Playing() { PlaybackGate::end(); }
    } playing;
    ScrubCache cache;
    cache.request(a, QUrl::fromLocalFile(video), 2);
    ASSERT_EQ(cache.working(), a);
    cache.invalidate(a);
    // Ended while the tab still plays, leaving nothing behind.
    EXPECT_TRUE(pump([&] { return !cache.working(); }));
    EXPECT_FALSE(cache.has(a));
    EXPECT_FALSE(QFile::exists(ScrubCache::proxyPath(video)));
}

} // namespace
