/*
 * Runs media analyses ahead of need, one file at a time and each on its own thread, through the
 * shared AnalysisWarmer. warm() queues a local file once. next() starts a Worker for the head of
 * the queue and polls it from the main loop until it is done. collect() joins the thread, reports
 * onFinished and starts the next request. cancel(), shutdown() and reset() stop the queue and the
 * running read, waiting a bounded time for the thread before letting it go. Recent requests and
 * forgotten files are kept in lists capped at maxKept.
 */
#include "MediaUnderstanding.h"

#include "media/MediaAnalyzer.h"
#include "platform/BackgroundShare.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// Example: with maxKept 3 and a list of 3, appending a fourth drops the oldest so the newest 3
// remain.
template <class T> void appendKept(QList<T> &list, const T &item, qsizetype maxKept) {
    list.append(item);
    if (list.size() > maxKept)
        list.remove(0, list.size() - maxKept);
}

// Tests wait this long for an analysis of their small files before giving up on it.
constexpr double resetWaitSeconds = 30;

} // namespace

struct AnalysisWarmer::Worker {
    // Shared with the running read so cancel() can stop it from the main thread.
    ReadCancelPtr cancel = std::make_shared<ReadCancel>();
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended;
    // Guarded by lock; set by the thread as its last step and read by the poll and by finish.
    bool done = false;

    bool isDone() {
        std::lock_guard guard(lock);
        return done;
    }
    // True when the thread ended within `seconds` and was joined; else it is let go, to end on
    // its own once its cancelled read returns.
    bool finish(double seconds) {
        {
            std::unique_lock guard(lock);
            ended.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done; });
            if (!done) {
                // The thread's lambda holds its own shared pointer to this worker, so the lock and
                // flag it still touches outlive the detach.
                thread.detach();
                return false;
            }
        }
        // Joined only after done is set, so the join waits no longer than the thread's final
        // return.
        if (thread.joinable())
            thread.join();
        return true;
    }
};

AnalysisWarmer &AnalysisWarmer::shared() {
    // Never destroyed: its worker may still run while the program exits. The exit handler runs
    // before the statics made earlier (Qt's, FFmpeg's) are torn down.
    static AnalysisWarmer &warmer = []() -> AnalysisWarmer & {
        auto *made = new AnalysisWarmer;
        // Registered once, when the warmer is first made, so shutdown runs at exit even without a
        // Qt application.
        std::atexit([] { AnalysisWarmer::shared().shutdown(); });
        return *made;
    }();
    return warmer;
}

bool AnalysisWarmer::isQueued(const QUrl &file) const {
    return m_queued.contains(file.toLocalFile());
}

// Queues each local path once. URLs that are not local files give an empty path and are ignored,
// as is every call after shutdown.
void AnalysisWarmer::warm(const QUrl &file, MediaKind kind, bool music) {
    static bool quitHooked = false;
    // The quit hook is installed on the first call made once an application exists.
    if (!quitHooked && QCoreApplication::instance()) {
        quitHooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { AnalysisWarmer::shared().shutdown(); });
    }
    const QString path = file.toLocalFile();
    if (m_shutDown || path.isEmpty() || m_queued.contains(path))
        return;
    m_queued.insert(path);
    const Request request{file, kind, music};
    m_queue.append(request);
    appendKept(m_requests, request, maxKept);
    next();
}

// Only drops the path from the duplicate set, so a later warm() may queue it again; a request for
// it already queued or running still goes ahead.
void AnalysisWarmer::forget(const QUrl &file) {
    m_queued.remove(file.toLocalFile());
    appendKept(m_forgotten, file, maxKept);
}

void AnalysisWarmer::next() {
    // Only one analysis runs at a time; the next one is started from collect().
    if (m_working || m_queue.isEmpty() || m_shutDown)
        return;
    m_current = m_queue.takeFirst();
    m_working = true;
    auto worker = std::make_shared<Worker>();
    m_worker = worker;
    if (onStarted)
        onStarted(m_current);
    const Request request = m_current;
    // The thread sets done only after run returns, whether it finished or was cancelled.
    worker->thread = std::thread([worker, request] {
        BackgroundShare::enter();
        run(request, worker->cancel);
        {
            std::lock_guard guard(worker->lock);
            worker->done = true;
        }
        worker->ended.notify_all();
    });
    MainLoop &mainLoop = loop();
    // One-shot timers re-armed while the run goes on: a stale one (after a reset) just stops.
    std::shared_ptr<std::function<void()>> poll = std::make_shared<std::function<void()>>();
    *poll = [this, worker, &mainLoop, weakPoll = std::weak_ptr(poll)] {
        // A timer left over after a reset or shutdown sees a different worker and stops re-arming.
        if (worker != m_worker)
            return;
        if (!worker->isDone()) {
            // The weak pointer avoids a cycle; the pending timer's strong copy keeps the poll
            // function alive between ticks.
            if (const auto again = weakPoll.lock())
                mainLoop.after(pollInterval, [again] { (*again)(); });
            return;
        }
        collect();
    };
    mainLoop.after(pollInterval, [poll] { (*poll)(); });
}

void AnalysisWarmer::run(const Request &request, const ReadCancelPtr &cancel) {
    const QString path = request.file.toLocalFile();
    if (request.music)
        MediaAnalyzer::music(path, cancel);
    else
        MediaAnalyzer::clip(path, request.kind, cancel);
}

void AnalysisWarmer::collect() {
    // Called only after the poll saw done, so finish(0) just joins the thread.
    if (m_worker)
        m_worker->finish(0);
    m_worker.reset();
    m_working = false;
    const Request finished = m_current;
    if (onFinished)
        onFinished(finished);
    next();
}

// m_working stays set, so the running worker is still collected and reported through onFinished
// before the empty queue stops next().
void AnalysisWarmer::cancel() {
    m_queue.clear();
    if (m_worker)
        m_worker->cancel->cancel();
}

void AnalysisWarmer::shutdown(double seconds) {
    m_shutDown = true;
    cancel();
    if (m_worker)
        m_worker->finish(seconds);
    // Dropping the worker makes any pending poll see a different worker and stop.
    m_worker.reset();
    m_working = false;
}

// Waits up to resetWaitSeconds, then clears all state including the shutdown flag, so the warmer
// accepts work again.
void AnalysisWarmer::reset() {
    cancel();
    if (m_worker)
        m_worker->finish(resetWaitSeconds);
    m_worker.reset();
    m_working = false;
    m_shutDown = false;
    m_queue.clear();
    m_queued.clear();
    m_requests.clear();
    m_forgotten.clear();
}
