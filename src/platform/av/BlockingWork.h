// The process-wide limit on blocking media reads: at most three run at once, so long file
// loops (waveforms, frame sampling, clip analysis) never crowd out each other or the UI.
// Any thread but the main one: run() blocks its caller until a slot is free and the body ran.
#pragma once

#include <utility>

namespace BlockingWork {

inline constexpr int maxConcurrent = 3;

void acquire();
void release();

template <class Body> auto run(Body &&body) {
    struct Slot {
        Slot() { acquire(); }
        ~Slot() { release(); }
    } slot;
    return std::forward<Body>(body)();
}

} // namespace BlockingWork
