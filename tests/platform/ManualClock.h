// A player clock that moves only when a test tells it to, so that what a player or a sound
// output does at each host time is scripted exactly.
#pragma once

#include "platform/av/PlayerClock.h"

#include <atomic>

class ManualClock final : public PlayerClock {
  public:
    explicit ManualClock(double startTime = 100.0) : m_now(startTime) {}

    double hostTime() const override { return m_now.load(); }
    bool followsRealTime() const override { return false; }
    // Watchers (a null sound output's renders among them) run on the calling thread.
    void advance(double seconds) {
        m_now.store(m_now.load() + seconds);
        moved();
    }

  private:
    std::atomic<double> m_now;
};
