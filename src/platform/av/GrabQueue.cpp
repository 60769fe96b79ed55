#include "GrabQueue.h"

#include "platform/HeapPolicy.h"

#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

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
    // than maxOpen are open; each then takes itself off this list in its idle turn.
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

// The queue whose turn this worker runs, and whether that queue was stopped from inside its
// own turn (a completion that let go of the last owner): the worker must not touch it again.
thread_local GrabQueue *turnOf = nullptr;
thread_local bool stoppedInTurn = false;

// A worker without a turn to run or an idle time to wait for ends after this long.
constexpr auto workerExpiry = std::chrono::milliseconds(1000);

} // namespace

// The workers of one pool and the state of every queue on it, under one lock: requests are
// few (a few hundred a second at most), so one lock costs nothing and keeps the order simple.
class GrabWorkers {
  public:
    explicit GrabWorkers(int most) : m_most(most) {}

    // Never destroyed: workers may still run while the program exits.
    static GrabWorkers &of(GrabQueue::Pool pool) {
        static auto *small = new GrabWorkers(GrabQueue::smallWorkers);
        static auto *large = new GrabWorkers(GrabQueue::largeWorkers);
        return pool == GrabQueue::Pool::small ? *small : *large;
    }

    std::mutex lock;
    std::condition_variable turnEnded;

    // Puts the queue in line for a turn, with a worker to take it. Under the lock.
    void schedule(GrabQueue *queue) {
        if (queue->m_scheduled || queue->m_serving || queue->m_stopping)
            return;
        queue->m_scheduled = true;
        m_ready.push_back(queue);
        if (m_waiting > 0) {
            m_wake.notify_one();
        } else if (m_threads < m_most) {
            ++m_threads;
            std::thread([this, name = queue->m_threadName] { run(name); }).detach();
        }
    }
    // Under the lock.
    void startHolding(GrabQueue *queue) {
        if (queue->m_idleSeconds <= 0)
            return;
        if (std::find(m_holding.begin(), m_holding.end(), queue) == m_holding.end())
            m_holding.push_back(queue);
        // A worker waiting without a deadline learns of this one.
        m_wake.notify_all();
    }
    // Under the lock.
    void forget(GrabQueue *queue) {
        m_ready.erase(std::remove(m_ready.begin(), m_ready.end(), queue), m_ready.end());
        m_holding.remove(queue);
        queue->m_scheduled = false;
    }

  private:
    void run(const char *name) {
        if (name)
            pthread_setname_np(pthread_self(), name);
        const HeapPolicy::MediaWork working;
        std::unique_lock guard(lock);
        for (;;) {
            if (!m_ready.empty()) {
                GrabQueue *queue = m_ready.front();
                m_ready.pop_front();
                turn(queue, guard);
                continue;
            }
            // Queues whose idle time has passed get an idle turn; the earliest still to come
            // sets the wait.
            const auto now = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::time_point> next;
            for (GrabQueue *queue : m_holding) {
                if (queue->m_idleAt <= now)
                    schedule(queue);
                else if (!next || queue->m_idleAt < *next)
                    next = queue->m_idleAt;
            }
            if (!m_ready.empty())
                continue;
            ++m_waiting;
            if (next) {
                m_wake.wait_until(guard, *next);
            } else if (m_wake.wait_for(guard, workerExpiry) == std::cv_status::timeout &&
                       m_ready.empty() && m_holding.empty()) {
                --m_waiting;
                --m_threads;
                return;
            }
            --m_waiting;
        }
    }

    // One turn of `queue`: its next request, or its idle release. Entered and left under the
    // lock, which is let go while the turn works.
    void turn(GrabQueue *queue, std::unique_lock<std::mutex> &guard) {
        queue->m_scheduled = false;
        queue->m_serving = true;
        turnOf = queue;
        stoppedInTurn = false;
        bool served = false;
        if (!queue->m_queue.empty()) {
            GrabQueue::Request request = std::move(queue->m_queue.front());
            queue->m_queue.pop_front();
            const bool current = !queue->m_stopping && request.generation == queue->m_generation;
            guard.unlock();
            if (current) {
                queue->m_serve(request.seconds, request.completion);
                served = true;
            } else {
                request.completion(std::nullopt, request.seconds, QString());
            }
            if (!stoppedInTurn && served)
                queue->markUsed();
            guard.lock();
            if (!stoppedInTurn && served && !queue->m_stopping) {
                queue->m_holding = true;
                queue->m_idleAt = std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(queue->m_idleSeconds));
                startHolding(queue);
            }
        } else if (queue->m_holding && queue->m_idleSeconds > 0 &&
                   (queue->m_goIdle || queue->m_idleAt <= std::chrono::steady_clock::now())) {
            queue->m_goIdle = false;
            queue->m_holding = false;
            m_holding.remove(queue);
            guard.unlock();
            if (queue->m_idle)
                queue->m_idle();
            if (!stoppedInTurn)
                queue->markClosed();
            guard.lock();
        } else {
            queue->m_goIdle = false;
        }
        turnOf = nullptr;
        if (stoppedInTurn)
            return; // the queue is gone
        queue->m_serving = false;
        turnEnded.notify_all();
        if (!queue->m_queue.empty() || queue->m_goIdle)
            schedule(queue);
    }

    const int m_most;
    int m_threads = 0;
    int m_waiting = 0;
    std::condition_variable m_wake;
    std::deque<GrabQueue *> m_ready;
    std::list<GrabQueue *> m_holding; // holding queues with an idle time
};

GrabQueue::GrabQueue(Serve serve, const char *threadName, Pool pool, double idleSeconds,
                     std::function<void()> idle)
    : m_serve(std::move(serve)), m_threadName(threadName), m_workers(GrabWorkers::of(pool)),
      m_idleSeconds(idleSeconds > 0 ? idleSeconds : 0), m_idle(std::move(idle)) {}

void GrabQueue::stop(const std::function<void()> &whileStopping) {
    std::deque<Request> left;
    {
        std::unique_lock guard(m_workers.lock);
        if (!m_stopping) {
            m_stopping = true;
            if (whileStopping)
                whileStopping();
        }
        m_workers.forget(this);
        if (turnOf == this)
            stoppedInTurn = true;
        else
            m_workers.turnEnded.wait(guard, [this] { return !m_serving; });
        m_workers.forget(this);
        left = std::move(m_queue);
        m_queue.clear();
        m_holding = false;
    }
    // Answered as requests still queued at the stop.
    for (Request &request : left)
        request.completion(std::nullopt, request.seconds, QString());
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
    std::unique_lock guard(m_workers.lock);
    if (m_stopping) {
        guard.unlock();
        // Answered as a request still queued at the stop would be.
        completion(std::nullopt, seconds, QString());
        return;
    }
    m_queue.push_back({seconds, std::move(completion), m_generation});
    m_workers.schedule(this);
}

void GrabQueue::cancelPending() {
    std::lock_guard guard(m_workers.lock);
    ++m_generation;
}

void GrabQueue::goIdle() {
    std::lock_guard guard(m_workers.lock);
    if (!m_holding || m_idleSeconds <= 0)
        return;
    m_goIdle = true;
    m_workers.schedule(this);
}

bool GrabQueue::hasWorker() {
    std::lock_guard guard(m_workers.lock);
    return m_holding || m_scheduled || m_serving || !m_queue.empty();
}

namespace GrabLimits {

bool isSmall(QSize maxSize) {
    return maxSize.width() > 0 && maxSize.height() > 0 && maxSize.width() <= 640 &&
           maxSize.height() <= 640;
}

GrabQueue::Pool poolFor(QSize maxSize) {
    return isSmall(maxSize) ? GrabQueue::Pool::small : GrabQueue::Pool::large;
}

int decoderThreads(QSize maxSize) {
    // The cores of this process's affinity mask, not of the machine.
    return std::clamp(QThread::idealThreadCount(), 1, isSmall(maxSize) ? 2 : 4);
}

} // namespace GrabLimits
