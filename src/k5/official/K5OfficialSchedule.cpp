/*
 * Implements the schedule's arithmetic: the wall clock moved to the 2001 epoch, the capped
 * doubling back-off, the end of the query window, the key-and-region match and the retry sentence.
 */
#include "k5/official/K5OfficialSchedule.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

double K5OfficialSchedule::systemNow() {
    // Subtracting the Unix time of 2001-01-01 00:00 UTC gives the epoch that K5OfficialClock uses.
    constexpr qint64 unixAt2001 = 978307200;
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(unixAt2001);
}

K5OfficialSchedule::Step K5OfficialSchedule::afterFailure(qint64 failuresBefore) {
    // Worked cases: 3 failures before give x = 3, 15·8 = 120 s and a count of 4; 10 give 15·1024 =
    // 15360 s and 11; 11 or more give x = 11, 30720 capped to 21600 s, and the count held at 12.
    const qint64 x = failuresBefore > 10 ? 11 : std::max<qint64>(failuresBefore, 0);
    const double delay = std::min(15.0 * std::ldexp(1.0, int(x)), longestRetrySeconds);
    return {failuresBefore > 10 ? mostFailures : x + 1, delay};
}

bool K5OfficialSchedule::windowEnded(std::optional<double> receiptTime, double now) {
    return receiptTime && now - *receiptTime >= queryWindowSeconds;
}

bool K5OfficialSchedule::sameKey(const std::optional<QString> &fingerprint,
                                 const std::optional<QString> &chargeFingerprint,
                                 const std::optional<QString> &receiptRegion,
                                 K5OfficialRegion region) {
    return fingerprint && chargeFingerprint && *fingerprint == *chargeFingerprint &&
           receiptRegion && *receiptRegion == K5OfficialRegions::rawValue(region);
}

QString K5OfficialSchedule::retryMessage(const QString &error, double delaySeconds) {
    return error + QStringLiteral(" 将在约 ") + QString::number(qint64(delaySeconds)) +
           QStringLiteral(" 秒后自动复查，也可手动核对原任务。");
}
