// A background job of the media store that callers may wait for or cancel: a reversed sound,
// a set of voice stems, a waveform. Created, finished and observed on the main thread. The work
// asks isCancelled() in its loops from any thread and stops early, and it puts its file in place
// only through commit(): once cancel() has returned, no commit runs any more, so a refresh
// that cancels and then deletes the derived files never sees the old contents come back.
#pragma once

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class MediaTask {
  public:
    static std::shared_ptr<MediaTask> make() { return std::make_shared<MediaTask>(); }

    // Any thread; waits for a commit under way.
    void cancel() {
        std::lock_guard guard(m_commitLock);
        m_cancelled = true;
    }
    // Any thread.
    bool isCancelled() const { return m_cancelled; }
    // Any thread: runs `place` unless the task is cancelled, never at the same time as cancel().
    // False when cancelled or when `place` fails.
    bool commit(const std::function<bool()> &place) {
        std::lock_guard guard(m_commitLock);
        return !m_cancelled && place();
    }
    bool isFinished() const { return m_finished; }

    // Runs `done` when the task finishes (at once when it already has).
    void whenFinished(std::function<void()> done) {
        if (m_finished)
            done();
        else
            m_waiters.append(std::move(done));
    }

    // Called once by the job's owner when the job has ended, however it ended.
    void finish() {
        if (m_finished)
            return;
        m_finished = true;
        const QList<std::function<void()>> waiters = std::move(m_waiters);
        m_waiters.clear();
        for (const auto &w : waiters)
            w();
    }

  private:
    std::mutex m_commitLock;
    std::atomic<bool> m_cancelled{false};
    bool m_finished = false;
    QList<std::function<void()>> m_waiters;
};

using MediaTaskPtr = std::shared_ptr<MediaTask>;
