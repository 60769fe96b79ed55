/*
 * Checks the retry schedule K5OfficialSchedule keeps for an official job: the doubling delay
 * table, a run of failures on a clock moved by hand, when a failure pauses the job instead of
 * setting a retry, how the same-key check is decided, and how a cleared or kept pause affects
 * counting. backOff takes the live record, a snapshot of it from before the failure, the current
 * time, whether the key matches, and the error. It rewrites failures, retryAt and paused in the
 * record and returns the paused flag and the message for the user. The record and clock below give
 * backOff the fields and time source it works on.
 */
#include "k5/official/K5OfficialSchedule.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The schedule as a job record keeps it.
struct OfficialTestSchedule {
    std::optional<double> receiptTime;
    std::optional<QString> receiptRegion;
    qint64 failures = 0;
    std::optional<double> retryAt;
    bool paused = false;
    // Clears only the counting state and keeps receiptTime and receiptRegion, so the pause window
    // is still measured from the original receipt.
    void reset() {
        failures = 0;
        retryAt.reset();
        paused = false;
    }
};

// A clock that moves only when told.
struct OfficialTestClock {
    double now = 800000000; // a day in 2026, seconds since 2001
    K5OfficialClock clock() {
        // The lambda captures this, so each K5OfficialClock made here reads `now` live: moving
        // `now` moves every such clock, and the struct must outlive them.
        return [this] { return now; };
    }
};

// The second field is the invalid-task_id flag: officialGone is a 404 whose body named the task
// invalid, the only error here that can pause a job; officialServerError never does.
const K5OfficialError officialGone = K5OfficialHTTPError{404, true};
const K5OfficialError officialServerError = K5OfficialHTTPError{500, false};

} // namespace

// The delay is 15 × 2^before, with a negative count read as 0 and the result capped at 21600 s.
// failuresAfter is before + 1 but stops at 12. For example, before 10 gives 15 × 1024 = 15360 and
// 11, while before 11 would give 30720, so it is capped to 21600 and the count becomes 12.
TEST(OfficialSchedule, DelaysDoubleFromFifteenSecondsToSixHours) {
    const struct {
        qint64 before;
        double delay;
        qint64 after;
    } rows[] = {{-3, 15, 1},   {0, 15, 1},      {1, 30, 2},      {2, 60, 3},      {3, 120, 4},
                {4, 240, 5},   {5, 480, 6},     {6, 960, 7},     {7, 1920, 8},    {8, 3840, 9},
                {9, 7680, 10}, {10, 15360, 11}, {11, 21600, 12}, {12, 21600, 12}, {500, 21600, 12}};
    for (const auto &row : rows) {
        const K5OfficialSchedule::Step step = K5OfficialSchedule::afterFailure(row.before);
        EXPECT_EQ(step.delaySeconds, row.delay) << row.before;
        EXPECT_EQ(step.failuresAfter, row.after) << row.before;
    }
}

// Each round feeds backOff a 500 with the same key and then jumps the clock to retryAt, so the
// delays follow the table; fourteen rounds end at the cap of 12 failures. The whole run spans
// 95505 s (30705 for the first eleven plus 3 × 21600), well inside the 604800 s window.
TEST(OfficialSchedule, ConsecutiveFailuresOnATestClock) {
    OfficialTestClock clock;
    const K5OfficialClock now = clock.clock();
    OfficialTestSchedule schedule;
    schedule.receiptTime = now();
    schedule.receiptRegion = QStringLiteral("china");
    const double expected[] = {15,   30,   60,   120,   240,   480,   960,
                               1920, 3840, 7680, 15360, 21600, 21600, 21600};
    for (double delay : expected) {
        // Taken before the call, so backOff compares against the record as it stood before this
        // failure.
        const std::optional<OfficialTestSchedule> before = schedule;
        const K5OfficialSchedule::Failure failure =
            K5OfficialSchedule::backOff(schedule, before, now(), true, officialServerError);
        EXPECT_FALSE(failure.paused);
        ASSERT_TRUE(schedule.retryAt);
        EXPECT_EQ(*schedule.retryAt - now(), delay);
        EXPECT_EQ(failure.message,
                  QStringLiteral(
                      "MiniMax 官方返回 HTTP 500。 将在约 %1 秒后自动复查，也可手动核对原任务。")
                      .arg(qint64(delay)));
        clock.now = *schedule.retryAt;
    }
    EXPECT_EQ(schedule.failures, 12);
}

// A failure pauses only when all three hold: at least 604800 s since the receipt (604799 is not
// enough), the same key, and a 404 flagged invalid task_id. A 500, a plain 404 or a broken
// connection only back off.
TEST(OfficialSchedule, PauseOnlyAfterTheWindowWithTheSameKeyAndAForgottenTask) {
    const double receipt = 800000000;
    const struct {
        const char *name;
        double sinceReceipt;
        bool sameKey;
        K5OfficialError error;
        bool pauses;
    } rows[] = {
        {"exactly 604,800 s", 604800, true, officialGone, true},
        {"a day later", 604800 + 86400, true, officialGone, true},
        {"1 s earlier", 604799, true, officialGone, false},
        {"another key", 604800, false, officialGone, false},
        {"another HTTP error", 604800, true, officialServerError, false},
        {"404 without invalid task_id", 604800, true, K5OfficialHTTPError{404, false}, false},
        {"a broken connection", 604800, true,
         K5Problem{QStringLiteral("MiniMax 官方连接中断，未收到可核实的回应。")}, false},
    };
    for (const auto &row : rows) {
        OfficialTestSchedule schedule;
        schedule.receiptTime = receipt;
        schedule.receiptRegion = QStringLiteral("china");
        // Starting from 3 failures, every row counts a fourth, and the rows that do not pause wait
        // 120 s, the table's delay for a count of 3.
        schedule.failures = 3;
        schedule.retryAt = receipt;
        const std::optional<OfficialTestSchedule> before = schedule;
        const double now = receipt + row.sinceReceipt;
        const K5OfficialSchedule::Failure failure =
            K5OfficialSchedule::backOff(schedule, before, now, row.sameKey, row.error);
        EXPECT_EQ(failure.paused, row.pauses) << row.name;
        EXPECT_EQ(schedule.paused, row.pauses) << row.name;
        EXPECT_EQ(schedule.failures, 4) << row.name;
        // A pause drops retryAt instead of setting one, and the message becomes pausedMessage.
        if (row.pauses) {
            EXPECT_FALSE(schedule.retryAt) << row.name;
            EXPECT_EQ(failure.message, K5OfficialSchedule::pausedMessage) << row.name;
        } else {
            EXPECT_EQ(schedule.retryAt, now + 120) << row.name;
        }
    }

    // Without a receipt time the window never ends.
    EXPECT_FALSE(K5OfficialSchedule::windowEnded(std::nullopt, 1e12));
}

// sameKey holds only when both fingerprints are present and equal and the receipt region is
// present and names the region passed in ("china" for K5OfficialRegion::china).
TEST(OfficialSchedule, SameKeyNeedsTheChargeFingerprintAndTheAcceptedRegion) {
    const QString key = QString(64, u'a');
    const struct {
        const char *name;
        std::optional<QString> fingerprint, charge, region;
        bool same;
    } rows[] = {
        {"same", key, key, QStringLiteral("china"), true},
        {"another key", QString(64, u'b'), key, QStringLiteral("china"), false},
        {"no charge fingerprint", key, std::nullopt, QStringLiteral("china"), false},
        {"no receipt region", key, key, std::nullopt, false},
        {"another region", key, key, QStringLiteral("international"), false},
        {"a key that could not be read", std::nullopt, key, QStringLiteral("china"), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5OfficialSchedule::sameKey(row.fingerprint, row.charge, row.region,
                                              K5OfficialRegion::china),
                  row.same)
            << row.name;
}

TEST(OfficialSchedule, AResumedPauseCountsAgainAndAStillPausedOneStays) {
    OfficialTestSchedule working;
    working.receiptTime = 0;
    working.receiptRegion = QStringLiteral("china");
    working.failures = 7;
    working.paused = true;
    const double now = 700000;

    // The query's reply matched the task and cleared the job's pause; the download then failed.
    OfficialTestSchedule resumed = working;
    resumed.paused = false;
    OfficialTestSchedule copy = working;
    K5OfficialSchedule::Failure failure = K5OfficialSchedule::backOff(
        copy, std::optional(resumed), now, true,
        K5Problem{QStringLiteral("原片链接已失效或不可读，下次查询将重新获取。")});
    EXPECT_FALSE(failure.paused);
    EXPECT_EQ(copy.failures, 1);
    EXPECT_EQ(copy.retryAt, now + 15);
    EXPECT_EQ(copy.receiptTime, 0.0) << "the receipt stays";

    // No matching reply: still paused, the failure counted.
    copy = working;
    failure =
        K5OfficialSchedule::backOff(copy, std::optional(working), now, true, officialServerError);
    EXPECT_TRUE(failure.paused);
    EXPECT_EQ(copy.failures, 8);
    EXPECT_FALSE(copy.retryAt);
    EXPECT_EQ(failure.message, K5OfficialSchedule::pausedMessage);

    // The first 429's sentence.
    OfficialTestSchedule fresh;
    failure = K5OfficialSchedule::backOff(fresh, std::optional(fresh), now, false,
                                          K5OfficialHTTPError{429, false});
    EXPECT_EQ(
        failure.message,
        QStringLiteral("MiniMax 官方返回 HTTP 429。 将在约 15 秒后自动复查，也可手动核对原任务。"));
}
