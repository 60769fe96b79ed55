/*
 * Gives freed heap memory back to the system once media work has gone quiet. Each MediaWork raises
 * a shared counter while it lives. When the last one ends, it stamps the time and starts at most
 * one detached trimmer thread. That thread waits until nothing is running and
 * MediaWork::quietSeconds have passed, then calls malloc_trim. mediaTrims counts finished trims.
 */
#include "platform/HeapPolicy.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <pthread.h>

namespace HeapPolicy {

namespace {

using Clock = std::chrono::steady_clock;

struct Idle {
    std::mutex lock;
    std::condition_variable changed;
    long working = 0;
    Clock::time_point lastEnded;
    bool trimmerWaiting = false;
    int trims = 0;

    // Never destroyed: work may end on threads still running while the program exits.
    static Idle &shared() {
        static auto *idle = new Idle;
        return *idle;
    }

    // Runs on its own thread until the work has been quiet long enough, trims, and ends.
    void waitAndTrim() {
        pthread_setname_np(pthread_self(), "lumo.trim");
        const auto quiet = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(MediaWork::quietSeconds));
        {
            std::unique_lock guard(lock);
            for (;;) {
                if (working > 0) {
                    changed.wait(guard);
                    continue;
                }
                // Work ending again moves lastEnded, so the due time moves too: an end at 10 s and
                // another at 11 s trims at 11 s plus the quiet time.
                const Clock::time_point due = lastEnded + quiet;
                if (Clock::now() >= due)
                    break;
                changed.wait_until(guard, due);
            }
            // This is cleared before trimming, so work that ends during the trim starts a new
            // trimmer.
            trimmerWaiting = false;
        }
        trimNow();
        std::lock_guard guard(lock);
        ++trims;
    }
};

} // namespace

void trimNow() { malloc_trim(0); }

void limitArenas() {
#ifdef M_ARENA_MAX
    // For example, 6 ideal threads give 12 arenas, clamped to 8; a single thread gives 2.
    mallopt(M_ARENA_MAX, std::clamp(2 * QThread::idealThreadCount(), 2, 8));
#endif
}

MediaWork::MediaWork() {
    Idle &idle = Idle::shared();
    {
        std::lock_guard guard(idle.lock);
        ++idle.working;
    }
    idle.changed.notify_all();
}

MediaWork::~MediaWork() {
    Idle &idle = Idle::shared();
    bool startTrimmer = false;
    {
        std::lock_guard guard(idle.lock);
        if (--idle.working > 0)
            return;
        idle.lastEnded = Clock::now();
        // A waiting trimmer is only woken to see the new end time; no second thread is started.
        startTrimmer = !idle.trimmerWaiting;
        idle.trimmerWaiting = true;
    }
    idle.changed.notify_all();
    if (startTrimmer)
        std::thread([&idle] { idle.waitAndTrim(); }).detach();
}

int mediaTrims() {
    Idle &idle = Idle::shared();
    std::lock_guard guard(idle.lock);
    return idle.trims;
}

} // namespace HeapPolicy
