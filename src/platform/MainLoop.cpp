/*
 * Chooses the loop editor models share and provides two loops behind one interface. SystemMainLoop
 * turns each handle into a single Qt timer owned by a private context object, so every timer and
 * posted call runs on that object's thread. ManualMainLoop keeps due work in a map keyed by handle
 * and runs it only inside advance(), taking posted work in first on each pass. Both count handles
 * up from 1, so 0 stays free to mean none.
 */
#include "MainLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {
MainLoop *sharedLoop = nullptr;

// Rounds up so a timer never fires early: 0.0015 s gives 2 ms. Zero, negative and NaN give 0, and
// very long delays are clamped to the largest int.
int timerMilliseconds(double seconds) {
    if (!(seconds > 0))
        return 0;
    return int(std::min(std::ceil(seconds * 1000.0), double(std::numeric_limits<int>::max())));
}
} // namespace

MainLoop &MainLoop::shared() {
    // Until setShared installs a loop, the first call builds the static system loop; after
    // setShared(nullptr) the same static loop is returned again.
    if (!sharedLoop) {
        static SystemMainLoop system;
        sharedLoop = &system;
    }
    return *sharedLoop;
}

void MainLoop::setShared(MainLoop *loop) { sharedLoop = loop; }

struct SystemMainLoop::Impl {
    QElapsedTimer clock;
    TimerHandle next = 1;
    // QPointer turns null once its timer is deleted, so an entry never points at freed memory.
    QHash<TimerHandle, QPointer<QTimer>> timers;
    // Every timer is a child of this object, so it fires on this object's thread and is deleted
    // with it.
    QObject context; // lives on the thread that made the loop (the main thread)
};

SystemMainLoop::SystemMainLoop() : d(std::make_unique<Impl>()) { d->clock.start(); }

SystemMainLoop::~SystemMainLoop() {
    for (const auto &t : std::as_const(d->timers))
        delete t.data();
}

double SystemMainLoop::mediaTime() const { return double(d->clock.nsecsElapsed()) / 1e9; }

QDateTime SystemMainLoop::now() const { return QDateTime::currentDateTimeUtc(); }

TimerHandle SystemMainLoop::after(double seconds, std::function<void()> work) {
    const TimerHandle handle = d->next++;
    auto *timer = new QTimer(&d->context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Using the timer as the connection's context ties the connection to the timer. The handle is
    // removed before `work` runs, so cancelling this handle from inside `work` finds nothing and
    // only sets it to 0. deleteLater is used because the timer is still sending its signal.
    QObject::connect(timer, &QTimer::timeout, timer, [this, handle, timer, work]() {
        d->timers.remove(handle);
        timer->deleteLater();
        work();
    });
    d->timers.insert(handle, timer);
    timer->start(timerMilliseconds(seconds));
    return handle;
}

TimerHandle SystemMainLoop::every(double seconds, std::function<void()> work) {
    const TimerHandle handle = d->next++;
    auto *timer = new QTimer(&d->context);
    // Stays in the table until cancelled, unlike a one-shot timer.
    QObject::connect(timer, &QTimer::timeout, timer, [work]() { work(); });
    d->timers.insert(handle, timer);
    timer->start(timerMilliseconds(seconds));
    return handle;
}

void SystemMainLoop::cancel(TimerHandle &handle) {
    if (handle) {
        if (QTimer *t = d->timers.take(handle).data()) {
            // Stopped now: deleteLater may wait for an outer event loop, and a cancelled
            // timer must never fire into an owner that is gone.
            t->stop();
            t->deleteLater();
        }
        handle = 0;
    }
}

void SystemMainLoop::post(std::function<void()> work) {
    // Queued delivery makes `work` run on the context's thread on its next pass, whatever thread
    // calls post.
    QMetaObject::invokeMethod(&d->context, std::move(work), Qt::QueuedConnection);
}

ManualMainLoop::ManualMainLoop(double startTime)
    : m_time(startTime), m_wallStart(QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC)) {}

QDateTime ManualMainLoop::now() const {
    // Wall time is the fixed start plus the media time: with the default start of 1000, now() is
    // 1000 s past m_wallStart.
    return m_wallStart.addMSecs(qint64(std::llround(m_time * 1000.0)));
}

TimerHandle ManualMainLoop::after(double seconds, std::function<void()> work) {
    const TimerHandle handle = m_next++;
    // A negative delay counts as zero, so the work is due at once.
    m_entries.emplace(handle, Entry{m_time + std::max(seconds, 0.0), 0, std::move(work)});
    return handle;
}

TimerHandle ManualMainLoop::every(double seconds, std::function<void()> work) {
    const TimerHandle handle = m_next++;
    m_entries.emplace(handle, Entry{m_time + seconds, seconds, std::move(work)});
    return handle;
}

void ManualMainLoop::cancel(TimerHandle &handle) {
    m_entries.erase(handle);
    handle = 0;
}

void ManualMainLoop::post(std::function<void()> work) {
    std::lock_guard lock(m_postLock);
    m_posted.push_back(std::move(work));
}

void ManualMainLoop::takePosted() {
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(m_postLock);
        // Swapped under the lock and queued after it is released, so work that posts again while
        // it runs never waits on the lock.
        posted.swap(m_posted);
    }
    for (auto &work : posted)
        m_entries.emplace(m_next++, Entry{m_time, 0, std::move(work)});
}

void ManualMainLoop::advance(double seconds) {
    const double end = m_time + std::max(seconds, 0.0);
    for (;;) {
        takePosted();
        // The earliest due entry; equal times run in the order they were made.
        auto next = m_entries.end();
        // Only a strictly earlier due time replaces the pick, and the map is ordered by handle, so
        // ties go to the older handle. Entries due at 1001 with handles 3 and 5 run 3, then 5.
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.due <= end &&
                (next == m_entries.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_entries.end())
            break;
        // An entry already overdue does not move time backwards.
        m_time = std::max(m_time, next->second.due);
        // Copied before the entry is erased or moved. A repeating entry is rescheduled before its
        // work runs, so that work may cancel it. every(0.5) from 1000 followed by advance(1.2)
        // runs at 1000.5 and 1001.0 and ends at 1001.2.
        std::function<void()> work = next->second.work;
        if (next->second.interval > 0)
            next->second.due += next->second.interval;
        else
            m_entries.erase(next);
        work();
    }
    m_time = end;
}

// Posted work not yet taken in does not count as scheduled; pendingCount includes it.
bool ManualMainLoop::isScheduled(TimerHandle handle) const { return m_entries.count(handle) > 0; }

std::size_t ManualMainLoop::pendingCount() const {
    std::lock_guard lock(m_postLock);
    return m_entries.size() + m_posted.size();
}
