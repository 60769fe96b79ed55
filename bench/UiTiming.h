// What a user waits for in the window: each step timed on the wall clock from the input to the
// painted frame, beside the main thread's processor time for it. On a loaded machine the wall
// time is what the user sees; the processor time shows the program's own work without the
// waits for other programs. Goals are held on the wall time's 95th percentile.
//
// The wall time off the processor is split in two from the kernel's account of the main
// thread (/proc/thread-self/schedstat): waiting for a core while runnable (other threads, ours
// or another program's, had the cores) and blocked (asleep: a lock, a wait on another thread,
// the event loop idle until a timer or a post).
#pragma once

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace UiTiming {

inline double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double wallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The calling thread's time on a processor and waiting on a run queue, in milliseconds.
struct Sched {
    double cpu = 0;
    double runqueue = 0;
};

inline Sched threadSched() {
    Sched s;
    if (FILE *f = std::fopen("/proc/thread-self/schedstat", "re")) {
        unsigned long long onCpu = 0, waiting = 0;
        if (std::fscanf(f, "%llu %llu", &onCpu, &waiting) == 2)
            s = {double(onCpu) / 1e6, double(waiting) / 1e6};
        std::fclose(f);
    }
    return s;
}

using BenchSupport::loadAverage;
using BenchSupport::percentile;

// Wall and processor times of a series of steps, in milliseconds, with the wall time's split:
// on a processor, runnable but waiting for one, and blocked (the rest).
struct Times {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> runqueue;
    std::vector<double> blocked;

    struct Start {
        double wall = 0;
        double cpu = 0;
        Sched sched;
    };
    // The kernel's account is read outside the wall span, so its reading is not counted.
    static Start now() {
        Start s;
        s.sched = threadSched();
        s.cpu = threadMs();
        s.wall = wallMs();
        return s;
    }
    void add(const Start &from) {
        const double toWall = wallMs();
        const double toCpu = threadMs();
        const Sched toSched = threadSched();
        const double w = toWall - from.wall;
        const double onCpu = toSched.cpu - from.sched.cpu;
        const double waiting = toSched.runqueue - from.sched.runqueue;
        wall.push_back(w);
        cpu.push_back(toCpu - from.cpu);
        runqueue.push_back(waiting);
        blocked.push_back(std::max(0.0, w - onCpu - waiting));
    }
    bool empty() const { return wall.empty(); }
};

// Counters: `prefix`median_ms, p95_ms and max_ms of the wall time, cpu_median_ms and
// cpu_p95_ms, runqueue_ and blocked_ median and p95 (the split of the time off the processor),
// the load average, and with a goal (ms at p95, wall) goal_ms and goal_met.
inline void report(benchmark::State &state, const Times &times, double goalMs = 0,
                   const std::string &prefix = "") {
    if (times.empty())
        return;
    state.counters[prefix + "median_ms"] = percentile(times.wall, 50);
    state.counters[prefix + "p95_ms"] = percentile(times.wall, 95);
    state.counters[prefix + "max_ms"] = *std::max_element(times.wall.begin(), times.wall.end());
    state.counters[prefix + "cpu_median_ms"] = percentile(times.cpu, 50);
    state.counters[prefix + "cpu_p95_ms"] = percentile(times.cpu, 95);
    // Only where the main thread's own account was read (not for another process's start).
    if (!times.runqueue.empty()) {
        state.counters[prefix + "runqueue_median_ms"] = percentile(times.runqueue, 50);
        state.counters[prefix + "runqueue_p95_ms"] = percentile(times.runqueue, 95);
        state.counters[prefix + "blocked_median_ms"] = percentile(times.blocked, 50);
        state.counters[prefix + "blocked_p95_ms"] = percentile(times.blocked, 95);
    }
    if (goalMs > 0) {
        state.counters[prefix + "goal_ms"] = goalMs;
        state.counters[prefix + "goal_met"] = percentile(times.wall, 95) <= goalMs ? 1 : 0;
    }
    state.counters["load"] = loadAverage();
}

} // namespace UiTiming
