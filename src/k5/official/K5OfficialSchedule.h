// The query schedule's arithmetic of an accepted official task, apart from the job record it
// lives in: the back-off after a failed query (15 s doubling up to 6 h, the failure count held
// at 12), the pause once the provider has forgotten the task after the 7-day query window
// under the same key and region, and the sentences the job then carries. Times are seconds
// since 2001 read from an injectable clock, so tests step through days without waiting.
// Pure; any thread.
#pragma once

#include "k5/official/K5OfficialError.h"
#include "k5/official/K5OfficialRequest.h"

#include <QString>

#include <functional>
#include <optional>

// Seconds since 2001-01-01 00:00 UTC.
using K5OfficialClock = std::function<double()>;

namespace K5OfficialSchedule {

inline constexpr double queryWindowSeconds = 604800;
inline constexpr double longestRetrySeconds = 21600;
inline constexpr qint64 mostFailures = 12;

// The system clock in seconds since 2001.
double systemNow();

struct Step {
    qint64 failuresAfter = 0;
    double delaySeconds = 0;
};
// The retry delay and the failure count after one more failure: min(15 · 2^x, 21600) s with
// x = the failures before (negative counts as 0, above 10 as 11).
Step afterFailure(qint64 failuresBefore);

// The window has ended at `now`: a receipt time and at least 604,800 s since it (the bound
// itself counts as ended).
bool windowEnded(std::optional<double> receiptTime, double now);

// The key of this step is the one that confirmed the charge, asked in the accepted region.
bool sameKey(const std::optional<QString> &fingerprint,
             const std::optional<QString> &chargeFingerprint,
             const std::optional<QString> &receiptRegion, K5OfficialRegion region);

inline const QString pausedMessage =
    QStringLiteral("官方查询窗口已结束，原任务结果待核对。可手动查询，不会重新提交。");
// "<error> 将在约 <d> 秒后自动复查，也可手动核对原任务。"
QString retryMessage(const QString &error, double delaySeconds);

struct Failure {
    bool paused = false;
    QString message;
};

// Applies one failed query or key read to the working copy of a schedule (a type with
// `receiptTime`, `receiptRegion`, `failures`, `retryAt`, `paused` and `reset()`), given the
// job's own schedule as the query left it. The caller stores the copy and the message, sets
// the phase to "query_paused" when paused, and saves the job.
template <class Schedule>
Failure backOff(Schedule &working, const std::optional<Schedule> &jobSchedule, double now,
                bool sameKey, const K5OfficialError &error) {
    // A reply that matched the task resumed the job's schedule: counting starts again.
    if (working.paused && jobSchedule && !jobSchedule->paused)
        working.reset();
    if (windowEnded(working.receiptTime, now) && sameKey && error.http() &&
        error.http()->invalidTaskID)
        working.paused = true;
    const Step step = afterFailure(working.failures);
    working.failures = step.failuresAfter;
    if (working.paused) {
        working.retryAt.reset();
        return {true, pausedMessage};
    }
    working.retryAt = now + step.delaySeconds;
    return {false, retryMessage(error.message(), step.delaySeconds)};
}

} // namespace K5OfficialSchedule
