#include "platform/av/PlaybackPacing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(PlaybackPacingTest, WorkAheadWaitsWhileAPictureIsShortOfFrames) {
    EXPECT_EQ(PlaybackPacing::picturesShort(), 0);
    PlaybackPacing::giveWay(60000); // no picture short: no wait

    std::shared_ptr<void> behind = PlaybackPacing::shortOfFrames();
    std::shared_ptr<void> copy = behind; // one picture, however many hold it
    EXPECT_EQ(PlaybackPacing::picturesShort(), 1);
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
    behind.reset();
    copy.reset();
    ahead.join();
    EXPECT_FALSE(wentOnEarly);
    EXPECT_EQ(PlaybackPacing::picturesShort(), 0);

    // A picture that never catches up holds the work back no longer than it was told.
    const std::shared_ptr<void> stuck = PlaybackPacing::shortOfFrames();
    PlaybackPacing::giveWay(1);
}

TEST(PlaybackPacingTest, WorkThatBecomesThePicturesOwnStopsGivingWay) {
    const std::shared_ptr<void> behind = PlaybackPacing::shortOfFrames();
    std::atomic<bool> ahead{true};
    std::atomic<bool> wentOn{false};
    std::thread work([&] {
        PlaybackPacing::giveWay(60000, &ahead);
        wentOn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(wentOn.load());
    ahead = false; // the picture waits for it now
    work.join();   // at once, not after a minute
    EXPECT_TRUE(wentOn.load());
}
