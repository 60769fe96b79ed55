// What a user waits for in the window: each step timed on the wall clock from the input to the
// painted frame, beside the main thread's processor time for it. On a loaded machine the wall
// time is what the user sees; the processor time shows the program's own work without the
// waits for other programs. Goals are held on the wall time's 95th percentile.
#pragma once

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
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

using BenchSupport::loadAverage;
using BenchSupport::percentile;

// Wall and processor times of a series of steps, in milliseconds.
struct Times {
    std::vector<double> wall;
    std::vector<double> cpu;

    struct Start {
        double wall = 0;
        double cpu = 0;
    };
    static Start now() { return {wallMs(), threadMs()}; }
    void add(const Start &from) {
        const Start to = now();
        wall.push_back(to.wall - from.wall);
        cpu.push_back(to.cpu - from.cpu);
    }
    bool empty() const { return wall.empty(); }
};

// Counters: `prefix`median_ms, p95_ms and max_ms of the wall time, cpu_median_ms and
// cpu_p95_ms, the load average, and with a goal (ms at p95, wall) goal_ms and goal_met.
inline void report(benchmark::State &state, const Times &times, double goalMs = 0,
                   const std::string &prefix = "") {
    if (times.empty())
        return;
    state.counters[prefix + "median_ms"] = percentile(times.wall, 50);
    state.counters[prefix + "p95_ms"] = percentile(times.wall, 95);
    state.counters[prefix + "max_ms"] = *std::max_element(times.wall.begin(), times.wall.end());
    state.counters[prefix + "cpu_median_ms"] = percentile(times.cpu, 50);
    state.counters[prefix + "cpu_p95_ms"] = percentile(times.cpu, 95);
    if (goalMs > 0) {
        state.counters[prefix + "goal_ms"] = goalMs;
        state.counters[prefix + "goal_met"] = percentile(times.wall, 95) <= goalMs ? 1 : 0;
    }
    state.counters["load"] = loadAverage();
}

} // namespace UiTiming
