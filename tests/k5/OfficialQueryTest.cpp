// Accepted official jobs stepped on a test clock against the loopback service: the due test,
// the back-off and the pause as they reach the record, the recovery of an interrupted
// submission, the query's changes to the job, and a finished task received through the hook.
#include "OfficialSteps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(OfficialSchedule, AutomaticStepsAskOnlyWhenDue) {
    OfficialJobWorld w;
    if (!w.start())
        GTEST_SKIP() << "the loopback official service did not start";
    const K5Job accepted = w.accepted();
    ASSERT_TRUE(accepted.runID);
    // Copies the accepted job and sets only the schedule fields; a paused row also gets the
    // "query_paused" phase so that the pause shows in both the schedule and the phase, as a saved
    // paused job does.
    const auto withSchedule = [&](std::optional<double> retryAt, bool paused) {
        K5Job job = accepted;
        job.officialQuerySchedule->retryAt = retryAt;
        job.officialQuerySchedule->paused = paused;
        if (paused)
            job.phase = QStringLiteral("query_paused");
        return job;
    };
    // A retry time equal to the clock counts as due, while one second later does not. Manual rows
    // ask even when the schedule is waiting or paused.
    const struct {
        const char *name;
        K5Job job;
        bool manual;
        bool asks;
    } rows[] = {
        {"due, no retry time", withSchedule(std::nullopt, false), false, true},
        {"retry time now", withSchedule(w.now, false), false, true},
        {"retry time 1 s later", withSchedule(w.now + 1, false), false, false},
        {"paused without retry time", withSchedule(std::nullopt, true), false, false},
        {"waiting, asked by hand", withSchedule(w.now + 1000, false), true, true},
        {"paused, asked by hand", withSchedule(std::nullopt, true), true, true},
    };
    for (const auto &row : rows) {
        // Resets the fake for every row, so the request count below covers only this row's step.
        OfficialFake::shared().use();
        // The polling filter is checked only for automatic rows, because a manual step asks
        // whatever the schedule says.
        if (!row.manual)
            EXPECT_EQ(K5OfficialTransport::offeredToPolling(row.job, w.now), row.asks) << row.name;
        K5Job job = row.job;
        const K5OfficialResult<K5Done> stepped =
            k5Wait(K5OfficialTransport::advance(&job, row.manual, w.context()));
        EXPECT_TRUE(stepped.ok()) << row.name << ": " << stepped.message().toStdString();
        // A step that asks sends exactly one query. One that does not ask sends none.
        EXPECT_EQ(OfficialFake::shared().requests().size(), row.asks ? 1 : 0) << row.name;
        // A step that does not ask must leave the job exactly as it was. A successful query leaves
        // the failure count at zero.
        if (!row.asks)
            EXPECT_EQ(job, row.job) << row.name;
        else
            EXPECT_EQ(job.officialQuerySchedule->failures, 0) << row.name;
    }

    // What a pass offers at all: not finished, a task id or "submitting", and due.
    K5Job member = accepted;
    // With no provider the job is not offered. A job without a task id is offered only while its
    // phase is "submitting". A job with no schedule at all counts as due.
    member.provider.reset();
    K5Job ready = accepted;
    ready.phase = QStringLiteral("ready");
    K5Job preparing = accepted;
    preparing.runID.reset();
    preparing.phase = QStringLiteral("preparing");
    K5Job submitting = preparing;
    submitting.phase = QStringLiteral("submitting");
    K5Job unscheduled = accepted;
    unscheduled.officialQuerySchedule.reset();
    EXPECT_FALSE(K5OfficialTransport::offeredToPolling(member, w.now));
    EXPECT_FALSE(K5OfficialTransport::offeredToPolling(ready, w.now));
    EXPECT_FALSE(K5OfficialTransport::offeredToPolling(preparing, w.now));
    EXPECT_TRUE(K5OfficialTransport::offeredToPolling(submitting, w.now));
    EXPECT_TRUE(K5OfficialTransport::offeredToPolling(unscheduled, w.now));
}

TEST(OfficialSchedule, FailedQueriesBackOffUpToSixHours) {
    OfficialJobWorld w;
    if (!w.start())
        GTEST_SKIP() << "the loopback official service did not start";
    K5Job job = w.accepted();
    ASSERT_TRUE(job.runID);
    // The delays double from 15 s after each failure until the doubling would pass 21600 s (six
    // hours). For example, 15360 doubled is 30720, so the twelfth and later delays stay at 21600.
    const double expected[] = {15,   30,   60,   120,   240,   480,   960,
                               1920, 3840, 7680, 15360, 21600, 21600, 21600};
    for (double delay : expected) {
        // Each pass scripts a fresh HTTP 500 with an empty body for the job's query path.
        OfficialFake::shared().scriptJson("GET", officialQueryPath(job), 500, QJsonObject{});
        const K5OfficialResult<K5Done> stepped =
            k5Wait(K5OfficialTransport::advance(&job, false, w.context()));
        // The failure message embeds the delay as whole seconds, so it must match the record and
        // the returned result.
        const QString message =
            QStringLiteral(
                "MiniMax 官方返回 HTTP 500。 将在约 %1 秒后自动复查，也可手动核对原任务。")
                .arg(qint64(delay));
        EXPECT_EQ(stepped.message(), message);
        const K5Job saved = w.record(job.id);
        EXPECT_EQ(saved.message, message);
        ASSERT_TRUE(saved.officialQuerySchedule->retryAt);
        // The clock does not move during the failing step, so the retry time is exactly the delay
        // after the current clock.
        EXPECT_EQ(*saved.officialQuerySchedule->retryAt - w.now, delay);
        EXPECT_EQ(saved.phase, QStringLiteral("queued"));
        // Not before the retry time.
        w.now = *saved.officialQuerySchedule->retryAt - 1;
        job = saved;
        const int asked = w.sent(officialQueryPath(job));
        EXPECT_TRUE(k5Wait(K5OfficialTransport::advance(&job, false, w.context())).ok());
        EXPECT_EQ(w.sent(officialQueryPath(job)), asked);
        // This brings the clock exactly to the retry time, which is due. For example, the first
        // pass sets the retry at t+15, checks t+14, then the next failure at t+15 schedules t+45.
        w.now += 1;
    }
    EXPECT_EQ(job.officialQuerySchedule->failures, 12);

    // A key that cannot be read counts as a failure and never pauses.
    ASSERT_TRUE(K5OfficialKeys::remove(K5OfficialRegion::china).ok());
    // The clock is set well past the 604800 s pause window of the next test, and the step is
    // manual. The missing key still only backs off at the cap and does not pause.
    w.now = *job.officialQuerySchedule->receiptTime + 700000;
    EXPECT_EQ(
        k5Wait(K5OfficialTransport::advance(&job, true, w.context())).message(),
        QStringLiteral("中国区官方 Key 未配置。 将在约 21600 秒后自动复查，也可手动核对原任务。"));
    EXPECT_FALSE(job.officialQuerySchedule->paused);
    // A success resets the count and keeps the receipt.
    ASSERT_TRUE(K5OfficialKeys::save(officialStepKey, K5OfficialRegion::china).ok());
    // After the key is restored, an automatic step at the retry time is due. Success clears the
    // failure count and the retry time, keeps the receipt time and moves the phase to "running".
    w.now = *job.officialQuerySchedule->retryAt;
    ASSERT_TRUE(k5Wait(K5OfficialTransport::advance(&job, false, w.context())).ok());
    EXPECT_EQ(job.officialQuerySchedule->failures, 0);
    EXPECT_FALSE(job.officialQuerySchedule->retryAt);
    EXPECT_TRUE(job.officialQuerySchedule->receiptTime);
    EXPECT_EQ(job.phase, QStringLiteral("running"));
}

TEST(OfficialSchedule, PauseAtTheEndOfTheWindowWithTheSameKeyAndRegion) {
    OfficialJobWorld w;
    if (!w.start())
        GTEST_SKIP() << "the loopback official service did not start";
    const K5Job accepted = w.accepted();
    ASSERT_TRUE(accepted.runID);
    const double receipt = *accepted.officialQuerySchedule->receiptTime;
    const QString paused = K5OfficialSchedule::pausedMessage;
    const struct {
        const char *name;
        double since;
        QString key;
        int status;
        bool pauses;
    } rows[] = {
        {"exactly 604,800 s", 604800, officialStepKey, 404, true},
        {"1 s earlier", 604799, officialStepKey, 404, false},
        {"another key", 604800, QStringLiteral("sk-another"), 404, false},
        {"another error", 604800, officialStepKey, 500, false},
    };
    for (const auto &row : rows) {
        // Each row saves its own key before stepping. The "another key" row therefore queries with
        // a key that differs from the accepted one.
        ASSERT_TRUE(K5OfficialKeys::save(row.key, K5OfficialRegion::china).ok());
        // Every row starts from the accepted job, so a row that does not pause gets the first
        // delay of 15 s.
        K5Job job = accepted;
        w.now = receipt + row.since;
        OfficialFake::shared().scriptJson("GET", officialQueryPath(job), row.status,
                                          officialQueryGone);
        const K5OfficialResult<K5Done> stepped =
            k5Wait(K5OfficialTransport::advance(&job, false, w.context()));
        const K5Job saved = w.record(job.id);
        EXPECT_EQ(saved.officialQuerySchedule->paused, row.pauses) << row.name;
        EXPECT_EQ(saved.officialQuerySchedule->retryAt.has_value(), !row.pauses) << row.name;
        EXPECT_EQ(saved.phase, row.pauses ? "query_paused" : "queued") << row.name;
        EXPECT_EQ(stepped.message() == paused, row.pauses) << row.name;
        EXPECT_EQ(saved.message == paused, row.pauses) << row.name;
        if (!row.pauses)
            EXPECT_EQ(*saved.officialQuerySchedule->retryAt, w.now + 15) << row.name;
    }

    // A paused job asked by hand: a failure keeps it paused; a reply about the task resumes it.
    ASSERT_TRUE(K5OfficialKeys::save(officialStepKey, K5OfficialRegion::china).ok());
    K5Job job = w.record(accepted.id);
    job.phase = QStringLiteral("query_paused");
    job.officialQuerySchedule->paused = true;
    // Clearing the retry time with the pause set matches how a paused record is saved above.
    job.officialQuerySchedule->retryAt.reset();
    OfficialFake::shared().scriptJson("GET", officialQueryPath(job), 502, QJsonObject{});
    // A 502 on a manual ask of a paused job returns the pause message and keeps the phase.
    EXPECT_EQ(k5Wait(K5OfficialTransport::advance(&job, true, w.context())).message(), paused);
    EXPECT_EQ(job.phase, QStringLiteral("query_paused"));
    // A 200 reply describing the task as queued resumes the job: the pause is cleared, the phase
    // follows the task, and the failure count is zero.
    OfficialFake::shared().scriptJson("GET", officialQueryPath(job), 200,
                                      officialQueryTask(job, "queued"));
    ASSERT_TRUE(k5Wait(K5OfficialTransport::advance(&job, true, w.context())).ok());
    EXPECT_EQ(job.phase, QStringLiteral("queued"));
    EXPECT_FALSE(job.officialQuerySchedule->paused);
    EXPECT_EQ(job.officialQuerySchedule->failures, 0);
}

TEST(OfficialSchedule, EntryChecksAndRecovery) {
    OfficialJobWorld w;
    if (!w.start())
        GTEST_SKIP() << "the loopback official service did not start";
    const K5Job accepted = w.accepted();
    ASSERT_TRUE(accepted.runID);
    const QString missing = QStringLiteral("官方任务设置缺失。");
    K5Job member = accepted;
    member.provider = QStringLiteral("trivo");
    K5Job otherModel = accepted;
    otherModel.workflowID = QStringLiteral("another-model");
    K5Job noRequest = accepted;
    noRequest.providerSettings->remove("request");
    K5Job badRequest = accepted;
    badRequest.providerSettings->insert("request", "{");
    K5Job longPrompt = accepted;
    // This is one character over the 7000-character limit.
    longPrompt.prompt = QString(7001, u'a');
    K5Job terminal = accepted;
    terminal.phase = QStringLiteral("failed");
    K5Job other = accepted;
    other.runID.reset();
    other.phase = QStringLiteral("queued");
    const struct {
        const char *name;
        K5Job job;
        QString message; // empty: no error
    } rows[] = {
        {"member job", member, missing},
        {"another model", otherModel, missing},
        {"no request", noRequest, missing},
        {"terminal", terminal, {}},
        {"no task id, queued", other, QStringLiteral("官方任务状态不支持提交。")},
        {"prompt over the limit", longPrompt, QStringLiteral("每条官方镜头稿最多 7000 字符。")},
    };
    // The fake is reset once for all rows. The zero-request check at the end therefore covers
    // every entry check, including the undecodable request.
    OfficialFake::shared().use();
    for (const auto &row : rows) {
        K5Job job = row.job;
        EXPECT_EQ(k5Wait(K5OfficialTransport::advance(&job, true, w.context())).message(),
                  row.message)
            << row.name;
        // A rejected job must come back unchanged, as must the terminal job that returns no error.
        EXPECT_EQ(job, row.job) << row.name;
    }
    // A request setting of "{" cannot be parsed as JSON. It yields a platform error rather than
    // the missing-settings message.
    K5Job undecodable = badRequest;
    EXPECT_TRUE(
        k5Wait(K5OfficialTransport::advance(&undecodable, true, w.context())).error().platform());
    EXPECT_EQ(OfficialFake::shared().requests().size(), 0);

    // Stopped after "submitting": "unknown" with the recovery message, nothing sent, twice.
    K5Job stopped = accepted;
    stopped.runID.reset();
    stopped.officialQuerySchedule.reset();
    stopped.phase = QStringLiteral("submitting");
    // The second pass runs on the already recovered job and must keep the same phase and message.
    for (bool manual : {false, true}) {
        ASSERT_TRUE(k5Wait(K5OfficialTransport::advance(&stopped, manual, w.context())).ok());
        EXPECT_EQ(stopped.phase, QStringLiteral("unknown"));
        EXPECT_EQ(stopped.message, K5OfficialTransport::recoveredMessage);
    }
    EXPECT_EQ(OfficialFake::shared().requests().size(), 0);
    // A "preparing" job is not submitted by an automatic step.
    K5Job preparing = stopped;
    preparing.phase = QStringLiteral("preparing");
    const K5Job before = preparing;
    ASSERT_TRUE(k5Wait(K5OfficialTransport::advance(&preparing, false, w.context())).ok());
    EXPECT_EQ(preparing, before);
    EXPECT_EQ(OfficialFake::shared().requests().size(), 0);
}
