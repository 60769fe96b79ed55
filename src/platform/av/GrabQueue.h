// The serial queue behind a frame grabber: requests are served one at a time, in the order they
// came, in turns on the workers of a pool the whole process shares ("lumo.grab"), so threads do
// not grow with the number of grabbers: six workers for thumbnails and scrub frames, two for
// larger pictures, whose decoders and frames weigh the most. Requests cancelled before their
// turn, and those still queued when the grabber goes, are answered with no image.
//
// What a queue opens to serve (its decoder, with the decoder's threads and frames) stays open
// for the next request until `idleSeconds` pass without one. At most `maxOpen` queues hold
// theirs at once, `maxOpenLarge` of them large: a worker about to open one more first closes
// the least recently used, itself, before it opens, so a timeline asking for a picture of every
// clip at once never holds a decoder per clip. Internal to the media layer.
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

    // `idle` runs on a worker, never during a request of this queue, when the queue has held
    // what it opened `idleSeconds` (0: forever) without a request, or when the pool needs the
    // room; the next request opens again whatever it released. `large`: the queue serves
    // pictures bigger than thumbnails.
    GrabQueue(Serve serve, bool large, double idleSeconds = 0, std::function<void()> idle = {});
    // Answers what is queued, waits for the turn being served, then leaves the pool. Call it
    // from the owner's destructor, before what `serve` uses goes away. `whileStopping` runs
    // under the pool's lock before the wait (to cut a long read short).
    void stop(const std::function<void()> &whileStopping = {});
    ~GrabQueue() { stop(); }
    GrabQueue(const GrabQueue &) = delete;
    GrabQueue &operator=(const GrabQueue &) = delete;

    void push(double seconds, FrameGrabber::Completion completion);
    void cancelPending();
    // Whether it has requests to serve or holds what it opened (until it goes idle). Any thread.
    bool hasWorker();

    // Queues with an idle time holding what they opened, at most, across all grabbers.
    static constexpr int maxOpen = 12;
    static constexpr int maxOpenLarge = 2;
    // Workers of each pool at most.
    static constexpr int smallWorkers = 6;
    static constexpr int largeWorkers = 2;
    // Grab threads running now, across the process (tests and benchmarks).
    static int workerCount();

  private:
    friend class GrabWorkers;
    struct Request {
        double seconds = 0;
        FrameGrabber::Completion completion;
        quint64 generation = 0;
    };

    Serve m_serve;
    const bool m_large;
    const double m_idleSeconds;
    std::function<void()> m_idle;
    // All below under the pool's lock.
    std::deque<Request> m_queue;
    quint64 m_generation = 0;
    bool m_stopping = false;
    bool m_scheduled = false; // in line for a turn
    bool m_busy = false;      // a worker serves it or closes what it holds
    bool m_holding = false;   // has served since it last went idle
    std::chrono::steady_clock::time_point m_idleAt;
};

// What the frame grabbers of the process share.
namespace GrabLimits {

// Pictures that fit 640×640 are thumbnails and scrub frames.
bool isSmall(QSize maxSize);
// Decoder threads of a grabber: each holds frames of its own, so a thumbnail takes at most two
// and a bigger picture four, never more than the cores the process may run on.
int decoderThreads(QSize maxSize);

} // namespace GrabLimits
