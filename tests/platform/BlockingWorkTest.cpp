/*
 * Tests two process-wide helpers. BlockingWork::run calls a body on the caller's behalf and
 * returns its value, with at most maxConcurrent bodies running at once. PlaybackGate counts
 * players through begin() and end() and adds timed holds through holdFor(). busy() reports either
 * one, waitUntilIdle() blocks, and whenIdle() callbacks run in registration order once the gate is
 * idle. yieldToHolds() makes only lowered-priority threads wait, and only briefly. The gate's
 * state outlives each test, so the fixture ends any leftover players and waits out holds before
 * the next test.
 */
#include "platform/av/BlockingWork.h"
#include "platform/av/PlaybackGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// This one bound caps every wait in the file, so a broken gate fails a test instead of hanging it.
constexpr auto patience = 30s;

// A gate the test opens once.
class Latch {
  public:
    // The flag is set under the lock before notifying, and wait() checks it in its predicate. A
    // waiter arriving after open() therefore returns at once, and spurious wake-ups are ignored.
    void open() {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Polls every 1 ms and gives false once patience has run out.
bool waitFor(const std::function<bool()> &condition) {
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (std::chrono::steady_clock::now() - start > patience)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(BlockingWorkTest, ReturnsTheBodysValue) {
    EXPECT_EQ(BlockingWork::run([] { return 42; }), 42);
    // A move-only result type passes through run() intact.
    const std::unique_ptr<int> moved = BlockingWork::run([] { return std::make_unique<int>(7); });
    EXPECT_EQ(*moved, 7);
}

TEST(BlockingWorkTest, FourthRunWaitsForAFreeSlot) {
    std::vector<std::unique_ptr<Latch>> finish;
    std::atomic<int> started{0};
    std::vector<std::thread> runners;
    for (int i = 0; i < BlockingWork::maxConcurrent; ++i) {
        finish.push_back(std::make_unique<Latch>());
        // The latch pointer is captured by value because the lambda reads it after the loop has
        // moved on to the next element.
        runners.emplace_back([&, latch = finish.back().get()] {
            BlockingWork::run([&] {
                ++started;
                latch->wait();
                return 0;
            });
        });
    }
    // Every slot is taken only once all bodies have entered and are blocked on their latches.
    ASSERT_TRUE(waitFor([&] { return started == BlockingWork::maxConcurrent; }));

    std::atomic<bool> fourthStarted{false};
    std::thread fourth([&] { BlockingWork::run([&] { fourthStarted = true; }); });
    // 200 ms gives the extra run time to start if nothing were holding it back.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fourthStarted);

    // Slot 1 is freed rather than slot 0, showing that any freed slot lets the waiting run in, not
    // only the earliest.
    finish[1]->open();
    EXPECT_TRUE(waitFor([&] { return fourthStarted.load(); }));
    finish[0]->open();
    finish[2]->open();
    for (std::thread &t : runners)
        t.join();
    fourth.join();
}

class PlaybackGateTest : public ::testing::Test {
  protected:
    // Ends leftover players until none remain, then waits for any hold to expire, so the next test
    // starts from an idle gate.
    void TearDown() override {
        while (PlaybackGate::activePlayers() > 0)
            PlaybackGate::end();
        PlaybackGate::waitUntilIdle(); // a hold ends by itself
    }
};

TEST_F(PlaybackGateTest, IdleGateDoesNotWait) {
    ASSERT_FALSE(PlaybackGate::busy());
    // Run on another thread so that a wrongly blocking wait shows up as a timeout rather than a
    // hang.
    auto waited = std::async(std::launch::async, [] { PlaybackGate::waitUntilIdle(); });
    EXPECT_EQ(waited.wait_for(patience), std::future_status::ready);
    bool resumed = false;
    PlaybackGate::whenIdle([&] { resumed = true; });
    // On an idle gate the callback runs before whenIdle returns, so a plain bool suffices.
    EXPECT_TRUE(resumed);
}

TEST_F(PlaybackGateTest, WaiterResumesOnlyAfterBothPlayersStop) {
    PlaybackGate::begin();
    PlaybackGate::begin();
    auto waited = std::async(std::launch::async, [] { PlaybackGate::waitUntilIdle(); });
    bool resumed = false;
    PlaybackGate::whenIdle([&] { resumed = true; });

    PlaybackGate::end();
    EXPECT_TRUE(PlaybackGate::busy());
    EXPECT_EQ(PlaybackGate::activePlayers(), 1);
    EXPECT_FALSE(resumed);
    // 100 ms without returning shows the waiter is still blocked while one player remains.
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);

    PlaybackGate::end();
    EXPECT_FALSE(PlaybackGate::busy());
    // The end that made the gate idle has already run the callback by the time it returns.
    EXPECT_TRUE(resumed);
    EXPECT_EQ(waited.wait_for(patience), std::future_status::ready);
}

TEST_F(PlaybackGateTest, WaitersResumeInArrivalOrder) {
    PlaybackGate::begin();
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        PlaybackGate::whenIdle([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());
    PlaybackGate::end();
    // Callbacks run in registration order: 0, 1, 2.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(PlaybackGateTest, UnmatchedEndStaysAtZero) {
    // An end() with no player active leaves the count at zero rather than going below it, so a
    // later begin() still makes the gate busy.
    PlaybackGate::end();
    EXPECT_EQ(PlaybackGate::activePlayers(), 0);
    PlaybackGate::begin();
    EXPECT_TRUE(PlaybackGate::busy());
    PlaybackGate::end();
    EXPECT_FALSE(PlaybackGate::busy());
}

TEST_F(PlaybackGateTest, EndRacingWithWaitNeverLeavesAWaiterBehind) {
    // For 200 rounds, registering a callback on another thread races with end(). Whichever comes
    // first, the callback and the blocked waiter must both resume.
    for (int round = 0; round < 200; ++round) {
        PlaybackGate::begin();
        auto waited = std::async(std::launch::async, [] { PlaybackGate::waitUntilIdle(); });
        std::atomic<bool> resumed{false};
        std::thread registering([&] { PlaybackGate::whenIdle([&] { resumed = true; }); });
        PlaybackGate::end();
        registering.join();
        ASSERT_EQ(waited.wait_for(patience), std::future_status::ready) << round;
        ASSERT_TRUE(resumed) << round;
    }
}

} // namespace

// A tab switch's hold keeps background readers waiting as a player does, without counting as
// one, and lets every waiter go on once its time is up.
TEST_F(PlaybackGateTest, AHoldPausesWaitersUntilItsTimeIsUp) {
    // A hold makes the gate busy without raising activePlayers().
    PlaybackGate::holdFor(300ms);
    EXPECT_TRUE(PlaybackGate::busy());
    EXPECT_EQ(PlaybackGate::activePlayers(), 0);
    std::atomic<bool> resumed{false};
    PlaybackGate::whenIdle([&] { resumed = true; });
    auto waited = std::async(std::launch::async, [] { PlaybackGate::waitUntilIdle(); });
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(waited.wait_for(patience), std::future_status::ready);
    // The expiring hold runs the callback on some other thread, so the flag is atomic and polled.
    EXPECT_TRUE(waitFor([&] { return resumed.load(); }));
    EXPECT_FALSE(PlaybackGate::busy());
}

// Only background threads (a lowered priority) yield to a hold, and only for a moment: a long
// run of holds slows them without stopping them. A player never makes them yield.
TEST_F(PlaybackGateTest, OnlyBackgroundThreadsYieldToAHoldAndNotForLong) {
    // Whether it waited, and whether the hold was still on when it went on.
    const auto yieldAt = [](int nice) {
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), nice);
        const bool waited = PlaybackGate::yieldToHolds();
        return std::pair{waited, PlaybackGate::busy()};
    };
    PlaybackGate::begin();
    // A player alone does not make even a background thread yield.
    EXPECT_FALSE(std::async(std::launch::async, yieldAt, 10).get().first) << "a player";
    PlaybackGate::end();

    PlaybackGate::holdFor(3s);
    EXPECT_FALSE(std::async(std::launch::async, yieldAt, 0).get().first) << "the window's";
    auto background = std::async(std::launch::async, yieldAt, 10);
    // The background thread is still waiting after 100 ms of a 3 s hold.
    EXPECT_EQ(background.wait_for(100ms), std::future_status::timeout);
    ASSERT_EQ(background.wait_for(patience), std::future_status::ready);
    const auto [waited, holdStillOn] = background.get();
    EXPECT_TRUE(waited);
    // It went on while the 3 s hold was still in force, so it waited only a moment.
    EXPECT_TRUE(holdStillOn) << "it waits a moment, not the whole hold";
}
