// A background job of the media store that callers may wait for or cancel: a reversed sound,
// a set of voice stems. Created, finished and observed on the main thread; cancelling only
// keeps the job from attaching its result, the work itself runs to its end.
#pragma once

#include <QList>

#include <functional>
#include <memory>

class MediaTask {
  public:
    static std::shared_ptr<MediaTask> make() { return std::make_shared<MediaTask>(); }

    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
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
    bool m_cancelled = false;
    bool m_finished = false;
    QList<std::function<void()>> m_waiters;
};

using MediaTaskPtr = std::shared_ptr<MediaTask>;
