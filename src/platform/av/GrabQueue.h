// The serial worker behind a frame grabber: requests are served one at a time, in the order
// they came, on the grabber's own thread (started by the first request); requests cancelled before
// their turn, and those still queued when the grabber goes, are answered with no image. With an
// idle time, a worker left without requests that long lets go of what it holds and ends, and the
// next request starts a new one: a timeline of hundreds of clips must not keep a decoder and a
// thread per clip. Queues with an idle time also share one list of open decoders: past
// `maxOpen`, the least recently used go idle at once. Internal to the media layer.
#pragma once

#include "platform/av/FrameGrabber.h"

#include <QSize>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class GrabQueue {
  public:
    // Serves one request on the worker; it must call the completion exactly once.
    using Serve = std::function<void(double seconds, FrameGrabber::Completion &completion)>;

    // `idle` runs on the worker when it has waited `idleSeconds` (0: forever) without a request,
    // before it ends; the next request finds whatever it released gone.
    GrabQueue(Serve serve, const char *threadName, double idleSeconds = 0,
              std::function<void()> idle = {});
    // Answers what is queued, waits for the request being served, then ends the worker. Call
    // it from the owner's destructor, before what `serve` uses goes away.
    void stop(const std::function<void()> &whileStopping = {});
    ~GrabQueue() { stop(); }
    GrabQueue(const GrabQueue &) = delete;
    GrabQueue &operator=(const GrabQueue &) = delete;

    void push(double seconds, FrameGrabber::Completion completion);
    void cancelPending();
    // Whether a worker thread runs now (it ends after the idle time). Any thread.
    bool hasWorker();
    // Has the worker go idle at once when nothing is queued (else after what is). Any thread.
    void goIdle();

    // Decoders open at once across all queues with an idle time.
    static constexpr std::size_t maxOpen = 12;

  private:
    struct Request {
        double seconds = 0;
        FrameGrabber::Completion completion;
        quint64 generation = 0;
    };
    void run();
    void markUsed();
    void markClosed();

    Serve m_serve;
    const char *m_threadName;
    const double m_idleSeconds;
    std::function<void()> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    quint64 m_generation = 0;
    bool m_stopping = false;
    bool m_running = false; // a worker serves the queue; an ended one may still need joining
    bool m_goIdle = false;
    std::thread m_worker;
};

// What the frame grabbers of the process share.
namespace GrabLimits {

// Pictures that fit 640×640 are thumbnails and scrub frames.
bool isSmall(QSize maxSize);
// Decoder threads of a grabber: each holds frames of its own, so a thumbnail takes at most two
// and a bigger picture four, never more than the cores the process may run on.
int decoderThreads(QSize maxSize);

// Held while a small grab opens and decodes: a timeline asks for a thumbnail of every clip at
// once, and only a few decode at a time while the others wait with nothing open.
class SmallGrab {
  public:
    explicit SmallGrab(bool small);
    ~SmallGrab();
    SmallGrab(const SmallGrab &) = delete;
    SmallGrab &operator=(const SmallGrab &) = delete;

  private:
    bool m_small;
};

} // namespace GrabLimits
