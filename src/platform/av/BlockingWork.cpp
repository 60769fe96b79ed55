#include "BlockingWork.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

// A counting semaphore that admits its waiters in arrival order.
struct Slots {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t nextTicket = 0;
    uint64_t nextAdmitted = 0;
    int running = 0;
};

Slots &slotState() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static Slots &s = *new Slots;
    return s;
}

} // namespace

namespace BlockingWork {

void acquire() {
    Slots &s = slotState();
    std::unique_lock guard(s.lock);
    const uint64_t ticket = s.nextTicket++;
    s.changed.wait(guard, [&] { return ticket == s.nextAdmitted && s.running < maxConcurrent; });
    ++s.nextAdmitted;
    ++s.running;
    // The next in line may find a slot free as well.
    s.changed.notify_all();
}

void release() {
    Slots &s = slotState();
    {
        std::lock_guard guard(s.lock);
        --s.running;
    }
    s.changed.notify_all();
}

} // namespace BlockingWork
