#include "GrabQueue.h"

#include "platform/HeapPolicy.h"

#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <semaphore>

namespace {

// The queues whose decoders are open, most recently used first. A timeline that asks for a
// picture of every clip at once would otherwise hold hundreds of decoders until they go idle.
class OpenQueues {
  public:
    // Never destroyed: grabbers released on worker threads can end after exit has begun.
    static OpenQueues &shared() {
        static auto *queues = new OpenQueues;
        return *queues;
    }

    // Marks the queue as just used and sends the least recently used others idle while more
    // than maxOpen are open; each then takes itself off this list on its own worker.
    void used(GrabQueue *queue) {
        std::lock_guard lock(m_lock);
        m_open.remove(queue);
        m_open.push_front(queue);
        auto it = m_open.end();
        for (std::size_t open = m_open.size(); open > GrabQueue::maxOpen && it != m_open.begin();
             --open)
            (*--it)->goIdle();
    }
    void closed(GrabQueue *queue) {
        std::lock_guard lock(m_lock);
        m_open.remove(queue);
    }

  private:
    std::mutex m_lock;
    std::list<GrabQueue *> m_open;
};

} // namespace

GrabQueue::GrabQueue(Serve serve, const char *threadName, double idleSeconds,
                     std::function<void()> idle)
    : m_serve(std::move(serve)), m_threadName(threadName),
      m_idleSeconds(idleSeconds > 0 ? idleSeconds : 0), m_idle(std::move(idle)) {}

void GrabQueue::stop(const std::function<void()> &whileStopping) {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        if (whileStopping)
            whileStopping();
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
    markClosed();
}

void GrabQueue::markUsed() {
    if (m_idleSeconds > 0)
        OpenQueues::shared().used(this);
}

void GrabQueue::markClosed() {
    if (m_idleSeconds > 0)
        OpenQueues::shared().closed(this);
}

void GrabQueue::push(double seconds, FrameGrabber::Completion completion) {
    if (!completion)
        return;
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        // Answered as a request still queued at the stop would be.
        completion(std::nullopt, seconds, QString());
        return;
    }
    m_queue.push_back({seconds, std::move(completion), m_generation});
    // Started on the first request: most runtimes of a large project are never asked.
    if (!m_running) {
        // A worker that ended on idle has let go of the lock for good and is returning.
        if (m_worker.joinable())
            m_worker.join();
        m_running = true;
        m_worker = std::thread([this] { run(); });
    }
    lock.unlock();
    m_wake.notify_one();
}

void GrabQueue::cancelPending() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_one();
}

void GrabQueue::goIdle() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return;
        m_goIdle = true;
    }
    m_wake.notify_one();
}

bool GrabQueue::hasWorker() {
    std::lock_guard lock(m_mutex);
    return m_running;
}

void GrabQueue::run() {
    if (m_threadName)
        pthread_setname_np(pthread_self(), m_threadName);
    const HeapPolicy::MediaWork working;
    const auto hasWork = [this] { return m_stopping || !m_queue.empty(); };
    for (;;) {
        Request request;
        bool current = false;
        {
            std::unique_lock lock(m_mutex);
            if (m_idleSeconds > 0) {
                const bool woken =
                    m_wake.wait_for(lock, std::chrono::duration<double>(m_idleSeconds),
                                    [&] { return hasWork() || m_goIdle; });
                m_goIdle = false;
                if (!woken || !hasWork()) {
                    // Let go outside the lock; a request arriving meanwhile finds this worker
                    // still running and is served by it, with what it needs opened again.
                    lock.unlock();
                    if (m_idle)
                        m_idle();
                    markClosed();
                    lock.lock();
                    if (!hasWork()) {
                        m_running = false;
                        return;
                    }
                }
            } else {
                m_wake.wait(lock, hasWork);
            }
            if (m_queue.empty()) {
                m_running = false;
                return;
            }
            request = std::move(m_queue.front());
            m_queue.pop_front();
            current = !m_stopping && request.generation == m_generation;
        }
        if (current) {
            m_serve(request.seconds, request.completion);
            markUsed();
        } else {
            request.completion(std::nullopt, request.seconds, QString());
        }
    }
}

namespace GrabLimits {

bool isSmall(QSize maxSize) {
    return maxSize.width() > 0 && maxSize.height() > 0 && maxSize.width() <= 640 &&
           maxSize.height() <= 640;
}

int decoderThreads(QSize maxSize) {
    // The cores of this process's affinity mask, not of the machine.
    return std::clamp(QThread::idealThreadCount(), 1, isSmall(maxSize) ? 2 : 4);
}

namespace {
std::counting_semaphore<> &smallGrabs() {
    static auto *grabs = new std::counting_semaphore<>(6);
    return *grabs;
}
} // namespace

SmallGrab::SmallGrab(bool small) : m_small(small) {
    if (m_small)
        smallGrabs().acquire();
}

SmallGrab::~SmallGrab() {
    if (m_small)
        smallGrabs().release();
}

} // namespace GrabLimits
