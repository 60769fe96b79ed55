#include "ScrubStrips.h"

#include "media/CacheNames.h"
#include "platform/BackgroundShare.h"
#include "platform/HeapPolicy.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/PlaybackGate.h"
#include "platform/av/SourceColor.h"
#include "platform/av/VideoFrameSampler.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include <unistd.h>

namespace {

// The last frame stands this long before the end, where a frame is sure to exist.
constexpr double endMargin = 0.05;
// A frame stamped this little after a frame time still stands for it (time rounding).
constexpr double pickSlack = 0.001;
// Frame times further apart than this are read by separate readers, each seeking.
constexpr double groupGap = 3.0;
// Far more than 120 small JPEGs; a bigger file is not ours.
constexpr qint64 maxStripFileBytes = qint64(256) << 20;

std::optional<QByteArray> encodeJpeg(QImage image, SourceColor color) {
    image = SourceColor::applyLogConversion(image, color);
    if (image.isNull())
        return std::nullopt;
    if (image.width() > ScrubStrips::maxSide || image.height() > ScrubStrips::maxSide)
        image = image.scaled(ScrubStrips::maxSide, ScrubStrips::maxSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    if (image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(ScrubStrips::jpegQuality);
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// A decoded frame whose JPEG is made once, however many frame times it stands for.
struct Picked {
    QImage image;
    bool encoded = false;
    std::optional<QByteArray> bytes;

    const std::optional<QByteArray> &jpeg(SourceColor color) {
        if (!encoded) {
            bytes = encodeJpeg(std::move(image), color);
            image = QImage();
            encoded = true;
        }
        return bytes;
    }
};

// The strip file of one version of a media file.
QString stripFileOf(const QString &mediaPath, const std::optional<MediaStore::FileStamp> &stamp) {
    return CacheNames::cacheFolder(QStringLiteral("Scrub")) + u'/' +
           CacheNames::cacheFileStem(mediaPath, stamp) + QStringLiteral(".strip");
}

ScrubStrips::Frames readStripFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxStripFileBytes)
        return std::nullopt;
    return ScrubStrips::decodeStrip(file.readAll());
}

} // namespace

// What the store and one build thread share; outlives the store while the build ends.
struct ScrubStrips::Control : std::enable_shared_from_this<Control> {
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;
    bool closing = false; // the store goes away: nothing to report to
    unsigned long releases = 0;
    ReadCancelPtr reading;

    void cancel(bool storeClosing = false) {
        {
            std::lock_guard guard(lock);
            cancelled = true;
            closing = closing || storeClosing;
            if (reading)
                reading->cancel();
        }
        wake.notify_all();
    }
    bool isCancelled() {
        std::lock_guard guard(lock);
        return cancelled;
    }
    bool isClosing() {
        std::lock_guard guard(lock);
        return closing;
    }
    void setReading(ReadCancelPtr read) {
        std::lock_guard guard(lock);
        if (read && cancelled)
            read->cancel();
        reading = std::move(read);
    }
    // Waits in the playback gate until no tab plays, or until the build is cancelled (false).
    bool waitUntilIdle() {
        unsigned long seen = 0;
        {
            std::lock_guard guard(lock);
            seen = releases;
        }
        PlaybackGate::whenIdle([self = shared_from_this()] {
            {
                std::lock_guard guard(self->lock);
                ++self->releases;
            }
            self->wake.notify_all();
        });
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return cancelled || releases != seen; });
        return !cancelled;
    }
    // Between frames: waits only while a tab plays.
    bool proceed() { return PlaybackGate::busy() ? waitUntilIdle() : !isCancelled(); }
};

ScrubStrips::ScrubStrips(MainLoop &loop) : m_loop(loop) {}

ScrubStrips::~ScrubStrips() {
    if (m_control)
        m_control->cancel(true);
    if (m_thread.joinable())
        m_thread.join();
}

void ScrubStrips::request(const QUuid &id, const MediaRuntimePtr &runtime, bool urgent,
                          double duration) {
    const bool buildable =
        runtime && runtime->videoTrack && duration > 0 && std::isfinite(duration);
    if (m_working == id) {
        if (m_stale.contains(id) && buildable)
            m_again.insert(id, Entry{id, runtime, duration});
        return;
    }
    if (m_strips.contains(id) || !buildable)
        return;
    const auto queued =
        std::find_if(m_queue.begin(), m_queue.end(), [&](const Entry &e) { return e.id == id; });
    if (queued != m_queue.end()) {
        if (!urgent)
            return;
        m_queue.erase(queued);
    }
    if (urgent)
        m_queue.prepend(Entry{id, runtime, duration});
    else
        m_queue.append(Entry{id, runtime, duration});
    scheduleNext();
}

void ScrubStrips::invalidate(const QUuid &id) {
    m_strips.remove(id);
    m_queue.removeIf([&](const Entry &e) { return e.id == id; });
    // A request repeated before this must not bring the asset back when its build ends.
    m_again.remove(id);
    if (m_working == id) {
        // Its frames may be of contents the caller has just seen change.
        m_stale.insert(id);
        if (m_control)
            m_control->cancel();
    } else {
        m_stale.remove(id);
    }
    if (m_decodedFor == id) {
        m_decoded.clear();
        m_decodedFor.reset();
    }
}

std::optional<QImage> ScrubStrips::frame(const QUuid &id, double fraction) {
    const auto it = m_strips.constFind(id);
    if (it == m_strips.constEnd())
        return std::nullopt;
    const std::optional<int> index = frameIndex(int(it->frames.size()), fraction);
    if (!index)
        return std::nullopt;
    if (m_decodedFor != id) {
        m_decoded.clear();
        m_decodedFor = id;
    }
    if (const auto cached = m_decoded.constFind(*index); cached != m_decoded.constEnd())
        return *cached;
    QImage image;
    if (!image.loadFromData(it->frames.at(*index)) || image.isNull())
        return std::nullopt;
    m_decoded.insert(*index, image);
    return image;
}

int ScrubStrips::frameCount(double duration) {
    const double perSecond = std::trunc(duration * framesPerSecond);
    if (!(perSecond >= minFrames))
        return minFrames;
    return perSecond >= maxFrames ? maxFrames : int(perSecond);
}

double ScrubStrips::frameTime(int index, int count, double duration) {
    const double at = count > 1 ? duration * (double(index) / double(count - 1)) : 0.0;
    return std::min(at, std::max(duration - endMargin, 0.0));
}

std::optional<int> ScrubStrips::frameIndex(int count, double fraction) {
    if (count <= 0 || std::isnan(fraction))
        return std::nullopt;
    return int(std::round(std::clamp(fraction, 0.0, 1.0) * double(count - 1)));
}

QString ScrubStrips::stripFile(const QString &mediaPath) {
    return stripFileOf(mediaPath, MediaStore::stampOf(mediaPath));
}

QByteArray ScrubStrips::encodeStrip(const QList<QByteArray> &frames) {
    plist_t array = plist_new_array();
    for (const QByteArray &frame : frames)
        plist_array_append_item(array, plist_new_data(frame.constData(), uint64_t(frame.size())));
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &out, &length);
    QByteArray bytes = out ? QByteArray(out, qsizetype(length)) : QByteArray();
    if (out)
        plist_to_bin_free(out);
    plist_free(array);
    return bytes;
}

ScrubStrips::Frames ScrubStrips::decodeStrip(const QByteArray &bytes) {
    if (bytes.isEmpty() || bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    Frames frames;
    if (plist_get_node_type(root) == PLIST_ARRAY && plist_array_get_size(root) > 0) {
        frames.emplace();
        const uint32_t count = plist_array_get_size(root);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t item = plist_array_get_item(root, i);
            if (!item || plist_get_node_type(item) != PLIST_DATA) {
                frames.reset();
                break;
            }
            uint64_t length = 0;
            const char *data = plist_get_data_ptr(item, &length);
            frames->append(data ? QByteArray(data, qsizetype(length)) : QByteArray());
        }
    }
    plist_free(root);
    return frames;
}

ScrubStrips::Frames ScrubStrips::build(const MediaRuntimePtr &runtime, double duration) {
    return build(runtime, duration, nullptr);
}

ScrubStrips::Frames ScrubStrips::build(const MediaRuntimePtr &runtime, double duration,
                                       Control *control) {
    if (!runtime || !runtime->videoTrack)
        return std::nullopt;
    const QString path = runtime->asset.path();
    // The version of the file the frames come from: the strip is named after it, and none is
    // written when the file has changed by the end.
    const std::optional<MediaStore::FileStamp> stamp = MediaStore::stampOf(path);
    const QString file = stripFileOf(path, stamp);
    // Any non-empty strip is taken as it is; positions spread over the frames it has.
    if (Frames stored = readStripFile(file))
        return stored;

    const auto proceed = [control] {
        if (control)
            return control->proceed();
        if (PlaybackGate::busy())
            PlaybackGate::waitUntilIdle();
        return true;
    };
    const int count = frameCount(duration);
    QList<double> times;
    for (int i = 0; i < count; ++i)
        times.append(frameTime(i, count, duration));

    const AvAsset::Stream &stream = *runtime->videoTrack;
    const SourceColor color = runtime->sourceColor;
    const double trackStart = std::max(stream.startTime, 0.0);
    const double trackEnd = stream.duration > 0 ? stream.endTime() : trackStart + duration;
    AvVideoReader::Settings settings;
    settings.output = color.sdrReadOutput();
    settings.applyRotation = true;
    // The reader turns by whole quarters; scaling while decoding keeps skipped frames cheap.
    const bool quarterTurn = std::lround(stream.rotationDegrees / 90.0) % 2 != 0;
    settings.scaleTo = VideoFrameSampler::outputSize(
        quarterTurn ? stream.naturalHeight : stream.naturalWidth,
        quarterTurn ? stream.naturalWidth : stream.naturalHeight, maxSide, maxSide);

    QList<std::optional<QByteArray>> picked(count);
    for (int first = 0; first < count;) {
        int end = first + 1;
        while (end < count && times[end] - times[end - 1] <= groupGap)
            ++end;
        const QList<double> group = times.mid(first, end - first);
        const VideoFrameSampler::Window window =
            VideoFrameSampler::readWindow(group, trackStart, trackEnd);
        AvVideoReader reader;
        if (reader.open(path, settings)) {
            reader.setTimeRange(window.start, window.length);
            if (control)
                control->setReading(reader.canceller());
            // Each frame time takes the frame shown at it: the last one stamped at or before.
            std::optional<Picked> held;
            int k = first;
            while (k < end) {
                if (!proceed())
                    return std::nullopt;
                std::optional<VideoFrame> frame = reader.next();
                if (!frame)
                    break;
                if (!std::isfinite(frame->pts) || frame->image.isNull())
                    continue;
                Picked current;
                current.image = std::move(frame->image);
                for (; k < end && frame->pts > times[k] + pickSlack; ++k)
                    picked[k] = (held ? *held : current).jpeg(color);
                held = std::move(current);
            }
            for (; k < end && held; ++k)
                picked[k] = held->jpeg(color);
            if (control)
                control->setReading(nullptr);
            reader.cancelReading();
        }
        if (control && control->isCancelled())
            return std::nullopt;
        first = end;
    }

    // A frame that could not be had repeats the one before it; without one before, the strip
    // is incomplete.
    QList<QByteArray> frames;
    for (const std::optional<QByteArray> &bytes : picked) {
        if (bytes)
            frames.append(*bytes);
        else if (!frames.isEmpty())
            frames.append(frames.back());
    }
    if (frames.size() != count)
        return std::nullopt;
    // A unique temporary name moved into place: stores of other tabs may write the same file.
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(encodeStrip(frames));
    // A file rewritten while it was read gave frames of both versions, if any.
    if (MediaStore::stampOf(path) != stamp) {
        out.cancelWriting();
        return std::nullopt;
    }
    out.commit();
    return frames;
}

QList<QUuid> ScrubStrips::queue() const {
    QList<QUuid> ids;
    for (const Entry &entry : m_queue)
        ids.append(entry.id);
    return ids;
}

const ScrubStrips::Strip *ScrubStrips::strip(const QUuid &id) const {
    const auto it = m_strips.constFind(id);
    return it == m_strips.constEnd() ? nullptr : &*it;
}

void ScrubStrips::setStrip(const QUuid &id, QList<QByteArray> frames) {
    m_strips.insert(id, Strip{std::move(frames)});
    if (m_decodedFor == id) {
        m_decoded.clear();
        m_decodedFor.reset();
    }
}

void ScrubStrips::setStrip(const QUuid &id, const QList<QImage> &pictures) {
    QList<QByteArray> frames;
    for (const QImage &picture : pictures) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        frames.append(bytes);
    }
    setStrip(id, std::move(frames));
}

void ScrubStrips::scheduleNext() {
    if (m_nextScheduled || m_working || m_queue.isEmpty())
        return;
    m_nextScheduled = true;
    m_loop.post([this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.lock())
            return;
        m_nextScheduled = false;
        startNext();
    });
}

void ScrubStrips::startNext() {
    if (m_working || m_queue.isEmpty())
        return;
    Entry entry = m_queue.takeFirst();
    m_working = entry.id;
    // The previous build posted its result as its last act.
    if (m_thread.joinable())
        m_thread.join();
    m_control = std::make_shared<Control>();
    m_thread = std::thread([this, alive = std::weak_ptr<int>(m_alive), loop = &m_loop,
                            control = m_control, builder = m_builder, entry = std::move(entry)] {
        // Background work: a lower priority for this thread and the decoder threads it starts.
        BackgroundShare::enter();
        const HeapPolicy::MediaWork working;
        Frames frames;
        if (control->waitUntilIdle())
            frames = builder ? builder(entry.runtime, entry.duration)
                             : build(entry.runtime, entry.duration, control.get());
        // A cancelled build still reports, so the next one starts; only a closing store
        // has no one to report to.
        if (control->isClosing())
            return;
        if (control->isCancelled())
            frames.reset();
        loop->post([this, alive, id = entry.id, frames = std::move(frames)]() mutable {
            if (alive.lock())
                finish(id, std::move(frames));
        });
    });
}

void ScrubStrips::finish(const QUuid &id, Frames frames) {
    m_working.reset();
    if (m_stale.remove(id)) {
        if (const auto again = m_again.constFind(id); again != m_again.constEnd()) {
            m_queue.append(*again);
            m_again.erase(again);
        }
    } else if (frames && !frames->isEmpty()) {
        m_strips.insert(id, Strip{std::move(*frames)});
    }
    startNext();
}
