// Time and timers of the editor models: the media clock, the wall clock, one-shot and
// repeating timers on the main thread, and posting work to the main thread from any thread.
//
// The program runs on SystemMainLoop (Qt timers, monotonic clock); tests use ManualMainLoop,
// whose time only moves when told, so every interval rule is checked without sleeping.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A timer or queued work item; 0 is none.
using TimerHandle = std::uint64_t;

class MainLoop {
  public:
    virtual ~MainLoop() = default;
    // Seconds of the host's monotonic clock.
    virtual double mediaTime() const = 0;
    virtual QDateTime now() const = 0;
    // Runs `work` on the main thread `seconds` from now (0: on the next pass).
    virtual TimerHandle after(double seconds, std::function<void()> work) = 0;
    // Runs `work` every `seconds` until cancelled.
    virtual TimerHandle every(double seconds, std::function<void()> work) = 0;
    // Cancels a pending timer (nothing for 0 or one that already ran) and sets it to 0.
    virtual void cancel(TimerHandle &handle) = 0;
    // Any thread: runs `work` on the main thread on its next pass.
    virtual void post(std::function<void()> work) = 0;

    // The loop editor models use unless given another.
    static MainLoop &shared();
    static void setShared(MainLoop *loop);
};

class SystemMainLoop final : public MainLoop {
  public:
    SystemMainLoop();
    ~SystemMainLoop() override;
    double mediaTime() const override;
    QDateTime now() const override;
    TimerHandle after(double seconds, std::function<void()> work) override;
    TimerHandle every(double seconds, std::function<void()> work) override;
    void cancel(TimerHandle &handle) override;
    void post(std::function<void()> work) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Time stands still until advanced; due work runs in time order inside advance().
class ManualMainLoop final : public MainLoop {
  public:
    explicit ManualMainLoop(double startTime = 1000.0);
    double mediaTime() const override { return m_time; }
    QDateTime now() const override;
    TimerHandle after(double seconds, std::function<void()> work) override;
    TimerHandle every(double seconds, std::function<void()> work) override;
    void cancel(TimerHandle &handle) override;
    void post(std::function<void()> work) override;

    // Moves time forward by `seconds`, running everything that falls due, in order.
    void advance(double seconds);
    // Runs work that is due now (posted work and zero-delay timers).
    void runPending() { advance(0); }
    bool isScheduled(TimerHandle handle) const;
    std::size_t pendingCount() const;

  private:
    struct Entry {
        double due;
        double interval; // 0 for one-shot
        std::function<void()> work;
    };
    void takePosted();

    double m_time;
    QDateTime m_wallStart;
    TimerHandle m_next = 1;
    std::map<TimerHandle, Entry> m_entries;
    mutable std::mutex m_postLock;
    std::vector<std::function<void()>> m_posted;
};
