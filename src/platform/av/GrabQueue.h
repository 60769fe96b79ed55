// The serial worker behind a frame grabber: requests are served one at a time, in the order
// they came, on the grabber's own thread (started by the first request); requests cancelled before
// their turn, and those still queued when the grabber goes, are answered with no image. Internal to
// the media layer.
#pragma once

#include "platform/av/FrameGrabber.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class GrabQueue {
  public:
    // Serves one request on the worker; it must call the completion exactly once.
    using Serve = std::function<void(double seconds, FrameGrabber::Completion &completion)>;

    GrabQueue(Serve serve, const char *threadName);
    // Answers what is queued, waits for the request being served, then ends the worker. Call
    // it from the owner's destructor, before what `serve` uses goes away.
    void stop(const std::function<void()> &whileStopping = {});
    ~GrabQueue() { stop(); }
    GrabQueue(const GrabQueue &) = delete;
    GrabQueue &operator=(const GrabQueue &) = delete;

    void push(double seconds, FrameGrabber::Completion completion);
    void cancelPending();

  private:
    struct Request {
        double seconds = 0;
        FrameGrabber::Completion completion;
        quint64 generation = 0;
    };
    void run(const char *threadName);

    Serve m_serve;
    const char *m_threadName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    quint64 m_generation = 0;
    bool m_stopping = false;
    std::thread m_worker;
};
