#include "platform/av/PlaybackPacing.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace PlaybackPacing {

namespace {

std::atomic<int> &drawn() {
    static std::atomic<int> count{0};
    return count;
}

} // namespace

std::shared_ptr<void> drawing() {
    drawn().fetch_add(1);
    return std::shared_ptr<void>(nullptr, [](void *) { drawn().fetch_sub(1); });
}

void giveWay(int longestWaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(longestWaitMs);
    while (drawn().load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int framesBeingDrawn() { return drawn().load(); }

} // namespace PlaybackPacing
