/*
 * Supplies the shared steady-clock instance and the watch list through which a clock moved by hand
 * tells players it moved. Watchers sit in a map keyed by ever-rising handles, and moved() calls
 * each of them in handle order.
 */
#include "platform/av/PlayerClock.h"

#include <chrono>

namespace {

class SteadyClock final : public PlayerClock {
  public:
    double hostTime() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

std::shared_ptr<PlayerClock> PlayerClock::steady() {
    static const std::shared_ptr<PlayerClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

PlayerClock::WatchHandle PlayerClock::watch(std::function<void()> moved) {
    std::lock_guard lock(m_watchLock);
    const WatchHandle handle = m_nextWatch++;
    m_watchers.emplace(handle, std::move(moved));
    return handle;
}

void PlayerClock::unwatch(WatchHandle handle) {
    std::lock_guard lock(m_watchLock);
    m_watchers.erase(handle);
}

// Each watcher runs under m_watchLock, so a watcher must not call watch() or unwatch() on this
// clock.
void PlayerClock::moved() {
    std::lock_guard lock(m_watchLock);
    for (const auto &[handle, watcher] : m_watchers)
        watcher();
}
