// A flag that stops a reader's blocking reads from another thread: FFmpeg checks it through its
// interrupt callback, so a read stuck on a slow or broken file returns promptly.
// Any thread.
#pragma once

#include <atomic>
#include <memory>

class ReadCancel {
  public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> m_cancelled{false};
};

using ReadCancelPtr = std::shared_ptr<ReadCancel>;
