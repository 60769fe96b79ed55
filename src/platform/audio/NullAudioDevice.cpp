/*
 * A null audio output that renders periods of silence-initialised frames on a schedule set by a
 * PlayerClock, with no hardware behind it. start either runs a thread that sleeps until each
 * period's end, when the clock follows real time, or registers a watcher that renders every due
 * period whenever the clock moves. Each period zeroes a buffer, calls the render function and then
 * the tap with the period's end plus the configured latency as host time, and counts the frames.
 * stopRunning stops the thread or the watcher before the render function is dropped, and the
 * destructor calls it.
 */
#include "platform/audio/AudioDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One nanosecond of tolerance when comparing the clock with a period's end.
constexpr double kClockSlack = 1e-9;

// Sums the four frame counts and divides by the nominal rate: 480 frames in total at 48000 Hz
// gives 0.01 s. A zero rate returns 0 instead of dividing.
double latencySeconds(const AudioDevice::Latency &latency) {
    if (latency.nominalRate <= 0)
        return 0;
    const double frames = double(latency.deviceLatency) + latency.safetyOffset +
                          latency.bufferFrameSize + latency.streamLatency;
    return frames / latency.nominalRate;
}

} // namespace

struct NullAudioDevice::Impl {
    std::shared_ptr<PlayerClock> clock;
    // Frames per period; the constructor raises anything below 1 to 1.
    qsizetype periodFrames = 480;

    // Guards everything below except the render state, which only the rendering thread
    // touches while running.
    mutable std::mutex lock;
    Latency latency;
    Format format;
    bool running = false;

    std::mutex tapLock;
    std::function<void(const float *, qsizetype, double)> tap;

    Render render;
    std::vector<float> buffer;
    // Clock time at start; period n ends at startHost + (n + 1) × periodSeconds().
    double startHost = 0;
    qint64 periodsDone = 0;
    // Atomic, so framesRendered() can read it without taking a lock.
    std::atomic<qint64> framesRendered{0};

    std::thread thread;
    std::condition_variable wake;
    bool stopping = false;
    // 0 means no watcher is registered.
    PlayerClock::WatchHandle watch = 0;

    double periodSeconds() const { return double(periodFrames) / format.sampleRate; }

    // Renders every period whose end the clock has passed. Called with `lock` not held.
    void renderDue(double now) {
        for (;;) {
            // Example: startHost 10 s, 480 frames at 48000 Hz (0.01 s per period) and periodsDone
            // 2 give an end at 10.03 s.
            const double end = startHost + double(periodsDone + 1) * periodSeconds();
            // A clock moved by sums of periods lands an ulp short of a period's end.
            if (now < end - kClockSlack)
                return;
            renderOne(end);
        }
    }

    void renderOne(double periodEnd) {
        // The latency is read under the lock because switchDevice may replace it from another
        // thread.
        double delay;
        {
            std::lock_guard guard(lock);
            delay = latencySeconds(latency);
        }
        const double hostTime = periodEnd + delay;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (render)
            render(buffer.data(), periodFrames, hostTime);
        // The tap runs under tapLock, so setTap waits for a tap call already in progress.
        std::lock_guard guard(tapLock);
        if (tap)
            tap(buffer.data(), periodFrames, hostTime);
        // Counters move only after both callbacks, so a period counts once it has been handed on.
        ++periodsDone;
        framesRendered.fetch_add(periodFrames);
    }

    // Waits on the condition variable under the lock so stopRunning's notify wakes it; continue
    // rechecks stopping and the time after early or spurious wakes.
    void runRealTime() {
        std::unique_lock guard(lock);
        while (!stopping) {
            const double due = startHost + double(periodsDone + 1) * periodSeconds();
            const double wait = due - clock->hostTime();
            if (wait > 0) {
                wake.wait_for(guard, std::chrono::duration<double>(wait));
                continue;
            }
            // Rendering happens with the lock released because renderOne takes it.
            guard.unlock();
            // After a long stall (a suspended process) skip ahead instead of rendering a burst.
            const double now = clock->hostTime();
            const double behind = now - due;
            // Example: 2 s behind with 10 ms periods skips 200 periods, and renderDue then renders
            // only what is still due.
            if (behind > 0.5)
                periodsDone += qint64(behind / periodSeconds());
            renderDue(now);
            guard.lock();
        }
    }

    // running and the watch handle are cleared under the lock, but the thread join and unwatch run
    // with it released, since both the thread and a watcher's render take it. render is cleared
    // last, once no render can still be running.
    void stopRunning() {
        std::unique_lock guard(lock);
        if (!running)
            return;
        running = false;
        stopping = true;
        const PlayerClock::WatchHandle handle = watch;
        watch = 0;
        guard.unlock();
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        if (handle)
            clock->unwatch(handle); // waits for a render in progress
        guard.lock();
        render = nullptr;
    }
};

NullAudioDevice::NullAudioDevice(std::shared_ptr<PlayerClock> clock, qsizetype periodFrames,
                                 Latency latency)
    : d(std::make_unique<Impl>()) {
    // A null clock falls back to the steady clock.
    d->clock = clock ? std::move(clock) : PlayerClock::steady();
    d->periodFrames = std::max<qsizetype>(1, periodFrames);
    d->latency = latency;
    // A known nominal rate becomes the sample rate that format() reports before start.
    if (latency.nominalRate > 0)
        d->format.sampleRate = int(latency.nominalRate);
}

NullAudioDevice::~NullAudioDevice() { d->stopRunning(); }

bool NullAudioDevice::start(const Format &format, Render render) {
    if (format.sampleRate <= 0 || format.channels <= 0)
        return false;
    d->stopRunning();
    // Only a real-time clock gets a thread; any other clock drives rendering through its watcher.
    const bool ownThread = d->clock->followsRealTime();
    {
        std::lock_guard guard(d->lock);
        d->format = format;
        d->render = std::move(render);
        d->buffer.assign(size_t(d->periodFrames) * size_t(format.channels), 0.0f);
        d->startHost = d->clock->hostTime();
        d->periodsDone = 0;
        d->framesRendered = 0;
        d->stopping = false;
        d->running = true;
        if (ownThread)
            d->thread = std::thread([impl = d.get()] { impl->runRealTime(); });
    }
    if (!ownThread) {
        // Outside `lock`: the clock calls its watchers under a lock of its own, and a render
        // takes `lock`.
        const auto handle =
            d->clock->watch([impl = d.get()] { impl->renderDue(impl->clock->hostTime()); });
        std::lock_guard guard(d->lock);
        d->watch = handle;
    }
    return true;
}

void NullAudioDevice::stop() { d->stopRunning(); }

bool NullAudioDevice::isRunning() const {
    std::lock_guard guard(d->lock);
    return d->running;
}

AudioDevice::Format NullAudioDevice::format() const {
    std::lock_guard guard(d->lock);
    return d->format;
}

std::optional<AudioDevice::Latency> NullAudioDevice::latency() const {
    std::lock_guard guard(d->lock);
    return d->latency;
}

std::shared_ptr<PlayerClock> NullAudioDevice::clock() const { return d->clock; }

// Later periods use the new latency in their host times; listeners are then told the default
// device changed.
void NullAudioDevice::switchDevice(const Latency &latency) {
    {
        std::lock_guard guard(d->lock);
        d->latency = latency;
    }
    defaultDeviceChanged();
}

void NullAudioDevice::setTap(
    std::function<void(const float *frames, qsizetype count, double hostTime)> tap) {
    std::lock_guard guard(d->tapLock);
    d->tap = std::move(tap);
}

qint64 NullAudioDevice::framesRendered() const { return d->framesRendered.load(); }
