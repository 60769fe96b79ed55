#include "platform/av/PlaybackPacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(PlaybackPacingTest, WorkAheadWaitsWhileAPlayingFrameIsDrawn) {
    EXPECT_EQ(PlaybackPacing::framesBeingDrawn(), 0);
    PlaybackPacing::giveWay(60000); // nothing drawn: no wait

    std::shared_ptr<void> drawing = PlaybackPacing::drawing();
    std::shared_ptr<void> copy = drawing; // one frame, however many hold it
    EXPECT_EQ(PlaybackPacing::framesBeingDrawn(), 1);
    std::atomic<bool> released{false};
    std::atomic<bool> wentOn{false};
    bool wentOnEarly = false;
    std::thread ahead([&] {
        PlaybackPacing::giveWay(60000);
        wentOnEarly = !released.load();
        wentOn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(wentOn.load());
    released = true;
    drawing.reset();
    copy.reset();
    ahead.join();
    EXPECT_FALSE(wentOnEarly);
    EXPECT_EQ(PlaybackPacing::framesBeingDrawn(), 0);

    // A frame that never finishes holds the work back no longer than it was told.
    const std::shared_ptr<void> stuck = PlaybackPacing::drawing();
    PlaybackPacing::giveWay(1);
}
