#include "PlaybackGate.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

struct State {
    std::mutex lock;
    std::condition_variable idle;
    long activePlayers = 0;
    // Counts the moments the last player ended: a waiter is released by the end() that
    // emptied the gate even when a new player begins before it wakes.
    unsigned long releases = 0;
    std::vector<std::function<void()>> waiters;
};

State &state() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static State &s = *new State;
    return s;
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
        if (s.activePlayers == 0) {
            released.swap(s.waiters);
            ++s.releases;
        }
    }
    s.idle.notify_all();
    for (const auto &resume : released)
        resume();
}

bool busy() { return activePlayers() > 0; }

long activePlayers() {
    State &s = state();
    std::lock_guard lock(s.lock);
    return s.activePlayers;
}

void waitUntilIdle() {
    State &s = state();
    std::unique_lock lock(s.lock);
    const unsigned long seen = s.releases;
    s.idle.wait(lock, [&s, seen] { return s.activePlayers == 0 || s.releases != seen; });
}

void whenIdle(std::function<void()> resume) {
    State &s = state();
    {
        std::lock_guard lock(s.lock);
        if (s.activePlayers > 0) {
            s.waiters.push_back(std::move(resume));
            return;
        }
    }
    resume();
}

} // namespace PlaybackGate
