/*
 * Each guard runs a thread of its own that wakes every tick and cancels the reader once the time
 * since the last touch exceeds the time-out. The thread shares the Impl's lock, clock and stopped
 * flag with touch and stop. The destructor stops the watch and joins the thread.
 */
#include "StallGuard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

} // namespace

struct StallGuard::Impl {
    std::weak_ptr<ReadCancel> reader;
    Clock::duration timeout;
    Clock::duration tick;

    std::mutex lock;
    std::condition_variable wake;
    Clock::time_point last = Clock::now();
    bool stopped = false;
    std::thread watch;

    void run() {
        Clock::time_point due = Clock::now() + tick;
        std::unique_lock guard(lock);
        for (;;) {
            // wait_until returns the predicate, so a stop ends the loop without cancelling, and a
            // spurious wake only rechecks.
            if (wake.wait_until(guard, due, [this] { return stopped; }))
                return;
            // Advancing from the old due time keeps the looks on a fixed grid. With a 15 s
            // time-out and 2 s tick, a loop last touched at 0 is cancelled at the 16 s look.
            due += tick;
            if (Clock::now() - last > timeout) {
                stopped = true;
                // The stopped flag is set first so a later stop returns at once; the lock is
                // released so touch and stop never wait behind the cancel.
                guard.unlock();
                if (const ReadCancelPtr cancel = reader.lock())
                    cancel->cancel();
                return;
            }
        }
    }
};

StallGuard::StallGuard(const ReadCancelPtr &reader, double timeout, double tickInterval)
    : d(std::make_shared<Impl>()) {
    d->reader = reader;
    // A NaN or negative time-out cancels at the first look, as a zero one would; the upper
    // bound keeps the clock arithmetic from overflowing.
    d->timeout = seconds(std::isnan(timeout) ? 0.0 : std::clamp(timeout, 0.0, 1e9));
    d->tick = seconds(std::isnan(tickInterval) ? defaultTickInterval()
                                               : std::clamp(tickInterval, 0.001, 1e9));
    d->watch = std::thread([impl = d.get()] { impl->run(); });
}

StallGuard::~StallGuard() {
    stop();
    d->watch.join();
}

void StallGuard::touch() {
    std::lock_guard guard(d->lock);
    d->last = Clock::now();
}

void StallGuard::stop() {
    {
        std::lock_guard guard(d->lock);
        if (d->stopped)
            return;
        d->stopped = true;
    }
    d->wake.notify_all();
}
