// The serial queue behind a frame grabber: requests are served one at a time, in the order they
// came, each in a turn on a worker of a pool the process shares ("lumo.grab"), so the threads
// do not grow with the number of grabbers: one pool for thumbnails and scrub frames, a smaller
// one for larger pictures, whose decoders and frames weigh the most. Requests cancelled before
// their turn, and those still queued when the grabber goes, are answered with no image. With
// an idle time, a queue left without requests that long lets go of what it holds (its decoder)
// in a turn of its own; an idle worker ends a moment later, and the next request starts one.
// Queues with an idle time also share one list of open decoders: past `maxOpen`, the least
// recently used go idle at once. Internal to the media layer.
#pragma once

#include "platform/av/FrameGrabber.h"

#include <QSize>

#include <chrono>
#include <deque>
#include <functional>

class GrabWorkers;

class GrabQueue {
  public:
    // Serves one request on a worker; it must call the completion exactly once.
    using Serve = std::function<void(double seconds, FrameGrabber::Completion &completion)>;
    enum class Pool { small, large };

    // `idle` runs in a turn of its own when the queue has waited `idleSeconds` (0: forever)
    // without a request; the next request finds whatever it released gone.
    GrabQueue(Serve serve, const char *threadName, Pool pool, double idleSeconds = 0,
              std::function<void()> idle = {});
    // Answers what is queued, waits for the turn being served, and leaves the pool. Call it
    // from the owner's destructor, before what `serve` uses goes away. `whileStopping` runs
    // under the pool's lock before the wait (to cut a long read short).
    void stop(const std::function<void()> &whileStopping = {});
    ~GrabQueue() { stop(); }
    GrabQueue(const GrabQueue &) = delete;
    GrabQueue &operator=(const GrabQueue &) = delete;

    void push(double seconds, FrameGrabber::Completion completion);
    void cancelPending();
    // Whether it has work waiting or holds what it opened (until its idle turn). Any thread.
    bool hasWorker();
    // Has the queue go idle at once when nothing is queued (else after what is). Any thread.
    void goIdle();

    // Decoders open at once across all queues with an idle time.
    static constexpr std::size_t maxOpen = 12;
    // Workers of each pool at most.
    static constexpr int smallWorkers = 6;
    static constexpr int largeWorkers = 2;

  private:
    friend class GrabWorkers;
    struct Request {
        double seconds = 0;
        FrameGrabber::Completion completion;
        quint64 generation = 0;
    };
    void markUsed();
    void markClosed();

    Serve m_serve;
    const char *m_threadName;
    GrabWorkers &m_workers;
    const double m_idleSeconds;
    std::function<void()> m_idle;
    // All below under the pool's lock.
    std::deque<Request> m_queue;
    quint64 m_generation = 0;
    bool m_stopping = false;
    bool m_scheduled = false; // waits for a worker
    bool m_serving = false;   // a worker runs its turn
    bool m_holding = false;   // served since it last went idle
    bool m_goIdle = false;
    std::chrono::steady_clock::time_point m_idleAt;
};

// What the frame grabbers of the process share.
namespace GrabLimits {

// Pictures that fit 640×640 are thumbnails and scrub frames.
bool isSmall(QSize maxSize);
// The pool a grabber of pictures fitted into `maxSize` takes its turns on.
GrabQueue::Pool poolFor(QSize maxSize);
// Decoder threads of a grabber: each holds frames of its own, so a thumbnail takes at most two
// and a bigger picture four, never more than the cores the process may run on.
int decoderThreads(QSize maxSize);

} // namespace GrabLimits
