// Waits, bounded, for something another thread does: true once `condition` holds, false after
// 5 s of real time.
#pragma once

#include <chrono>
#include <thread>

template <typename Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
