#include "platform/audio/AudioRenderer.h"

#include "platform/audio/AudioResampler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr double kHeldSeconds = 1.0;  // a renderer is ready while less than this is queued
constexpr double kRingSeconds = 2.25; // so a buffer of up to a second fits when ready
constexpr int kMaxSegments = 512;
constexpr double kContiguousSeconds = 0.0005; // a buffer this close to the last end joins it
constexpr double kDriftSeconds = 0.004;       // queued sound re-aligns beyond this drift
constexpr double kIdleStopSeconds = 1.0;      // the device stops after this long at rate 0
constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(250);

} // namespace

// Named, not anonymous: Impl holds it, and in a unity batch GCC warns of that.
namespace AudioRendererDetail {

// A run of frames queued back to back, in device frames on the render-time axis.
struct Segment {
    double start = 0; // render time × device rate
    quint64 ringPos = 0;
    qint64 frames = 0;
};

} // namespace AudioRendererDetail
using namespace AudioRendererDetail;

struct AudioRenderer::Impl {
    struct FreeRing {
        void operator()(float *p) const { std::free(p); }
    };

    std::atomic<float> volume{1.0f};
    std::atomic<int> status{int(Status::unknown)};

    std::mutex callbackLock;
    std::function<void()> flushedAutomatically;

    // Producer side: enqueue and flush.
    std::mutex enqueueLock;
    AudioResampler resampler;
    std::vector<float> converted;
    std::vector<float> remapped;
    int channels = 2;
    double outRate = 48000;
    bool runOpen = false;
    double runInRate = 0;
    int runInChannels = 0;
    double runNextInputTime = 0;    // render time the next contiguous input frame would have
    double runOutStart = 0;         // render time × outRate of the run's first output frame
    qint64 runOutFrames = 0;        // output frames of the run published so far
    double lastEndTime = -HUGE_VAL; // render time where the last queued buffer ended

    // Shared with the device thread, which only ever tries this lock.
    std::mutex lock;
    // From calloc: a block this large comes from the system already zeroed, so its pages are
    // touched only once sound is written. Each tab keeps spare renderers, and zeroing their
    // rings cost the start tens of milliseconds of page faults before the first window.
    std::unique_ptr<float[], FreeRing> ring;
    qint64 ringFrames = 0;
    quint64 writeFrame = 0;
    quint64 readFrame = 0;
    Segment segments[kMaxSegments];
    int segmentHead = 0;
    int segmentCount = 0;
    // Device thread only (under `lock`).
    bool aligned = false;
    double cursor = 0;

    Impl() { allocate(); }

    void allocate() {
        ringFrames = qint64(std::ceil(outRate * kRingSeconds));
        ring.reset(static_cast<float *>(
            std::calloc(size_t(ringFrames) * size_t(channels), sizeof(float))));
        if (!ring)
            throw std::bad_alloc();
        writeFrame = readFrame = 0;
        segmentHead = segmentCount = 0;
        aligned = false;
    }

    Segment &segmentAt(int i) { return segments[(segmentHead + i) % kMaxSegments]; }

    void popSegment() {
        Segment &head = segments[segmentHead];
        readFrame = head.ringPos + quint64(head.frames);
        segmentHead = (segmentHead + 1) % kMaxSegments;
        --segmentCount;
    }

    // Under enqueueLock.
    void flushLocked() {
        resampler.reset();
        runOpen = false;
        lastEndTime = -HUGE_VAL;
        std::lock_guard guard(lock);
        readFrame = writeFrame;
        segmentHead = segmentCount = 0;
        aligned = false;
    }

    void flush() {
        std::lock_guard guard(enqueueLock);
        flushLocked();
    }

    void setFormat(double rate, int deviceChannels) {
        std::lock_guard guard(enqueueLock);
        if (rate == outRate && deviceChannels == channels)
            return;
        flushLocked();
        std::lock_guard ringGuard(lock);
        outRate = rate;
        channels = deviceChannels;
        allocate();
    }

    void flushAutomatically(bool failed) {
        flush();
        if (failed)
            status = int(Status::failed);
        std::function<void()> call;
        {
            std::lock_guard guard(callbackLock);
            call = flushedAutomatically;
        }
        if (call)
            call();
    }

    qint64 queuedFrames() {
        std::lock_guard guard(lock);
        return qint64(writeFrame - readFrame);
    }

    bool isReady() {
        if (status == int(Status::failed))
            return false;
        std::lock_guard guard(lock);
        return qint64(writeFrame - readFrame) < qint64(outRate * kHeldSeconds) &&
               segmentCount < kMaxSegments - 2;
    }

    // Copies `frames` converted frames into the ring and queues them at `start` (render time ×
    // outRate), joining the last segment when they follow it. Under enqueueLock.
    bool publish(const float *data, qint64 frames, double start) {
        if (frames <= 0)
            return true;
        quint64 at;
        {
            std::lock_guard guard(lock);
            if (qint64(writeFrame - readFrame) + frames > ringFrames ||
                segmentCount >= kMaxSegments)
                return false;
            at = writeFrame;
        }
        // Only the producer writes beyond writeFrame, so the copy needs no lock.
        for (qint64 done = 0; done < frames;) {
            const qint64 slot = qint64((at + quint64(done)) % quint64(ringFrames));
            const qint64 n = std::min(frames - done, ringFrames - slot);
            std::copy_n(data + done * channels, n * channels, ring.get() + slot * channels);
            done += n;
        }
        std::lock_guard guard(lock);
        if (segmentCount > 0) {
            Segment &tail = segmentAt(segmentCount - 1);
            if (tail.ringPos + quint64(tail.frames) == at &&
                std::abs(tail.start + double(tail.frames) - start) < 0.01) {
                tail.frames += frames;
                writeFrame = at + quint64(frames);
                return true;
            }
        }
        segmentAt(segmentCount) = Segment{start, at, frames};
        ++segmentCount;
        writeFrame = at + quint64(frames);
        return true;
    }

    // Publishes what the resampler gave for the open run.
    bool publishConverted() {
        const qint64 frames = qint64(converted.size()) / channels;
        const bool ok = publish(converted.data(), frames, runOutStart + double(runOutFrames));
        if (ok)
            runOutFrames += frames;
        converted.clear();
        return ok;
    }

    bool closeRun() {
        if (!runOpen)
            return true;
        converted.clear();
        resampler.finish(converted);
        runOpen = false;
        return publishConverted();
    }

    bool enqueue(const AudioBuffer &buffer) {
        if (status == int(Status::failed))
            return false;
        if (buffer.frames <= 0 || buffer.channels <= 0 || !(buffer.sampleRate > 0) ||
            buffer.samples.size() < buffer.frames * buffer.channels)
            return false;
        std::lock_guard guard(enqueueLock);
        if (!isReady())
            return false;
        const double inRate = buffer.sampleRate;
        double startTime = buffer.presentationTime.seconds();
        qsizetype skip = 0;
        // The part of the buffer that an earlier buffer already covers is cut.
        if (startTime < lastEndTime - kContiguousSeconds) {
            skip = qsizetype(std::llround((lastEndTime - startTime) * inRate));
            if (skip >= buffer.frames)
                return true;
            startTime += double(skip) / inRate;
        }
        const qsizetype frames = buffer.frames - skip;
        // Back-to-back buffers continue the conversion run; anything else starts a new one.
        const bool continues = runOpen && runInRate == inRate && runInChannels == buffer.channels &&
                               std::abs(startTime - runNextInputTime) <= kContiguousSeconds;
        if (!continues) {
            if (!closeRun())
                return false;
            if (resampler.inRate() != inRate || resampler.outRate() != outRate ||
                resampler.channels() != channels)
                resampler.configure(inRate, outRate, channels);
            else
                resampler.reset();
            runOpen = true;
            runInRate = inRate;
            runInChannels = buffer.channels;
            runNextInputTime = startTime;
            runOutStart = startTime * outRate;
            runOutFrames = 0;
        }
        const float *input = buffer.samples.constData() + skip * buffer.channels;
        if (buffer.channels != channels) {
            remapped.resize(size_t(frames) * channels);
            for (qsizetype f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    remapped[size_t(f) * channels + c] =
                        input[f * buffer.channels + std::min(c, buffer.channels - 1)];
            input = remapped.data();
        }
        converted.clear();
        resampler.process(input, frames, converted);
        if (!publishConverted()) {
            // No room after all: the run's state would skip these frames, so start afresh.
            resampler.reset();
            runOpen = false;
            return false;
        }
        runNextInputTime = startTime + double(frames) / inRate;
        lastEndTime = std::max(lastEndTime, runNextInputTime);
        status = int(Status::rendering);
        return true;
    }

    // Device thread, under `lock`: adds the frames [from, count) of a period whose frame
    // `from` lies at `expected` (render time × device rate).
    void mix(float *out, qsizetype from, qsizetype count, double expected, float gain) {
        const qsizetype span = count - from;
        if (!aligned || std::abs(cursor - expected) > kDriftSeconds * outRate) {
            cursor = expected;
            aligned = true;
        }
        const double first = cursor;
        cursor += double(span);
        qsizetype j = from;
        while (j < count && segmentCount > 0) {
            const double pos = first + double(j - from);
            Segment &head = segments[segmentHead];
            const qint64 index = std::llround(pos - head.start);
            if (index >= head.frames) {
                popSegment();
                continue;
            }
            if (index < 0) {
                j += std::min<qsizetype>(qsizetype(-index), count - j);
                continue;
            }
            const qsizetype n = qsizetype(std::min<qint64>(head.frames - index, count - j));
            quint64 source = head.ringPos + quint64(index);
            for (qsizetype done = 0; done < n;) {
                const qint64 slot = qint64(source % quint64(ringFrames));
                const qsizetype run = qsizetype(std::min<qint64>(n - done, ringFrames - slot));
                const float *src = ring.get() + slot * channels;
                float *dst = out + (j + done) * channels;
                for (qsizetype k = 0; k < run * channels; ++k)
                    dst[k] += src[k] * gain;
                done += run;
                source += quint64(run);
            }
            j += n;
            head.start += double(index + n);
            head.ringPos += quint64(index + n);
            head.frames -= index + n;
            readFrame = head.ringPos;
            if (head.frames == 0)
                popSegment();
        }
    }
};

AudioRenderer::AudioRenderer() : d(std::make_shared<Impl>()) {}

AudioRenderer::~AudioRenderer() = default;

bool AudioRenderer::isReadyForMoreMediaData() const { return d->isReady(); }

bool AudioRenderer::enqueueSampleBuffer(const AudioBuffer &buffer) { return d->enqueue(buffer); }

void AudioRenderer::flush() { d->flush(); }

float AudioRenderer::volume() const { return d->volume.load(); }

void AudioRenderer::setVolume(float volume) {
    d->volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

AudioRenderer::Status AudioRenderer::status() const { return Status(d->status.load()); }

void AudioRenderer::setOnFlushedAutomatically(std::function<void()> flushed) {
    std::lock_guard guard(d->callbackLock);
    d->flushedAutomatically = std::move(flushed);
}

struct RenderSynchronizer::Impl {
    // What the device thread reads of the renderers: replaced whole, never changed in place.
    struct MixList {
        std::vector<std::shared_ptr<AudioRenderer::Impl>> renderers;
    };

    std::shared_ptr<AudioDevice> device;
    std::shared_ptr<PlayerClock> clock;
    AudioDevice::Format format;

    // Control state, never taken by the device thread.
    mutable std::mutex lock;
    QList<std::shared_ptr<AudioRenderer>> renderers;
    double rate = 0;
    MediaTime anchorTime;
    double anchorHost = 0;
    double idleSinceHost = 0;

    // Serializes starting and stopping the device; taken before `lock`, never after it.
    std::mutex deviceLock;
    bool deviceStarted = false;

    // The timebase as the device thread reads it: a sequence lock, odd while written.
    std::atomic<quint64> timebaseSequence{0};
    std::atomic<double> rtRate{0};
    std::atomic<double> rtAnchorTime{0};
    std::atomic<double> rtAnchorHost{0};

    std::atomic<const MixList *> mixList{nullptr};
    std::atomic<int> mixing{0};

    AudioDevice::WatchHandle deviceWatch = 0;
    PlayerClock::WatchHandle clockWatch = 0;
    std::thread housekeeping;
    std::mutex housekeepingLock;
    std::condition_variable housekeepingWake;
    bool ending = false;

    Impl(std::shared_ptr<AudioDevice> d) : device(std::move(d)) {
        if (!device)
            device = std::make_shared<NullAudioDevice>();
        clock = device->clock();
        format = device->format();
        format.channels = 2;
        if (format.sampleRate <= 0)
            format.sampleRate = 48000;
        anchorHost = clock->hostTime();
        idleSinceHost = anchorHost;
        mixList = new MixList;
    }

    ~Impl() { delete mixList.load(); }

    // Under `lock`.
    void publishTimebase() {
        timebaseSequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        rtRate.store(rate, std::memory_order_relaxed);
        rtAnchorTime.store(anchorTime.seconds(), std::memory_order_relaxed);
        rtAnchorHost.store(anchorHost, std::memory_order_relaxed);
        timebaseSequence.fetch_add(1, std::memory_order_release);
    }

    // Under `lock`: hands a new renderer list to the device thread and waits until no mix
    // still reads the old one.
    void publishRenderers() {
        auto *list = new MixList;
        for (const auto &renderer : renderers)
            list->renderers.push_back(renderer->d);
        // Sequentially consistent with the device thread's count-then-load, so a mix that
        // still reads the old list is always seen here.
        const MixList *old = mixList.exchange(list);
        while (mixing.load() != 0)
            std::this_thread::yield();
        delete old;
    }

    MediaTime timeAt(double hostTime) const {
        if (rate == 0 || hostTime <= anchorHost)
            return anchorTime;
        const auto delta = MediaTime::fromSeconds((hostTime - anchorHost) * rate, 1000000000);
        return delta ? anchorTime + *delta : anchorTime;
    }

    void setTimebase(double newRate, const MediaTime &time, double host) {
        if (!std::isfinite(newRate))
            return;
        {
            std::lock_guard guard(lock);
            if (rate != 0 && newRate == 0)
                idleSinceHost = clock->hostTime();
            rate = newRate;
            anchorTime = time;
            anchorHost = host;
            publishTimebase();
        }
        if (newRate > 0)
            ensureRunning();
    }

    // Device thread.
    void render(float *out, qsizetype frames, double hostTime) {
        std::fill_n(out, frames * format.channels, 0.0f);
        double r, t0, h0;
        for (;;) {
            const quint64 before = timebaseSequence.load(std::memory_order_acquire);
            r = rtRate.load(std::memory_order_relaxed);
            t0 = rtAnchorTime.load(std::memory_order_relaxed);
            h0 = rtAnchorHost.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (!(before & 1) && timebaseSequence.load(std::memory_order_relaxed) == before)
                break;
        }
        if (!(r > 0))
            return;
        const double deviceRate = format.sampleRate;
        qsizetype from = 0;
        if (hostTime < h0)
            from = qsizetype(std::ceil((h0 - hostTime) * deviceRate - 1e-6));
        if (from >= frames)
            return;
        const double expected = (t0 + (hostTime + double(from) / deviceRate - h0) * r) * deviceRate;
        mixing.fetch_add(1);
        const MixList *list = mixList.load();
        for (const auto &renderer : list->renderers) {
            // The producer holds this lock only for a few bookkeeping stores, so a short bounded
            // retry almost always gets it; skipping would drop a whole period of the lane.
            bool locked = renderer->lock.try_lock();
            for (int attempt = 0; !locked && attempt < 256; ++attempt) {
                std::this_thread::yield();
                locked = renderer->lock.try_lock();
            }
            if (!locked)
                continue;
            renderer->mix(out, from, frames, expected, renderer->volume.load());
            renderer->lock.unlock();
        }
        mixing.fetch_sub(1, std::memory_order_release);
    }

    void ensureRunning() {
        std::unique_lock guard(deviceLock);
        if (deviceStarted && device->isRunning())
            return;
        {
            std::lock_guard timebase(lock);
            idleSinceHost = clock->hostTime();
        }
        deviceStarted =
            device->start(format, [this](float *out, qsizetype frames, double hostTime) {
                render(out, frames, hostTime);
            });
        guard.unlock();
        if (!deviceStarted)
            flushAll(true);
    }

    void flushAll(bool failed) {
        QList<std::shared_ptr<AudioRenderer>> list;
        {
            std::lock_guard guard(lock);
            list = renderers;
        }
        for (const auto &renderer : list)
            renderer->d->flushAutomatically(failed);
    }

    void deviceChanged() { flushAll(false); }

    void runHousekeeping() {
        std::unique_lock wait(housekeepingLock);
        while (!ending) {
            housekeepingWake.wait_for(wait, kHousekeepingPeriod);
            if (ending)
                break;
            wait.unlock();
            bool failed = false;
            {
                std::lock_guard guard(deviceLock);
                if (deviceStarted) {
                    bool idle;
                    {
                        std::lock_guard timebase(lock);
                        idle = rate == 0 && clock->hostTime() - idleSinceHost >= kIdleStopSeconds;
                    }
                    if (!device->isRunning()) {
                        deviceStarted = false;
                        failed = true;
                    } else if (idle) {
                        deviceStarted = false;
                        device->stop();
                    }
                }
            }
            if (failed)
                flushAll(true);
            wait.lock();
        }
    }
};

RenderSynchronizer::RenderSynchronizer(std::shared_ptr<AudioDevice> device)
    : d(std::make_shared<Impl>(std::move(device))) {
    Impl *impl = d.get();
    d->deviceWatch = d->device->watchDefaultDevice([impl] { impl->deviceChanged(); });
    if (!d->clock->followsRealTime())
        d->clockWatch = d->clock->watch([impl] { impl->housekeepingWake.notify_all(); });
    d->housekeeping = std::thread([impl] { impl->runHousekeeping(); });
}

RenderSynchronizer::~RenderSynchronizer() {
    {
        std::lock_guard guard(d->housekeepingLock);
        d->ending = true;
    }
    d->housekeepingWake.notify_all();
    d->housekeeping.join();
    if (d->clockWatch)
        d->clock->unwatch(d->clockWatch);
    d->device->unwatchDefaultDevice(d->deviceWatch);
    std::lock_guard guard(d->deviceLock);
    if (d->deviceStarted)
        d->device->stop();
    d->deviceStarted = false;
}

void RenderSynchronizer::addRenderer(const std::shared_ptr<AudioRenderer> &renderer) {
    if (!renderer)
        return;
    renderer->d->setFormat(d->format.sampleRate, d->format.channels);
    {
        std::lock_guard guard(d->lock);
        if (d->renderers.contains(renderer))
            return;
        d->renderers.append(renderer);
        d->publishRenderers();
    }
    d->ensureRunning();
}

void RenderSynchronizer::removeRenderer(const std::shared_ptr<AudioRenderer> &renderer) {
    {
        std::lock_guard guard(d->lock);
        if (!d->renderers.removeOne(renderer))
            return;
        d->publishRenderers();
    }
    renderer->d->flush();
}

QList<std::shared_ptr<AudioRenderer>> RenderSynchronizer::renderers() const {
    std::lock_guard guard(d->lock);
    return d->renderers;
}

void RenderSynchronizer::setRate(double rate) {
    const double now = d->clock->hostTime();
    MediaTime time;
    {
        std::lock_guard guard(d->lock);
        time = d->timeAt(now);
    }
    d->setTimebase(rate, time, now);
}

void RenderSynchronizer::setRate(double rate, const MediaTime &time) {
    d->setTimebase(rate, time, d->clock->hostTime());
}

void RenderSynchronizer::setRate(double rate, const MediaTime &time, double hostTime) {
    d->setTimebase(rate, time, std::isfinite(hostTime) ? hostTime : d->clock->hostTime());
}

double RenderSynchronizer::rate() const {
    std::lock_guard guard(d->lock);
    return d->rate;
}

MediaTime RenderSynchronizer::currentTime() const { return time(d->clock->hostTime()); }

MediaTime RenderSynchronizer::time(double hostTime) const {
    std::lock_guard guard(d->lock);
    return d->timeAt(hostTime);
}

std::shared_ptr<PlayerClock> RenderSynchronizer::sourceClock() const { return d->clock; }

std::shared_ptr<AudioDevice> RenderSynchronizer::device() const { return d->device; }
