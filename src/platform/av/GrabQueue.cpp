#include "GrabQueue.h"

#include <pthread.h>

GrabQueue::GrabQueue(Serve serve, const char *threadName)
    : m_serve(std::move(serve)), m_threadName(threadName) {}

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
}

void GrabQueue::push(double seconds, FrameGrabber::Completion completion) {
    if (!completion)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({seconds, std::move(completion), m_generation});
        // Started on the first request: most runtimes of a large project are never asked.
        if (!m_worker.joinable())
            m_worker = std::thread([this] { run(m_threadName); });
    }
    m_wake.notify_one();
}

void GrabQueue::cancelPending() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_one();
}

void GrabQueue::run(const char *threadName) {
    if (threadName)
        pthread_setname_np(pthread_self(), threadName);
    for (;;) {
        Request request;
        bool current = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
            current = !m_stopping && request.generation == m_generation;
        }
        if (current)
            m_serve(request.seconds, request.completion);
        else
            request.completion(std::nullopt, request.seconds, QString());
    }
}
