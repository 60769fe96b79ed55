/*
 * Answers frame requests of one video for reverse and forward playback. frame() splits time into
 * short chunks and decodes each chunk forward on a shared pool of 2 to 4 threads. It keeps at most
 * three chunks per instance, answers with the last frame before t, and queues the two chunks
 * before it. decodedFrame() reads forward through up to four open readers per instance and reuses
 * the one nearest t. A process-wide registry lists every instance; each new chunk or reader first
 * frees the chunks and readers of other instances nobody has asked for 2 s.
 */
#include "media/ReverseFrames.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using Clock = std::chrono::steady_clock;

// Test settings only (setSlowDecodesForTesting). A delayed decode ends early once the delay is
// taken back, so a test never leaves decodes asleep behind it.
std::atomic<qint64> chunkWaitMs{3000};
// Milliseconds a test adds before each decode starts; 0 adds none.
std::atomic<qint64> decodeDelayMs{0};
std::mutex slowLock;
std::condition_variable slowChanged;

// Sleeps up to the test delay, and wakes early once setSlowDecodesForTesting sets the delay back
// to 0.
void delayForTesting() {
    const qint64 delay = decodeDelayMs.load();
    if (delay <= 0)
        return;
    std::unique_lock lock(slowLock);
    slowChanged.wait_for(lock, std::chrono::milliseconds(delay),
                         [] { return decodeDelayMs.load() == 0; });
}
constexpr auto idleTime = std::chrono::seconds(2);
// Chunks queued before the current one; together with the current one they fill maxChunks.
constexpr qint64 aheadChunks = 2;
constexpr size_t maxChunks = aheadChunks + 1;
constexpr size_t maxStreams = 4;
// Frames each forward reader keeps behind its position.
constexpr size_t ringLength = 12;
// Seconds; later times give nothing rather than chunk numbers and seek targets that overflow.
constexpr double farBeyondAnyMedia = 1e12;
// Chunk bounds are times of this timescale, as the decoder's time ranges count them.
constexpr double timescale = 60000;

// A rate that is NaN, infinite or at most 1 frame per second falls back to 30.
double effectiveRate(double nominal) {
    return std::isfinite(nominal) && nominal > 1 ? nominal : 30;
}

AvVideoReader::Output readOutput(bool tenBit, AvVideoReader::Output output) {
    // Both read the colour as decoded; the bit depth is the instance's.
    if (output == AvVideoReader::Output::rgba8 || output == AvVideoReader::Output::rgba64)
        return tenBit ? AvVideoReader::Output::rgba64 : AvVideoReader::Output::rgba8;
    return output;
}

} // namespace

// Named, not anonymous: Impl holds them, and in a unity batch GCC warns of that.
namespace ReverseFramesDetail {

// What a read of one instance needs; queued decodes hold this, never the instance, so an
// instance freed meanwhile is never touched.
struct Source {
    QString path;
    AvVideoReader::Output output;
    QSize naturalSize;
};

// One decoded time slice: a pool job fills it once through finish(), and any number of requests
// read it after wait().
struct Chunk {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<VideoFrame> frames; // decode order
    qint64 lastUsed = 0;            // guarded by the instance's lock

    // True when the chunk was decoded in time.
    bool wait() {
        // Waits at most chunkWaitMs, 3 s unless a test changes it. After a timeout, the caller
        // still reads whatever frames the chunk holds, possibly none.
        std::unique_lock lock(mutex);
        return finished.wait_for(lock, std::chrono::milliseconds(chunkWaitMs.load()),
                                 [this] { return done; });
    }
    // Both finish() calls in decodeChunk cover every decode path, failures included, so waiters
    // are woken rather than left to time out.
    void finish(std::vector<VideoFrame> decoded) {
        {
            std::lock_guard lock(mutex);
            frames = std::move(decoded);
            done = true;
        }
        finished.notify_all();
    }
    // Scans back from the end of decode order for the first frame before `time`.
    std::optional<QImage> lastBefore(double time) {
        std::lock_guard lock(mutex);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->pts < time)
                return it->image;
        return std::nullopt;
    }
    std::optional<QImage> first() {
        std::lock_guard lock(mutex);
        return frames.empty() ? std::nullopt : std::optional(frames.front().image);
    }
    std::optional<QImage> last() {
        std::lock_guard lock(mutex);
        return frames.empty() ? std::nullopt : std::optional(frames.back().image);
    }
};

struct ForwardStream {
    int number = 0;
    int limit = 0;
    std::unique_ptr<AvVideoReader> reader;
    std::deque<VideoFrame> ring; // the newest frames read, oldest first
    // Starting at minus infinity makes the first request always read.
    double lastPTS = -std::numeric_limits<double>::infinity();
    qint64 lastUsed = 0;
    bool finished = false;

    // Reads forward until a frame later than t + 1 µs has been read or the file ends, keeping the
    // last 12 frames. It answers with the newest kept frame at or before that time. When every
    // kept frame is later, the oldest one is the answer.
    std::optional<QImage> frame(double t) {
        const double x = t + 0.000001;
        while (!finished && x > lastPTS) {
            auto next = reader->next();
            if (!next) {
                // At the end the reader is released; the ring still answers later requests.
                finished = true;
                reader.reset();
                break;
            }
            // Frames without a usable time or image are skipped and do not advance lastPTS.
            if (!std::isfinite(next->pts) || next->image.isNull())
                continue;
            lastPTS = next->pts;
            ring.push_back(std::move(*next));
            while (ring.size() > ringLength)
                ring.pop_front();
        }
        for (auto it = ring.rbegin(); it != ring.rend(); ++it)
            if (it->pts <= x)
                return it->image;
        return ring.empty() ? std::nullopt : std::optional(ring.front().image);
    }
};

} // namespace ReverseFramesDetail
using namespace ReverseFramesDetail;

namespace {

void decodeChunk(const Source &source, const std::shared_ptr<Chunk> &chunk, qint64 index, int size,
                 double length) {
    // Only this job holds a chunk that was evicted or swept and that no request waits for.
    const auto abandoned = [&chunk] { return chunk.use_count() == 1; };
    std::vector<VideoFrame> frames;
    delayForTesting();
    const QSize scaled = ReverseFrames::scaledSize(source.naturalSize, size);
    if (abandoned() || (scaled.isValid() && scaled.isEmpty())) {
        chunk->finish(std::move(frames));
        return;
    }
    // Bounds are rounded to 1/60000 s. The end of chunk i and the start of chunk i + 1 come from
    // the same product, so neighbouring chunks meet exactly: a length of 0.5 and index 3 give 1.5
    // ... 2.0.
    const double start = std::round(length * double(index) * timescale) / timescale;
    const double end = std::round(length * double(index + 1) * timescale) / timescale;
    AvVideoReader reader;
    if (reader.open(source.path, {source.output, scaled, false})) {
        reader.setTimeRange(start, end - start);
        while (auto frame = reader.next()) {
            // Half-open [start, end), both bounds shifted 0.1 ms earlier: a frame within 0.1 ms
            // before a bound falls in the later chunk, and no frame lands in two chunks.
            if (frame->pts >= start - 0.0001 && frame->pts < end - 0.0001 && !frame->image.isNull())
                frames.push_back(std::move(*frame));
            // Checked after every frame, so an abandoned decode stops early.
            if (abandoned())
                break;
        }
        reader.cancelReading();
    }
    chunk->finish(std::move(frames));
}

// The concurrent decode queue shared by all instances.
class DecodePool {
  public:
    static DecodePool &shared() {
        // Never destroyed: pool workers may still reach it while the program exits.
        static DecodePool &pool = *new DecodePool;
        return pool;
    }

    void run(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    ~DecodePool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto &thread : m_threads)
            thread.join();
    }

  private:
    DecodePool() {
        // A chunk and the one before it decode side by side; more threads only add contention.
        const int count = std::clamp(QThread::idealThreadCount(), 2, 4);
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    void work() {
        // Linux keeps 15 bytes of a thread's name.
        pthread_setname_np(pthread_self(), "lumo.reverse");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // Once stopping, a worker leaves even with jobs still queued.
                if (m_stopping)
                    return;
                // Jobs run in arrival order and outside the mutex, so a long decode never blocks
                // queueing.
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Weak references to live instances: a sweep can find the others without keeping them alive.
struct Registry {
    std::mutex lock;
    std::vector<std::weak_ptr<ReverseFrames>> live;

    void prune() {
        std::erase_if(live, [](const auto &entry) { return entry.expired(); });
    }
};

// Never freed: instances may still be released during static destruction.
Registry &registry() {
    static auto *instance = new Registry;
    return *instance;
}

using ChunkKey = std::pair<qint64, int>; // index, size

} // namespace

struct ReverseFrames::Impl {
    // Queued decode jobs copy this pointer, so they can still run after the instance is gone.
    std::shared_ptr<const Source> source;
    double fps = 30;

    // Short bookkeeping only, never held while decoding or waiting.
    mutable std::mutex lock;
    std::map<ChunkKey, std::shared_ptr<Chunk>> chunks;
    // Stamped onto each chunk as it is used; the smallest stamp marks the least recently used
    // chunk.
    qint64 clock = 0;
    std::optional<Clock::time_point> lastTouched; // none: never asked
    // Answers that waited past chunkWaitMs. It is atomic because frame() increments it outside the
    // lock.
    std::atomic<int> late{0};

    // Held for a whole decoded-frame request.
    mutable std::mutex forwardLock;
    std::vector<std::unique_ptr<ForwardStream>> forwards;
    qint64 forwardClock = 0;
    int streamsOpened = 0;

    // Idle means never asked, or last asked more than 2 s ago.
    bool isIdle(Clock::time_point now) const {
        return !lastTouched || now - *lastTouched > idleTime;
    }

    // Returns the cached chunk for (index, size) and stamps it as used. Otherwise it makes a new
    // chunk, evicts the least recently used others beyond three, sweeps idle instances and queues
    // the decode. Only a newly made chunk is decoded, so repeated requests share one decode.
    std::shared_ptr<Chunk> chunk(const ReverseFrames *self, qint64 index, int size, double length) {
        std::shared_ptr<Chunk> made;
        std::vector<std::shared_ptr<Chunk>> evicted; // their frames are freed outside the lock
        {
            std::lock_guard guard(lock);
            ++clock;
            lastTouched = Clock::now();
            const ChunkKey key{index, size};
            if (auto it = chunks.find(key); it != chunks.end()) {
                it->second->lastUsed = clock;
                return it->second;
            }
            made = std::make_shared<Chunk>();
            made->lastUsed = clock;
            chunks.emplace(key, made);
            // The new chunk is left out of the candidates, so its own insertion never evicts it.
            if (chunks.size() > maxChunks) {
                std::vector<std::pair<qint64, ChunkKey>> others;
                for (const auto &[otherKey, other] : chunks)
                    if (otherKey != key)
                        others.emplace_back(other->lastUsed, otherKey);
                std::sort(others.begin(), others.end());
                for (const auto &entry : others) {
                    if (chunks.size() <= maxChunks)
                        break;
                    auto it = chunks.find(entry.second);
                    evicted.push_back(std::move(it->second));
                    chunks.erase(it);
                }
            }
        }
        // Frames of evicted chunks may be freed here, outside the lock. A decode still running on
        // one of them stops once it is that chunk's only holder.
        evicted.clear();
        releaseIdle(self);
        // The job captures the source and the chunk, never the instance.
        DecodePool::shared().run([source = source, made, index, size, length] {
            decodeChunk(*source, made, index, size, length);
        });
        return made;
    }

    std::unique_ptr<ForwardStream> openStream(int size, double t) {
        auto reader = std::make_unique<AvVideoReader>();
        const QSize scaled = ReverseFrames::scaledSize(source->naturalSize, size, 2);
        if (!reader->open(source->path, {source->output, scaled, false}))
            return nullptr;
        // Starting two frame durations before t, clamped at 0, lets the ring hold the frame shown
        // at t; at 30 fps and t = 1.0 the read starts at about 0.933.
        reader->setTimeRange(std::max(t - 2 / fps, 0.0));
        auto stream = std::make_unique<ForwardStream>();
        stream->number = ++streamsOpened;
        stream->limit = size;
        stream->reader = std::move(reader);
        return stream;
    }

    // Frees what other instances hold once nobody has asked them for anything for 2 s. Their
    // locks are only tried: an instance busy with a request is not idle, and waiting for its
    // forward lock while holding our own could deadlock against its own sweep.
    static void releaseIdle(const ReverseFrames *self) {
        // Strong references are taken under the registry lock and used after it is released, so no
        // instance lock is taken while the registry is held.
        std::vector<std::shared_ptr<ReverseFrames>> others;
        {
            Registry &live = registry();
            std::lock_guard guard(live.lock);
            live.prune();
            for (const auto &entry : live.live)
                if (auto other = entry.lock(); other && other.get() != self)
                    others.push_back(std::move(other));
        }
        const auto now = Clock::now();
        for (const auto &other : others) {
            Impl &o = *other->d;
            std::map<ChunkKey, std::shared_ptr<Chunk>> dropped;
            {
                std::unique_lock guard(o.lock, std::try_to_lock);
                if (!guard.owns_lock() || !o.isIdle(now))
                    continue;
                // Swapping moves the chunks out; they are freed when `dropped` leaves scope, after
                // the lock is released.
                dropped.swap(o.chunks);
            }
            std::vector<std::unique_ptr<ForwardStream>> closed;
            std::unique_lock guard(o.forwardLock, std::try_to_lock);
            // Readers are closed only when the chunk side was idle too. They are freed after the
            // forward lock is released, because `closed` outlives the guard.
            if (guard.owns_lock())
                closed.swap(o.forwards);
        }
    }
};

std::shared_ptr<ReverseFrames> ReverseFrames::make(const QString &path, bool tenBit,
                                                   AvVideoReader::Output output, QSize naturalSize,
                                                   double nominalFrameRate) {
    std::shared_ptr<ReverseFrames> frames(new ReverseFrames);
    frames->d = std::make_unique<Impl>();
    frames->d->source =
        std::make_shared<const Source>(Source{path, readOutput(tenBit, output), naturalSize});
    frames->d->fps = effectiveRate(nominalFrameRate);
    Registry &live = registry();
    std::lock_guard guard(live.lock);
    live.prune();
    live.live.push_back(frames);
    return frames;
}

ReverseFrames::~ReverseFrames() {
    // This instance's weak entry has already expired by now, so pruning removes it.
    Registry &live = registry();
    std::lock_guard guard(live.lock);
    live.prune();
}

std::optional<QImage> ReverseFrames::frame(int size, double t) {
    if (!std::isfinite(t))
        return std::nullopt;
    const double length = chunkLength(size, d->fps);
    const double target = t - 0.000001;
    const double slice = std::floor(target / length);
    if (slice >= farBeyondAnyMedia)
        return std::nullopt;
    // Every time before 0 is answered from chunk 0 alike.
    const qint64 index = slice < 0 ? -1 : qint64(slice);
    const auto current = d->chunk(this, std::max<qint64>(index, 0), size, length);
    const bool inTime = current->wait();
    // A timeout counts as late; the answer then comes from whatever the chunk holds.
    if (!inTime)
        ++d->late;
    // The two chunks before are decoded ahead, side by side: one alone barely keeps up with
    // real time on two cores.
    for (qint64 ahead = index - 1; ahead >= std::max<qint64>(index - aheadChunks, 0); --ahead)
        d->chunk(this, ahead, size, length);
    // When this chunk has no frame before t, chunk 0 falls back to its own first frame, and later
    // chunks fall back to the previous chunk's last frame.
    if (auto image = current->lastBefore(target))
        return image;
    if (index <= 0)
        return current->first();
    const auto previous = d->chunk(this, index - 1, size, length);
    // Counted at most once per answer: only when the current chunk was in time.
    if (!previous->wait() && inTime)
        ++d->late;
    if (auto image = previous->last())
        return image;
    return current->first();
}

int ReverseFrames::lateAnswers() const { return d->late.load(); }

// Both values change under slowLock, so a waiting delayForTesting cannot miss the change between
// its check and its sleep.
void ReverseFrames::setSlowDecodesForTesting(std::chrono::milliseconds decodeDelay,
                                             std::chrono::milliseconds chunkWait) {
    {
        std::lock_guard lock(slowLock);
        decodeDelayMs = decodeDelay.count();
        chunkWaitMs = chunkWait.count();
    }
    slowChanged.notify_all();
}

// Setting lastTouched marks this instance as busy for other instances' sweeps. The forward lock
// then stays held while reading, so one instance serves forward requests one at a time.
std::optional<QImage> ReverseFrames::decodedFrame(int size, double t) {
    if (!std::isfinite(t) || t >= farBeyondAnyMedia)
        return std::nullopt;
    {
        std::lock_guard guard(d->lock);
        d->lastTouched = Clock::now();
    }
    std::lock_guard guard(d->forwardLock);
    const qint64 now = ++d->forwardClock;
    t = std::max(t, 0.0);

    ForwardStream *chosen = nullptr;
    // A reader qualifies when it has this size, its oldest kept frame is at or before t + 0.1 ms,
    // and its newest frame is at most 0.75 s before t. Of those, the reader whose newest frame is
    // nearest t wins; otherwise a new reader is opened.
    for (const auto &stream : d->forwards) {
        if (stream->limit != size || stream->ring.empty() ||
            stream->ring.front().pts > t + 0.0001 || stream->lastPTS + 0.75 < t)
            continue;
        if (!chosen || std::fabs(t - stream->lastPTS) < std::fabs(t - chosen->lastPTS))
            chosen = stream.get();
    }
    if (chosen) {
        chosen->lastUsed = now;
        if (auto image = chosen->frame(t))
            return image;
    }

    Impl::releaseIdle(this);
    auto opened = d->openStream(size, t);
    if (!opened)
        return std::nullopt;
    opened->lastUsed = now;
    ForwardStream *fresh = opened.get();
    d->forwards.push_back(std::move(opened));
    // The fresh reader carries the newest stamp, so the one dropped is always an older reader, and
    // `fresh` stays valid.
    if (d->forwards.size() > maxStreams) {
        const auto oldest = std::min_element(
            d->forwards.begin(), d->forwards.end(),
            [](const auto &a, const auto &b) { return a->lastUsed < b->lastUsed; });
        d->forwards.erase(oldest);
    }
    return fresh->frame(t);
}

double ReverseFrames::chunkLength(int size, double fps) {
    fps = effectiveRate(fps);
    if (size <= 2000)
        return std::clamp(16 / fps, 0.15, 0.5);
    return std::clamp(8 / fps, 0.1, 0.25);
}

// Fits the longest side to `size` with even sides. It returns an invalid size when the natural
// size is unknown or `size` is not at least 2% below the longest side. 1920×1080 at 1280 gives
// 1280×720; at 1900, 1900 × 1.02 = 1938 is not below 1920, so nothing is scaled.
QSize ReverseFrames::scaledSize(QSize naturalSize, int size, int minimumSide) {
    const double longest = std::max(naturalSize.width(), naturalSize.height());
    if (longest <= 0 || !(double(size) * 1.02 < longest))
        return {};
    const double scale = double(size) / longest;
    const auto side = [&](int natural) {
        const double even = 2 * std::round(double(natural) * scale / 2);
        return std::max(even > 0 ? int(even) : 0, minimumSide);
    };
    return {side(naturalSize.width()), side(naturalSize.height())};
}

QList<std::pair<qint64, int>> ReverseFrames::cachedChunksForTesting() const {
    std::lock_guard guard(d->lock);
    QList<std::pair<qint64, int>> keys;
    for (const auto &entry : d->chunks)
        keys.append(entry.first);
    return keys;
}

QList<int> ReverseFrames::openStreamsForTesting() const {
    std::lock_guard guard(d->forwardLock);
    QList<int> numbers;
    for (const auto &stream : d->forwards)
        numbers.append(stream->number);
    return numbers;
}
