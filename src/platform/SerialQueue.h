// A serial work queue on its own thread: the tab's document writes run here one after
// another, so a tab's file operations never overlap. Any thread may enqueue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialQueue {
  public:
    explicit SerialQueue(const char *label);
    ~SerialQueue(); // finishes the queued work first

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue after everything queued before it, and waits for it.
    void sync(const std::function<void()> &work);
    const char *label() const { return m_label; }

  private:
    void run();

    const char *m_label;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};
