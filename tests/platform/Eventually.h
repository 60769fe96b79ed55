// Waits, bounded, for something another thread does: true once `condition` holds, false after
// a minute of real time (a generous bound: a loaded machine pinned to one core is slow).
#pragma once

#include <chrono>
#include <thread>

template <typename Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
