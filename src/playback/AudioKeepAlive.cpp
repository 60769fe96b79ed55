/*
 * Keeps an output device playing an inaudible tone, or silence, so that the next play starts on a
 * device already running. Every state change is posted as a closure to one queue thread, which
 * runs them in posting order and also carries out the pending idle stop. Only that thread opens
 * and closes outputs. The output's render callback reads a shared flag and phase through a lock it
 * only tries, so it never waits. Application-state and sleep notices arrive on the main thread
 * through a watcher object and are posted to the queue like everything else.
 */
#include "playback/AudioKeepAlive.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

// Named, not anonymous: Impl holds it, and in a unity batch GCC warns of that.
namespace AudioKeepAliveDetail {

// Shared with the output's real-time thread, which only ever tries the lock.
struct RenderState {
    std::mutex lock;
    // Mirror of the latest setPlaying value, set by the caller directly so the render callback
    // sees it from its next cycle without waiting on the queue.
    bool playing = false;
    // Kept here rather than per output, so the tone's phase carries on across outputs restarted
    // with the same state.
    std::atomic<float> phase{0}; // radians; written only by the render callback
};

} // namespace AudioKeepAliveDetail
using AudioKeepAliveDetail::RenderState;

namespace {

constexpr int keepAliveChannels = 2;

// Fills `frames` interleaved stereo frames, so `out` must hold frames × 2 floats; while playing it
// writes silence, otherwise the tone on both channels.
void renderTone(RenderState &state, float *out, qsizetype frames) {
    if (!out || frames <= 0)
        return;
    // A busy lock counts as playback not running for this cycle.
    bool playing = false;
    // When the lock is busy, the tone is written for this cycle.
    if (state.lock.try_lock()) {
        playing = state.playing;
        state.lock.unlock();
    }
    if (playing) {
        std::fill(out, out + frames * keepAliveChannels, 0.0f);
        return;
    }
    // Example: each frame adds phaseStep, so 48000 frames advance 18 full turns; subtracting
    // phaseWrap keeps the value small so float precision holds over long runs.
    float phase = state.phase.load(std::memory_order_relaxed);
    for (qsizetype i = 0; i < frames; ++i) {
        const float v = sinf(phase) * AudioKeepAlive::amplitude;
        for (int c = 0; c < keepAliveChannels; ++c)
            out[i * keepAliveChannels + c] = v;
        phase += AudioKeepAlive::phaseStep;
        if (phase >= AudioKeepAlive::phaseWrap)
            phase -= AudioKeepAlive::phaseWrap;
    }
    // Stored back so that the next cycle continues the sine without a jump.
    state.phase.store(phase, std::memory_order_relaxed);
}

} // namespace

// Device and Qt callbacks hold only weak pointers to this, so they do nothing once the owner has
// released it; queued closures hold raw pointers, which hold because the destructor joins the
// queue thread first.
struct AudioKeepAlive::Impl : std::enable_shared_from_this<Impl> {
    DeviceFactory makeDevice;
    std::shared_ptr<PlayerClock> clock;
    const std::shared_ptr<RenderState> renderState = std::make_shared<RenderState>();

    // The queue: posted work, and the pending idle stop as a time on `clock`.
    mutable std::mutex queueLock;
    // Woken by post, by the destructor and, for a clock not following real time, by that clock's
    // watch.
    mutable std::condition_variable wake;
    std::deque<std::function<void()>> work;
    // Empty when no idle stop is pending.
    std::optional<double> idleDue;
    // Set by the destructor; run returns only once the work queue is empty.
    bool stopping = false;
    std::thread thread;
    // Non-zero only when the clock does not follow real time.
    PlayerClock::WatchHandle clockWatch = 0;

    // Guards running and startedAt, which isRunning and isWarm read from any thread.
    mutable std::mutex statusLock;
    bool running = false;
    double startedAt = 0;

    // Queue thread only.
    std::shared_ptr<AudioDevice> unit;
    AudioDevice::WatchHandle unitWatch = 0;
    bool appActive = true;
    bool armed = false;
    bool playing = false;

    // The watcher is set on the main thread and read by the destructor, which may run on another.
    std::mutex watcherLock;
    QPointer<QObject> watcher;

    // The lock is released before notifying, so the woken thread can take it at once.
    void post(std::function<void()> item) {
        {
            std::lock_guard guard(queueLock);
            work.push_back(std::move(item));
        }
        wake.notify_all();
    }

    // Each pass takes one step: a due idle stop first, then the oldest work item, and it returns
    // on stopping only with no work left.
    void run() {
        // Thread names are limited to 15 characters.
        pthread_setname_np(pthread_self(), "audio-keepalive");
        for (;;) {
            std::function<void()> item;
            bool idleStop = false;
            {
                std::unique_lock guard(queueLock);
                for (;;) {
                    if (idleDue && clock->hostTime() >= *idleDue) {
                        idleDue.reset();
                        idleStop = true;
                        break;
                    }
                    if (!work.empty()) {
                        item = std::move(work.front());
                        work.pop_front();
                        break;
                    }
                    if (stopping)
                        return;
                    // With a real-time clock it sleeps until the stop is due, e.g. 180 s after
                    // scheduling; spurious or early wakes just loop and recheck.
                    if (idleDue && clock->followsRealTime())
                        wake.wait_for(guard, std::chrono::duration<double>(
                                                 std::max(0.0, *idleDue - clock->hostTime())));
                    else
                        wake.wait(guard); // a hand-moved clock wakes us when it moves
                }
            }
            if (idleStop) {
                // Skipped while playing, so a stop that falls due during playback leaves the
                // output running.
                if (!playing)
                    stopUnit();
            } else {
                item();
            }
        }
    }

    void cancelIdleStop() {
        std::lock_guard guard(queueLock);
        idleDue.reset();
    }

    // Replaces any pending stop, so each start trigger restarts the 180 s countdown; none is set
    // while playing.
    void scheduleIdleStop() {
        cancelIdleStop();
        if (playing)
            return;
        std::lock_guard guard(queueLock);
        idleDue = clock->hostTime() + idleStopSeconds;
    }

    // Does nothing if an output is already open or the factory gives none; each call opens a fresh
    // output.
    void startUnit() {
        if (unit)
            return;
        std::shared_ptr<AudioDevice> device = makeDevice ? makeDevice() : nullptr;
        if (!device)
            return;
        const std::weak_ptr<Impl> weak = weak_from_this();
        // The watch only posts, so defaultDeviceChanged runs on the queue thread in order with
        // other work.
        const AudioDevice::WatchHandle watch = device->watchDefaultDevice([weak] {
            if (const auto impl = weak.lock())
                impl->post([impl = impl.get()] { impl->defaultDeviceChanged(); });
        });
        const AudioDevice::Format format{sampleRate, keepAliveChannels};
        auto render = [state = renderState](float *out, qsizetype frames, double) {
            renderTone(*state, out, frames);
        };
        // On a failed start the watch is removed and `unit` stays empty, so a later trigger tries
        // again.
        if (!device->start(format, render)) {
            device->unwatchDefaultDevice(watch);
            return;
        }
        unit = std::move(device);
        unitWatch = watch;
        std::lock_guard guard(statusLock);
        running = true;
        // startedAt is the clock time isWarm measures from.
        startedAt = clock->hostTime();
    }

    // `running` is cleared before the output stops, so isWarm and isRunning report false at once.
    void stopUnit() {
        if (!unit)
            return;
        const std::shared_ptr<AudioDevice> device = std::move(unit);
        {
            std::lock_guard guard(statusLock);
            running = false;
        }
        device->unwatchDefaultDevice(unitWatch);
        unitWatch = 0;
        device->stop();
    }

    // Reopens on the new default output only if one was open and the keep-alive is still armed and
    // active.
    void defaultDeviceChanged() {
        if (!unit)
            return;
        stopUnit();
        if (appActive && armed)
            startUnit();
    }

    // Starts only when armed; otherwise only the state is recorded for a later arm.
    void becameActive() {
        appActive = true;
        if (armed) {
            startUnit();
            scheduleIdleStop();
        }
    }

    // Stops regardless of armed, and leaves armed as it was so becoming active again restarts the
    // output.
    void resignedActive() {
        appActive = false;
        cancelIdleStop();
        stopUnit();
    }

    // Leaves armed and appActive unchanged, so the next start trigger reopens an output after
    // waking.
    void willSleep() {
        cancelIdleStop();
        stopUnit();
    }

    // Main thread: follows the application's state and the system's sleep.
    void watchSystem();
};

namespace {

// Receives the system's sleep notice over D-Bus; lives on the main thread.
class SystemWatcher : public QObject {
    Q_OBJECT
  public:
    SystemWatcher(std::function<void()> sleeping, QObject *parent)
        : QObject(parent), m_sleeping(std::move(sleeping)) {}

  public slots:
    // logind's PrepareForSleep: true before sleeping, false after waking.
    void prepareForSleep(bool start) {
        // Only the notice before sleep acts; waking changes nothing until the next start trigger.
        if (start)
            m_sleeping();
    }

  private:
    std::function<void()> m_sleeping;
};

} // namespace

// Runs on the main thread; the watcher is parented to the application, so it goes at the latest
// with the application.
void AudioKeepAlive::Impl::watchSystem() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const std::weak_ptr<Impl> weak = weak_from_this();
    auto postTo = [weak](void (Impl::*action)()) {
        if (const auto impl = weak.lock())
            impl->post([impl = impl.get(), action] { (impl->*action)(); });
    };
    // The watcher is shared between application-state changes and the sleep notice, so the sleep
    // closure and those connections all go when it is deleted.
    auto *systemWatcher = new SystemWatcher([postTo] { postTo(&Impl::willSleep); }, app);
    {
        std::lock_guard guard(watcherLock);
        watcher = systemWatcher;
    }
    if (auto *gui = qobject_cast<QGuiApplication *>(app)) {
        const bool active = gui->applicationState() == Qt::ApplicationActive;
        // Only records the starting state and stops an output if inactive; it starts nothing.
        post([this, active] {
            appActive = active;
            if (!active)
                stopUnit();
        });
        // Without a QGuiApplication no state notices come, and appActive stays true.
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, systemWatcher,
                         [postTo](Qt::ApplicationState state) {
                             postTo(state == Qt::ApplicationActive ? &Impl::becameActive
                                                                   : &Impl::resignedActive);
                         });
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    // The sleep notice is followed only when the system bus is connected.
    if (bus.isConnected())
        bus.connect(QStringLiteral("org.freedesktop.login1"),
                    QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), systemWatcher, SLOT(prepareForSleep(bool)));
}

AudioKeepAlive &AudioKeepAlive::shared() {
    // A static rather than a leaked object, so its thread is joined when the program ends.
    static AudioKeepAlive keepAlive([] { return AudioDevice::system(); });
    return keepAlive;
}

AudioKeepAlive::AudioKeepAlive(DeviceFactory makeDevice, std::shared_ptr<PlayerClock> clock)
    : d(std::make_shared<Impl>()) {
    d->makeDevice = std::move(makeDevice);
    d->clock = clock ? std::move(clock) : PlayerClock::steady();
    if (!d->clock->followsRealTime()) {
        // Notifies while holding queueLock, so the notice cannot fall between run checking the
        // clock and starting its untimed wait.
        d->clockWatch = d->clock->watch([impl = d.get()] {
            std::lock_guard guard(impl->queueLock);
            impl->wake.notify_all();
        });
    }
    d->thread = std::thread([impl = d.get()] { impl->run(); });
    // Without an application object the application counts as active.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        const std::weak_ptr<Impl> weak = d;
        // Queued to the application's thread; the weak pointer skips it if the keep-alive is gone
        // before it runs.
        QMetaObject::invokeMethod(
            app,
            [weak] {
                if (const auto impl = weak.lock())
                    impl->watchSystem();
            },
            Qt::QueuedConnection);
    }
}

AudioKeepAlive::~AudioKeepAlive() {
    // Posted before stopping is set, so it runs before run returns and the last output is closed
    // on the queue thread.
    d->post([impl = d.get()] {
        impl->cancelIdleStop();
        impl->stopUnit();
    });
    {
        std::lock_guard guard(d->queueLock);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->thread.join();
    if (d->clockWatch)
        d->clock->unwatch(d->clockWatch);
    std::lock_guard guard(d->watcherLock);
    // deleteLater, because the watcher belongs to the main thread; the QPointer is null if the
    // application already deleted it.
    if (d->watcher)
        d->watcher->deleteLater();
}

// Starting and the idle countdown wait for the application to be active; becameActive does both
// later if armed.
void AudioKeepAlive::arm() {
    d->post([impl = d.get()] {
        impl->armed = true;
        if (impl->appActive) {
            impl->startUnit();
            impl->scheduleIdleStop();
        }
    });
}

void AudioKeepAlive::disarm() {
    d->post([impl = d.get()] {
        impl->armed = false;
        impl->cancelIdleStop();
        impl->stopUnit();
    });
}

// A stop of playback is a start trigger: when armed and active, the output reopens if needed and
// the idle countdown restarts.
void AudioKeepAlive::setPlaying(bool playing) {
    {
        std::lock_guard guard(d->renderState->lock);
        d->renderState->playing = playing;
    }
    d->post([impl = d.get(), playing] {
        impl->playing = playing;
        if (playing) {
            impl->cancelIdleStop();
        } else if (impl->armed && impl->appActive) {
            impl->startUnit();
            impl->scheduleIdleStop();
        }
    });
}

bool AudioKeepAlive::isWarm() const {
    std::lock_guard guard(d->statusLock);
    // Example: started at 10.0 on the clock, at 10.3 it is not warm and at 10.35 it is.
    return d->running && d->clock->hostTime() - d->startedAt >= warmSeconds;
}

void AudioKeepAlive::applicationActiveChanged(bool active) {
    d->post([impl = d.get(), active] {
        if (active)
            impl->becameActive();
        else
            impl->resignedActive();
    });
}

void AudioKeepAlive::systemWillSleep() {
    d->post([impl = d.get()] { impl->willSleep(); });
}

bool AudioKeepAlive::isRunning() const {
    std::lock_guard guard(d->statusLock);
    return d->running;
}

// The marker runs after everything posted before it, and after any idle stop already due, since
// run takes that first; the locals outlive it because this waits for it.
void AudioKeepAlive::waitForQueue() const {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    d->post([&] {
        std::lock_guard guard(doneLock);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock guard(doneLock);
    doneWake.wait(guard, [&] { return done; });
}

#include "AudioKeepAlive.moc"
