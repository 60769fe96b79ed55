// The clock a player counts host time on, in seconds. The steady clock is the default; the
// sound stream's clock takes its place while sound plays, and tests move a clock by hand.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class PlayerClock {
  public:
    using WatchHandle = std::uint64_t;

    virtual ~PlayerClock() = default;
    // Seconds; only differences between readings mean anything.
    virtual double hostTime() const = 0;
    // True when the clock moves with real time, so a player may sleep until a host time comes;
    // a clock that moves only when told calls moved() after every move instead.
    virtual bool followsRealTime() const { return true; }

    // The process's steady clock (std::chrono::steady_clock).
    static std::shared_ptr<PlayerClock> steady();

    // `moved` runs on the thread that moves the clock; unwatch() waits for a call in progress.
    WatchHandle watch(std::function<void()> moved);
    void unwatch(WatchHandle handle);

  protected:
    void moved();

  private:
    std::mutex m_watchLock;
    std::map<WatchHandle, std::function<void()>> m_watchers;
    WatchHandle m_nextWatch = 1;
};
