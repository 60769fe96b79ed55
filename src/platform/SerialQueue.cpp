/*
 * Runs queued functions one at a time on a single named thread. Callers append work under a mutex
 * and wake the thread; sync waits for its own item to finish. The destructor asks the thread to
 * stop, but the thread leaves only once the queue is empty, so work queued before destruction
 * still runs.
 */
#include "SerialQueue.h"

#include <QByteArray>

#include <pthread.h>

// The thread starts last in construction, after the lock, queue and flag it uses exist.
SerialQueue::SerialQueue(const char *label) : m_label(label), m_thread([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(m_lock);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()> &work) {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    // `done` is set under doneLock, so the wait cannot miss the notification. This must not be
    // called from work on this same queue, since the wait would hold the only thread that can run
    // it.
    async([&] {
        work();
        std::lock_guard lock(doneLock);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneLock);
    doneWake.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), QByteArray(m_label).left(15).constData());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            // Reached with an empty queue only after stopping was asked, so queued work is always
            // drained first.
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs outside the lock, so work may call async on this queue.
        work();
    }
}
