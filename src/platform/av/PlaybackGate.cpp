#include "PlaybackGate.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex lock;
    std::condition_variable idle;
    long activePlayers = 0;
    // Moments the window holds the cores (holdFor), each ending at its time.
    std::vector<Clock::time_point> holds;
    std::condition_variable holdsChanged;
    bool holdTimer = false;
    // Counts the moments the gate emptied: a waiter is released by the end that emptied it
    // even when a new player begins before it wakes.
    unsigned long releases = 0;
    std::vector<std::function<void()>> waiters;

    bool isIdle() const { return activePlayers == 0 && holds.empty(); }
};

State &state() {
    // Never destroyed: pool workers and the hold timer may still reach it while the program exits.
    static State &s = *new State;
    return s;
}

// Under the lock: when the gate is empty now, takes the waiters to resume.
std::vector<std::function<void()>> takeWaitersIfIdle(State &s) {
    std::vector<std::function<void()>> released;
    if (s.isIdle()) {
        released.swap(s.waiters);
        ++s.releases;
    }
    return released;
}

void resumeAll(State &s, const std::vector<std::function<void()>> &released) {
    s.idle.notify_all();
    for (const auto &resume : released)
        resume();
}

// Ends the holds as their times come; one thread for the whole process, made with the first.
void runHoldTimer() {
    State &s = state();
    std::unique_lock lock(s.lock);
    for (;;) {
        if (s.holds.empty()) {
            s.holdsChanged.wait(lock);
            continue;
        }
        const Clock::time_point first = *std::min_element(s.holds.begin(), s.holds.end());
        if (Clock::now() < first) {
            s.holdsChanged.wait_until(lock, first);
            continue;
        }
        const Clock::time_point now = Clock::now();
        std::erase_if(s.holds, [now](Clock::time_point end) { return end <= now; });
        const auto released = takeWaitersIfIdle(s);
        lock.unlock();
        resumeAll(s, released);
        lock.lock();
    }
}

} // namespace

namespace PlaybackGate {

void begin() {
    State &s = state();
    std::lock_guard lock(s.lock);
    ++s.activePlayers;
}

void end() {
    State &s = state();
    std::vector<std::function<void()>> released;
    {
        std::lock_guard lock(s.lock);
        s.activePlayers = s.activePlayers > 0 ? s.activePlayers - 1 : 0;
        released = takeWaitersIfIdle(s);
    }
    resumeAll(s, released);
}

void holdFor(std::chrono::milliseconds duration) {
    State &s = state();
    std::lock_guard lock(s.lock);
    s.holds.push_back(Clock::now() + duration);
    if (!s.holdTimer) {
        s.holdTimer = true;
        std::thread(runHoldTimer).detach();
    }
    s.holdsChanged.notify_all();
}

bool busy() {
    State &s = state();
    std::lock_guard lock(s.lock);
    return !s.isIdle();
}

long activePlayers() {
    State &s = state();
    std::lock_guard lock(s.lock);
    return s.activePlayers;
}

void waitUntilIdle() {
    State &s = state();
    std::unique_lock lock(s.lock);
    const unsigned long seen = s.releases;
    s.idle.wait(lock, [&s, seen] { return s.isIdle() || s.releases != seen; });
}

bool yieldToHolds() {
    State &s = state();
    {
        std::lock_guard lock(s.lock);
        if (s.holds.empty())
            return false;
    }
    if (::getpriority(PRIO_PROCESS, id_t(::gettid())) <= 0)
        return false;
    std::unique_lock lock(s.lock);
    s.idle.wait_for(lock, std::chrono::milliseconds(250), [&s] { return s.holds.empty(); });
    return true;
}

void whenIdle(std::function<void()> resume) {
    State &s = state();
    {
        std::lock_guard lock(s.lock);
        if (!s.isIdle()) {
            s.waiters.push_back(std::move(resume));
            return;
        }
    }
    resume();
}

} // namespace PlaybackGate
