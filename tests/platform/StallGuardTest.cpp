/*
 * Tests StallGuard, which is given a reader's canceller, a time-out and a tick, and cancels the
 * read once progress has not been reported for longer than the time-out. Two tests use real video
 * and audio readers and check that, once cancelled, later reads fail, and for sound that the error
 * names the file. The other tests use a bare ReadCancel and check three things: touch() keeps the
 * read alive, stop() disarms the guard even when called twice, and the guard does not keep the
 * cancel object alive. waitFor polls a condition every 5 ms up to a generous limit.
 */
#include "platform/av/StallGuard.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/AvVideoReader.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The tick given to every guard here; it is no larger than any time-out used in this file.
constexpr double tick = 0.05;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Generous, so a loaded machine never fails a test that merely waits for something.
bool waitFor(const std::function<bool()> &condition, double seconds = 30) {
    const Clock::time_point start = Clock::now();
    // The condition is tried before the clock, so a condition already true returns true even with
    // a zero limit.
    while (!condition()) {
        if (since(start) > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(StallGuardTest, CancelsAVideoReadThatStopsReportingProgress) {
    const QString path = makeMedia("guard-clip.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1",
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    AvVideoReader reader;
    ASSERT_TRUE(reader.open(path, {}));
    ASSERT_TRUE(reader.next());
    const double timeout = 0.3;
    const Clock::time_point made = Clock::now();
    // Made after the first frame, and nothing touches the guard afterwards, so from here the read
    // reports no progress.
    StallGuard guard(reader.canceller(), timeout, tick);

    ASSERT_TRUE(waitFor([&] { return reader.status() == AvVideoReader::Status::cancelled; }));
    // Strictly more than the time-out without progress.
    EXPECT_GT(since(made), timeout);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.status(), AvVideoReader::Status::cancelled);
}

TEST(StallGuardTest, CancelledSoundReadFailsNamingTheFile) {
    const QString path =
        makeMedia("guard-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    AvAudioReader reader;
    ASSERT_TRUE(reader.open(path, 48000, 2));
    ASSERT_TRUE(reader.read(1024));
    StallGuard guard(reader.canceller(), 0.1, tick);

    ASSERT_TRUE(waitFor([&] { return reader.isCancelled(); }));
    EXPECT_FALSE(reader.read(1024));
    // The cancelled read's error names the file it was reading.
    EXPECT_TRUE(reader.errorString().contains("guard-tone.wav"));
}

TEST(StallGuardTest, ProgressKeepsTheReadAlive) {
    const auto cancel = std::make_shared<ReadCancel>();
    const double timeout = 1.5;
    StallGuard guard(cancel, timeout, tick);
    const Clock::time_point start = Clock::now();
    // Touches every 10 ms for 2.5 s, which is a full second past the 1.5 s time-out, so only the
    // touches can keep the read uncancelled.
    while (since(start) < timeout + 1.0) {
        guard.touch();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(cancel->isCancelled());
}

TEST(StallGuardTest, StoppedGuardNeverCancels) {
    const auto cancel = std::make_shared<ReadCancel>();
    StallGuard guard(cancel, 0.1, tick);
    // The second stop() must be harmless; the 400 ms sleep that follows is four time-outs long.
    guard.stop();
    guard.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(cancel->isCancelled());
}

TEST(StallGuardTest, HoldsTheReaderWeakly) {
    auto cancel = std::make_shared<ReadCancel>();
    const std::weak_ptr<ReadCancel> watched = cancel;
    StallGuard guard(cancel, 0.05, tick);
    // Dropping the only strong reference expires `watched`, which shows the guard holds just a
    // weak one. The following 200 ms is four time-outs, so the guard checks an expired reader at
    // least once.
    cancel.reset();
    EXPECT_TRUE(watched.expired());
    // The guard's look at a reader that is gone does nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

} // namespace
