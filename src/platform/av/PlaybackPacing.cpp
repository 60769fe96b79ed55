/*
 * Keeps one process-wide atomic count of pictures short of frames. Each token from shortOfFrames()
 * adds one until its last copy is gone. giveWay() polls that count every millisecond and stops
 * when it reaches zero, when the deadline passes or when `still` turns false.
 */
#include "platform/av/PlaybackPacing.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace PlaybackPacing {

namespace {

std::atomic<int> &shortCount() {
    static std::atomic<int> count{0};
    return count;
}

} // namespace

std::shared_ptr<void> shortOfFrames() {
    shortCount().fetch_add(1);
    return std::shared_ptr<void>(nullptr, [](void *) { shortCount().fetch_sub(1); });
}

void giveWay(int longestWaitMs, const std::atomic<bool> *still) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(longestWaitMs);
    while (shortCount().load() > 0 && (!still || still->load()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int picturesShort() { return shortCount().load(); }

} // namespace PlaybackPacing
