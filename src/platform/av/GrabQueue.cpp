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

// The queue whose turn this thread runs: a completion that stops its own queue must not wait
// for the turn it is in.
thread_local const GrabQueue *grabTurnOf = nullptr;

// A worker with nothing to serve and nothing held to close later ends after this long.
constexpr auto grabWorkerExpiry = std::chrono::milliseconds(1000);
// Requests of one queue served in a row before the others in line get their turn.
constexpr int grabTurnLength = 4;

} // namespace

// The two pools and the state of every queue on them, under one lock: requests are few (a few
// hundred a second at most), so one lock costs nothing and keeps the order simple.
class GrabWorkers {
  public:
    // Never destroyed: workers may still run while the program exits.
    static GrabWorkers &shared() {
        static auto *workers = new GrabWorkers;
        return *workers;
    }

    std::mutex lock;
    std::condition_variable turnEnded;

    // Puts the queue in line for a turn, with a worker to take it. Under the lock.
    void schedule(GrabQueue *queue) {
        if (queue->m_scheduled || queue->m_busy || queue->m_stopping || queue->m_queue.empty())
            return;
        queue->m_scheduled = true;
        Lane &lane = laneOf(queue);
        lane.ready.push_back(queue);
        if (lane.waiting > 0) {
            lane.wake.notify_one();
        } else if (lane.threads < lane.most) {
            ++lane.threads;
            std::thread([this, &lane] { run(lane); }).detach();
        }
    }

    // Takes the queue out of line and off the open list. Under the lock.
    void forget(GrabQueue *queue) {
        Lane &lane = laneOf(queue);
        lane.ready.erase(std::remove(lane.ready.begin(), lane.ready.end(), queue),
                         lane.ready.end());
        queue->m_scheduled = false;
        m_open.remove(queue);
        queue->m_holding = false;
    }

    int workerCount() {
        std::lock_guard guard(lock);
        return m_small.threads + m_large.threads;
    }

  private:
    struct Lane {
        explicit Lane(int most) : most(most) {}
        const int most;
        int threads = 0;
        int waiting = 0;
        std::condition_variable wake;
        std::deque<GrabQueue *> ready;
    };

    Lane &laneOf(const GrabQueue *queue) { return queue->m_large ? m_large : m_small; }

    void run(Lane &lane) {
        pthread_setname_np(pthread_self(), "lumo.grab");
        const HeapPolicy::MediaWork working;
        std::unique_lock guard(lock);
        for (;;) {
            if (!lane.ready.empty()) {
                GrabQueue *queue = lane.ready.front();
                lane.ready.pop_front();
                queue->m_scheduled = false;
                // A queue closing under another worker is put back in line when that ends.
                if (!queue->m_busy)
                    turn(queue, guard);
                continue;
            }
            // What has been held the idle time is closed by whichever worker is free.
            const auto now = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::time_point> next;
            GrabQueue *due = nullptr;
            for (GrabQueue *queue : m_open) {
                if (queue->m_busy || queue->m_idleSeconds <= 0)
                    continue;
                if (queue->m_idleAt <= now) {
                    due = queue;
                    break;
                }
                if (!next || queue->m_idleAt < *next)
                    next = queue->m_idleAt;
            }
            if (due) {
                close(due, guard);
                continue;
            }
            ++lane.waiting;
            if (next) {
                lane.wake.wait_until(guard, *next);
            } else if (lane.wake.wait_for(guard, grabWorkerExpiry) == std::cv_status::timeout &&
                       lane.ready.empty() && m_open.empty()) {
                --lane.waiting;
                --lane.threads;
                return;
            }
            --lane.waiting;
        }
    }

    // Lets go of what the queue holds, on this worker, with the lock let go meanwhile. Under
    // the lock; the queue is neither busy nor stopping.
    void close(GrabQueue *queue, std::unique_lock<std::mutex> &guard) {
        // Counted open until it has let go, so no other opens in its place meanwhile.
        queue->m_busy = true;
        ++m_closing;
        guard.unlock();
        if (queue->m_idle)
            queue->m_idle();
        guard.lock();
        --m_closing;
        m_open.remove(queue);
        queue->m_holding = false;
        queue->m_busy = false;
        turnEnded.notify_all();
        schedule(queue);
    }

    // Closes the least recently used holders until `queue` may open one more. Under the lock.
    void makeRoomFor(const GrabQueue *queue, std::unique_lock<std::mutex> &guard) {
        for (;;) {
            int open = 0;
            int openLarge = 0;
            for (const GrabQueue *q : m_open) {
                ++open;
                openLarge += q->m_large ? 1 : 0;
            }
            const bool largeFull = queue->m_large && openLarge >= GrabQueue::maxOpenLarge;
            if (open < GrabQueue::maxOpen && !largeFull)
                return;
            GrabQueue *victim = nullptr;
            for (auto it = m_open.rbegin(); it != m_open.rend() && !victim; ++it)
                if (!(*it)->m_busy && (!largeFull || (*it)->m_large))
                    victim = *it;
            if (!victim) {
                // Holders closing on other workers make room in a moment.
                if (m_closing > 0) {
                    turnEnded.wait(guard);
                    continue;
                }
                // Every holder is mid-request: they close once served and idle.
                return;
            }
            close(victim, guard);
        }
    }

    // Up to a few requests of `queue`. Entered and left under the lock, which is let go while
    // a request is served.
    void turn(GrabQueue *queue, std::unique_lock<std::mutex> &guard) {
        queue->m_busy = true;
        const bool keeps = queue->m_idleSeconds > 0;
        if (keeps && !queue->m_holding) {
            makeRoomFor(queue, guard);
            queue->m_holding = true;
        }
        if (keeps) {
            m_open.remove(queue);
            m_open.push_front(queue);
        }
        bool stoppedInTurn = false;
        for (int served = 0; served < grabTurnLength && !queue->m_queue.empty() &&
                             !queue->m_stopping && !stoppedInTurn;
             ++served) {
            GrabQueue::Request request = std::move(queue->m_queue.front());
            queue->m_queue.pop_front();
            const bool current = request.generation == queue->m_generation;
            guard.unlock();
            grabTurnOf = queue;
            if (current)
                queue->m_serve(request.seconds, request.completion);
            else
                request.completion(std::nullopt, request.seconds, QString());
            // A completion may have stopped the queue: it is then not touched again.
            stoppedInTurn = grabTurnOf == nullptr;
            grabTurnOf = nullptr;
            guard.lock();
        }
        if (stoppedInTurn)
            return;
        if (keeps && queue->m_holding) {
            queue->m_idleAt = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(queue->m_idleSeconds));
            // A worker waiting without a deadline learns of this one.
            m_small.wake.notify_one();
            m_large.wake.notify_one();
        }
        queue->m_busy = false;
        turnEnded.notify_all();
        schedule(queue);
    }

    Lane m_small{GrabQueue::smallWorkers};
    Lane m_large{GrabQueue::largeWorkers};
    // Queues holding what they opened, most recently used first; `m_closing` of them are
    // letting go on a worker now.
    std::list<GrabQueue *> m_open;
    int m_closing = 0;
};

GrabQueue::GrabQueue(Serve serve, bool large, double idleSeconds, std::function<void()> idle)
    : m_serve(std::move(serve)), m_large(large), m_idleSeconds(idleSeconds > 0 ? idleSeconds : 0),
      m_idle(std::move(idle)) {}

void GrabQueue::stop(const std::function<void()> &whileStopping) {
    GrabWorkers &workers = GrabWorkers::shared();
    std::deque<Request> left;
    {
        std::unique_lock guard(workers.lock);
        if (!m_stopping) {
            m_stopping = true;
            if (whileStopping)
                whileStopping();
        }
        if (grabTurnOf == this)
            grabTurnOf = nullptr; // the worker lets go of it when the completion returns
        else
            workers.turnEnded.wait(guard, [this] { return !m_busy; });
        workers.forget(this);
        left = std::move(m_queue);
        m_queue.clear();
    }
    // Answered as requests still queued at the stop.
    for (Request &request : left)
        request.completion(std::nullopt, request.seconds, QString());
}

void GrabQueue::push(double seconds, FrameGrabber::Completion completion) {
    if (!completion)
        return;
    GrabWorkers &workers = GrabWorkers::shared();
    std::unique_lock guard(workers.lock);
    if (m_stopping) {
        guard.unlock();
        // Answered as a request still queued at the stop would be.
        completion(std::nullopt, seconds, QString());
        return;
    }
    m_queue.push_back({seconds, std::move(completion), m_generation});
    workers.schedule(this);
}

void GrabQueue::cancelPending() {
    std::lock_guard guard(GrabWorkers::shared().lock);
    ++m_generation;
}

bool GrabQueue::hasWorker() {
    std::lock_guard guard(GrabWorkers::shared().lock);
    return m_holding || m_scheduled || m_busy || !m_queue.empty();
}

int GrabQueue::workerCount() { return GrabWorkers::shared().workerCount(); }

namespace GrabLimits {

bool isSmall(QSize maxSize) {
    return maxSize.width() > 0 && maxSize.height() > 0 && maxSize.width() <= 640 &&
           maxSize.height() <= 640;
}

int decoderThreads(QSize maxSize) {
    // The cores of this process's affinity mask, not of the machine.
    return std::clamp(QThread::idealThreadCount(), 1, isSmall(maxSize) ? 2 : 4);
}

} // namespace GrabLimits
