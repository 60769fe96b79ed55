// The process-wide count of active players; background readers wait while it is above 0.
// Any thread; locks inside.
#pragma once

#include <condition_variable>
#include <mutex>

class PlaybackGate {
  public:
    static PlaybackGate &shared();
    void enter();
    void leave();
    int count() const;
    // Blocks until no player is active.
    void waitIdle();

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    int m_count = 0;
};
