/*
 * Queues proxy requests by asset id and builds them one at a time on a worker thread, with build()
 * or the injected Builder. The result is posted to the main loop and reaches finish(), which
 * stores it unless invalidate() marked that build stale meanwhile; it also queues any request
 * parked during the build and starts the next one. build() reuses a valid file through load().
 * Otherwise it decodes the video scaled to at most maxSide, writes one JPEG per slot behind a
 * zeroed table in a temporary file, fills in the table, renames the file into place and sweeps the
 * folder. load() maps a file read-only and checks its table into byte ranges, which image()
 * decodes one slot at a time, remembering the last.
 */
#include "media/ScrubCache.h"

#include "media/CacheNames.h"
#include "platform/BackgroundShare.h"
#include "platform/HeapPolicy.h"
#include "platform/MainLoop.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/PlaybackGate.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Beyond this a duration is not a media length but a fault; it would ask for a table of
// gigabytes.
constexpr double kMaxDuration = 1e7;

void putInt64(char *at, qint64 value) { qToLittleEndian<qint64>(value, at); }

qint64 int64At(const uchar *at) { return qFromLittleEndian<qint64>(at); }

// Waits until no tab plays; false when `stop` was set meanwhile.
bool waitIdle(const std::atomic<bool> *stop) {
    // Without a stop flag nothing can end the wait early, so it simply blocks.
    if (!stop) {
        PlaybackGate::waitUntilIdle();
        return true;
    }
    // The state lives in a shared pointer because the call-back may run after this function has
    // returned. `idle` being true also means no call-back is pending, so at most one is registered
    // at a time.
    struct Wake {
        std::mutex lock;
        std::condition_variable changed;
        bool idle = true; // true: no call-back registered
    };
    auto wake = std::make_shared<Wake>();
    // The gate is asked again after every wake-up, since playback may have started again before
    // this thread ran.
    while (PlaybackGate::busy()) {
        if (stop->load())
            return false;
        std::unique_lock lock(wake->lock);
        if (wake->idle) {
            wake->idle = false;
            // The lock is released while registering, so the call-back can take it whenever it
            // runs.
            lock.unlock();
            PlaybackGate::whenIdle([wake] {
                std::lock_guard inner(wake->lock);
                wake->idle = true;
                wake->changed.notify_all();
            });
            lock.lock();
        }
        // The time-out notices `stop`, which nothing signals here.
        wake->changed.wait_for(lock, std::chrono::milliseconds(50),
                               [&] { return wake->idle || stop->load(); });
    }
    return !stop->load();
}

bool stopped(const std::atomic<bool> *stop) { return stop && stop->load(); }

// The proxy file of one version of a media file.
QString proxyPathOf(const QString &mediaPath, const std::optional<MediaStore::FileStamp> &stamp) {
    // The name depends on the file's stamp, so a changed media file gets a new proxy name and its
    // old proxy is left to the sweep.
    return ScrubCache::folder() + u'/' + CacheNames::cacheFileStem(mediaPath, stamp) +
           ScrubCache::suffix;
}

QSize proxySize(QSize natural) {
    // Only shrinks, keeping the ratio and at least 1 pixel a side: 3840×2160 gives k = 0.5 and
    // 1920×1080; 4000×3000 gives k = 0.48 and 1920×1440.
    const int longSide = std::max(natural.width(), natural.height());
    const double k = std::min(ScrubCache::maxSide / double(longSide), 1.0);
    if (k >= 1.0)
        return natural;
    return QSize(std::max(1, int(std::lround(natural.width() * k))),
                 std::max(1, int(std::lround(natural.height() * k))));
}

bool writeAll(QFile &file, QByteArrayView bytes) {
    return file.write(bytes.data(), bytes.size()) == bytes.size();
}

// Sets the access time to now and leaves the modification time: the sweep evicts by last use,
// and noatime or relatime mounts do not keep access times by themselves.
void touchAccess(int fd) {
    // Errors are ignored; the file then only looks older to the sweep.
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ::futimens(fd, times);
}

} // namespace

ScrubCache::Mapping::~Mapping() {
    if (m_bytes)
        ::munmap(const_cast<uchar *>(m_bytes), size_t(m_size));
}

QByteArrayView ScrubCache::Store::frameBytes(qsizetype slot) const {
    // Ranges hold absolute offsets in the mapped file. Nothing checks `slot` here; frameIndex()
    // keeps it in range by clamping.
    const Range &r = ranges[size_t(slot)];
    return data->bytes().sliced(r.begin, r.end - r.begin);
}

ScrubCache::ScrubCache(Builder builder) : m_builder(std::move(builder)) {}

ScrubCache::~ScrubCache() {
    // The flag ends the default build at its next frame or gate wait. m_alive dies after this
    // body, so a result already posted finds its token gone.
    if (m_stop)
        m_stop->store(true);
    joinWorker();
}

void ScrubCache::joinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

bool ScrubCache::has(const QUuid &id) const { return m_frames.contains(id); }

std::optional<int> ScrubCache::frameIndex(const QUuid &id, double t) const {
    const auto it = m_frames.constFind(id);
    // A NaN would pass through std::clamp, so it is turned away here.
    if (it == m_frames.constEnd() || it->ranges.empty() || std::isnan(t))
        return std::nullopt;
    // Example: t = 1.04 s gives 12.48 and slot 12; t = -2 s gives slot 0; a time past the end
    // gives the last slot.
    const double last = double(it->ranges.size() - 1);
    // std::round halves away from zero; clamping first keeps the conversion defined.
    return int(std::clamp(std::round(t * rate), 0.0, last));
}

std::optional<QImage> ScrubCache::image(const QUuid &id, double t) {
    const std::optional<int> index = frameIndex(id, t);
    if (!index)
        return std::nullopt;
    // Times within one slot, such as 1.0 s and 1.02 s (both slot 12), reuse the remembered image.
    if (m_lastImage && m_lastImage->id == id && m_lastImage->index == *index)
        return m_lastImage->image;
    // Frames are written without a colour space, so none is applied on reading.
    const QImage decoded = QImage::fromData(m_frames[id].frameBytes(*index), "JPG");
    if (decoded.isNull())
        return std::nullopt;
    m_lastImage = LastImage{id, *index, decoded};
    return decoded;
}

void ScrubCache::request(const QUuid &id, const QUrl &file, double duration) {
    const Request entry{id, file.isLocalFile() ? file.toLocalFile() : file.toString(), duration};
    // An asset invalidated during its build has its new request parked here and queued once that
    // build ends; a later repeat replaces the parked one.
    if (m_working == id && m_stale.contains(id)) {
        m_again.insert(id, entry);
        return;
    }
    // `!(duration > 0)` also rejects NaN.
    if (m_frames.contains(id) || m_working == id || !(duration > 0))
        return;
    if (std::any_of(m_queue.cbegin(), m_queue.cend(), [&](const Request &r) { return r.id == id; }))
        return;
    m_queue.append(entry);
    startNext();
}

void ScrubCache::invalidate(const QUuid &id) {
    m_frames.remove(id);
    if (m_lastImage && m_lastImage->id == id)
        m_lastImage.reset();
    m_queue.removeIf([&](const Request &r) { return r.id == id; });
    // The stop flag ends a default build between frames; a custom Builder sees it only while
    // waiting in the gate. Either way, finish() drops the result.
    if (m_working == id) {
        // Its frames may be of contents the caller has just seen change.
        m_stale.insert(id);
        if (m_stop)
            m_stop->store(true);
    }
    // A request made during the build would otherwise bring the forgotten asset back.
    m_again.remove(id);
}

QList<QUuid> ScrubCache::queued() const {
    QList<QUuid> ids;
    for (const Request &r : m_queue)
        ids.append(r.id);
    return ids;
}

void ScrubCache::startNext() {
    if (m_working || m_queue.isEmpty())
        return;
    const Request next = m_queue.takeFirst();
    m_working = next.id;
    // The previous worker has already posted its result; the join makes sure its thread has ended
    // before m_worker is reused.
    joinWorker();
    // A fresh flag per build, so a stop meant for an earlier build cannot end this one.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    MainLoop *loop = &MainLoop::shared();
    std::weak_ptr<int> alive = m_alive;
    // The worker uses only its copies of the request, builder and flag; `this` is touched only
    // inside the closure posted back to the main thread.
    m_worker = std::thread([this, loop, alive, next, builder = m_builder, stop = m_stop] {
        // The build must not take time from playback or the interface.
        BackgroundShare::enter();
        const HeapPolicy::MediaWork working;
        std::optional<Store> store;
        if (builder) {
            // A custom builder is held in the gate here. build() waits by itself after trying the
            // file on disk, so an existing proxy loads without waiting for playback.
            if (waitIdle(stop.get()))
                store = builder(next.path, next.duration);
        } else {
            store = build(next.path, next.duration, stop.get());
        }
        // The closure runs on the main thread, where the cache also lives and dies, so a live
        // token there means `this` is still valid.
        loop->post([this, alive, id = next.id, store = std::move(store)]() mutable {
            if (alive.lock())
                finish(id, std::move(store));
        });
    });
}

void ScrubCache::finish(const QUuid &id, std::optional<Store> store) {
    joinWorker();
    m_working.reset();
    // A stale build's result is dropped, and any request parked during it takes its place in the
    // queue. A failed build stores nothing, so a later request tries again.
    if (m_stale.remove(id)) {
        if (const auto again = m_again.constFind(id); again != m_again.constEnd()) {
            m_queue.append(*again);
            m_again.erase(again);
        }
    } else if (store) {
        m_frames.insert(id, std::move(*store));
    }
    startNext();
}

QString ScrubCache::folder() { return CacheNames::cacheFolder(QStringLiteral("Scrub")); }

QString ScrubCache::proxyPath(const QString &mediaPath) {
    return proxyPathOf(mediaPath, MediaStore::stampOf(mediaPath));
}

std::optional<QByteArray> ScrubCache::encode(const QImage &frame) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    QImage image = frame;
    // IgnoreAspectRatio takes proxySize's rounded size exactly; that size already keeps the ratio.
    if (std::max(frame.width(), frame.height()) > maxSide)
        image =
            frame.scaled(proxySize(frame.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha; the frames of a video are opaque.
    image = image.convertToFormat(QImage::Format_RGB888);
    image.setColorSpace({});
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", jpegQuality) ||
        bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<ScrubCache::Store> ScrubCache::load(const QString &proxyFile) {
    const int fd = ::open(QFile::encodeName(proxyFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // A file of 8 bytes or fewer cannot hold a count and a frame.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 8) {
        ::close(fd);
        return std::nullopt;
    }
    const qint64 size = info.st_size;
    // The mapping stays valid after the descriptor is closed.
    void *mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return std::nullopt;
    }
    // Wrapped before any check, so every failure below unmaps through the Mapping's destructor.
    auto mapping = std::make_shared<const Mapping>(static_cast<const uchar *>(mapped), size);
    const uchar *bytes = static_cast<const uchar *>(mapped);

    const qint64 count = int64At(bytes);
    // The count is checked against the file before any multiplication, so 8 * count + 8
    // cannot overflow.
    if (count <= 0 || count > (size - 8) / 8) {
        ::close(fd);
        return std::nullopt;
    }
    // Example: a 1000-byte file with count 10 has its table end at 88 and 912 frame bytes. Each
    // end must rise strictly, up to 912, and slot i covers 88 + end[i-1] to 88 + end[i]. Bytes
    // past the last end are tolerated.
    const qint64 tableEnd = 8 * count + 8;
    const qint64 frameBytes = size - tableEnd;
    Store store;
    store.data = mapping;
    store.ranges.reserve(size_t(count));
    qint64 previous = 0;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 end = int64At(bytes + 8 + 8 * i);
        // Compared relative to the table's end, so no addition can overflow.
        if (end <= previous || end > frameBytes) {
            ::close(fd);
            return std::nullopt;
        }
        store.ranges.push_back({tableEnd + previous, tableEnd + end});
        previous = end;
    }
    // Marked used only once the file has passed every check.
    touchAccess(fd);
    ::close(fd);
    return store;
}

std::optional<ScrubCache::Store> ScrubCache::build(const QString &mediaPath, double duration,
                                                   const std::atomic<bool> *stop) {
    if (!(duration > 0) || !(duration <= kMaxDuration))
        return std::nullopt;
    // A valid proxy on disk is returned at once, without waiting for playback.
    if (auto existing = load(proxyPath(mediaPath)))
        return existing;
    if (!waitIdle(stop))
        return std::nullopt;
    // The version of the file the frames come from: the proxy is named after it, and none is
    // written when the file has changed by the end.
    const std::optional<MediaStore::FileStamp> stamp = MediaStore::stampOf(mediaPath);
    const QString finalPath = proxyPathOf(mediaPath, stamp);

    // The probe only reads the natural size; the second reader then decodes straight to the proxy
    // size as RGBA.
    AvVideoReader probe;
    if (!probe.open(mediaPath, {}))
        return std::nullopt;
    const QSize natural = probe.naturalSize();
    if (natural.isEmpty())
        return std::nullopt;
    AvVideoReader::Settings settings;
    settings.output = AvVideoReader::Output::rgba8;
    if (const QSize size = proxySize(natural); size != natural)
        settings.scaleTo = size;
    AvVideoReader reader;
    if (!reader.open(mediaPath, settings))
        return std::nullopt;

    // Slots cover 0 s to the end inclusive: 10 s gives 120 + 1 = 121 slots, and 0.05 s gives 2.
    const qint64 slotCount = qint64(std::ceil(rate * duration)) + 1;
    // One temporary file per build: builds of the same media in other tabs never share it, and
    // the final file is only ever replaced whole by a rename.
    QTemporaryFile part(QFileInfo(finalPath).absolutePath() + u'/' +
                        QFileInfo(finalPath).completeBaseName() + QStringLiteral(".XXXXXX.part"));
    // QTemporaryFile fills in the X's and deletes the file on every early return until
    // setAutoRemove(false).
    if (!part.open())
        return std::nullopt;
    {
        // The table is written last, once the ends are known, so its space is reserved with zeros:
        // 121 slots need 976 bytes.
        const QByteArray zeros(64 * 1024, '\0');
        for (qint64 left = 8 * slotCount + 8; left > 0; left -= zeros.size())
            if (!writeAll(part, QByteArrayView(zeros).first(std::min<qint64>(left, zeros.size()))))
                return std::nullopt;
    }

    std::vector<qint64> ends;
    ends.reserve(size_t(slotCount));
    qint64 total = 0;
    QByteArray lastFrame;
    // Ends are running totals counted from the table's end, the form load() checks.
    const auto append = [&](const QByteArray &bytes) {
        if (!writeAll(part, bytes))
            return false;
        total += bytes.size();
        ends.push_back(total);
        return true;
    };
    while (qint64(ends.size()) < slotCount) {
        std::optional<VideoFrame> frame = reader.next();
        if (!frame)
            break;
        if (PlaybackGate::busy() && !waitIdle(stop))
            return std::nullopt;
        if (stopped(stop))
            return std::nullopt;
        // A frame without an image fills no slot.
        if (frame->image.isNull())
            continue;
        const double p = frame->pts;
        // Slot j takes the first frame stamped at or after j / 12 - 1/24 s.
        bool encoded = false;
        // For a 30 fps source, the frame at 0.067 s fills slot 1 (0.083 ≤ 0.067 + 0.042), while
        // the one at 0.033 s fills nothing and is never encoded. A frame that covers several
        // slots, as in sources under 12 fps, is encoded once and written once per slot.
        while (qint64(ends.size()) < slotCount && double(ends.size()) / rate <= p + 0.5 / rate) {
            if (!encoded) {
                std::optional<QByteArray> bytes = encode(frame->image);
                if (!bytes)
                    return std::nullopt;
                lastFrame = std::move(*bytes);
                encoded = true;
            }
            if (!append(lastFrame))
                return std::nullopt;
        }
    }
    reader.cancelReading();
    if (lastFrame.isEmpty())
        return std::nullopt;
    // Slots past the stream's last frame repeat it, so the file always holds slotCount frames.
    while (qint64(ends.size()) < slotCount)
        if (!append(lastFrame))
            return std::nullopt;

    QByteArray table(qsizetype(8 * slotCount + 8), '\0');
    putInt64(table.data(), slotCount);
    for (size_t i = 0; i < ends.size(); ++i)
        putInt64(table.data() + 8 + 8 * i, ends[i]);
    // Seeking back overwrites the zeroed space with the count and ends.
    if (!part.seek(0) || !writeAll(part, table) || !part.flush())
        return std::nullopt;
    // A file rewritten while it was read gave frames of both versions, if any.
    if (stopped(stop) || MediaStore::stampOf(mediaPath) != stamp)
        return std::nullopt;
    // The temporary file lies in the final folder, so the rename replaces any existing proxy in
    // one step; a store that mapped the old file keeps its bytes.
    if (::rename(QFile::encodeName(part.fileName()).constData(),
                 QFile::encodeName(finalPath).constData()) != 0)
        return std::nullopt;
    // The file now lives under its final name, so QTemporaryFile must not delete it.
    part.setAutoRemove(false);
    part.close();
    sweep();
    return load(finalPath);
}

// Files of the two earlier formats go at once. Temporary ".part" files of running builds have
// another suffix, so they are neither counted nor removed. Example: with a 6 GB limit and proxies
// of 4 GB (oldest access) and 3 GB, the 4 GB file is deleted.
void ScrubCache::sweep(qint64 limitBytes) {
    const QDir dir(folder());
    if (!dir.exists())
        return;
    struct Item {
        QString path;
        timespec accessed{};
        qint64 size = 0;
    };
    std::vector<Item> items;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // QFileInfo::suffix has no leading dot.
    const QString own = suffix.mid(1);
    for (const QFileInfo &entry : entries) {
        const QString extension = entry.suffix();
        if (extension == QLatin1String("scrubhd") || extension == QLatin1String("scrub10")) {
            QFile::remove(entry.absoluteFilePath());
            continue;
        }
        if (extension != own)
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &info) != 0)
            continue;
        items.push_back({entry.absoluteFilePath(), info.st_atim, qint64(info.st_size)});
    }
    // Oldest access first, by seconds then nanoseconds; equal times keep directory order.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.accessed.tv_sec != b.accessed.tv_sec ? a.accessed.tv_sec < b.accessed.tv_sec
                                                      : a.accessed.tv_nsec < b.accessed.tv_nsec;
    });
    qint64 total = 0;
    for (const Item &item : items)
        total += item.size;
    for (const Item &item : items) {
        if (total <= limitBytes)
            break;
        QFile::remove(item.path);
        total -= item.size;
    }
}
