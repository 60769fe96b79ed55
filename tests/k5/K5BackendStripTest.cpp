// The member status strip's logic: reading a status reply, freshness and labels, the texts
// it shows, and the poll on a manual main loop (one request per 15 s while connected and
// active, none otherwise, a refresh at once), once through the real gateway and fake.
#include "K5Fixtures.h"

#include "k5/K5BackendPoll.h"
#include "k5/K5BuildSettings.h"

#include <QTest>

namespace {

// A malformed or non-object text gives an empty object, and the reading tests treat that as
// all-default.
QJsonObject backendObject(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// 07:00:00 UTC formats as "2026-12-16T07:00:00.000Z", a form the timestamp test accepts, so a
// reply stamped with the loop's clock reads as a sample taken exactly now.
QString backendStamp(const QDateTime &at) { return at.toUTC().toString(Qt::ISODateWithMs); }

// A fetch the test answers by hand.
struct BackendFetcher {
    // Answers are queued in the order the poll asks, so answer() always resolves the oldest
    // outstanding request first.
    QList<K5BackendPoll::Answer> pending;
    // The returned function captures this, so the fetcher must outlive the poll that holds it.
    // Each call only queues the answer callback and leaves the request outstanding until the test
    // calls answer().
    K5BackendPoll::Fetch fetch() {
        return
            [this](QObject *, K5BackendPoll::Answer answer) { pending.append(std::move(answer)); };
    }
    // The ASSERT fails the test when nothing is outstanding. Otherwise the oldest callback is
    // removed and called with the reply, so the poll's state can be checked right after this call.
    void answer(const K5Result<QJsonObject> &reply) {
        ASSERT_FALSE(pending.isEmpty());
        pending.takeFirst()(reply);
    }
};

} // namespace

// Only non-negative whole numbers count. 2.0 reads as 2, and 4503599627370496 (2^52) is kept.
// 9223372036854775808 (2^63, one past qint64's maximum) and 1e300 are refused, as are fractions,
// negatives, strings, booleans and null.
TEST(K5BackendStrip, CountsAreWholeNumbersInRange) {
    struct Case {
        const char *json;
        std::optional<qint64> count;
    };
    const Case cases[] = {
        {"2", 2},
        {"0", 0},
        {"2.5", std::nullopt},
        {"true", std::nullopt},
        {"-1", std::nullopt},
        {"\"2\"", std::nullopt},
        {"null", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"1e300", std::nullopt},
        {"4503599627370496", 4503599627370496},
        {"2.0", 2},
    };
    for (const Case &c : cases) {
        // The value is wrapped in an array because fromJson only parses a top-level array or
        // object: "2" becomes "[2]", and element 0 is the value under test.
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("[") + c.json + "]").array().at(0);
        EXPECT_EQ(K5BackendReading::count(value), c.count) << c.json;
    }
}

// A time must carry an explicit offset: 09:00+02:00 equals 07:00 UTC. A missing zone, the basic
// form without separators, a space instead of "T", free text and an empty string all give nullopt.
TEST(K5BackendStrip, TimestampsAreExtendedISO8601) {
    const QDateTime at(QDate(2026, 12, 16), QTime(7, 0, 0), Qt::UTC);
    struct Case {
        const char *text;
        std::optional<QDateTime> time;
    };
    const Case cases[] = {
        {"2026-12-16T07:00:00Z", at},       {"2026-12-16T07:00:00.500Z", at.addMSecs(500)},
        {"2026-12-16T09:00:00+02:00", at},  {"2026-12-16T07:00:00", std::nullopt},
        {"20261216T070000Z", std::nullopt}, {"2026-12-16 07:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(K5BackendReading::timestamp(QString::fromUtf8(c.text)), c.time) << c.text;
    // A JSON number is not read as a time even though 5 could stand for one.
    EXPECT_FALSE(K5BackendReading::timestamp(QJsonValue(5)));
}

TEST(K5BackendStrip, ReadingTakesOnlyWellTypedMembers) {
    // Members of the wrong type are dropped one by one rather than failing the whole reading, and
    // unknown members such as "extra" are ignored.
    const K5BackendReading reading = K5BackendReading::fromJson(backendObject(R"({
        "observed_at": "2026-12-16T07:00:00Z",
        "k5": {"state": "ready", "observed_at": "2026-12-16T07:00:00Z", "running": 1, "queued": 2},
        "qwen": "busy",
        "queue": {"running": 2, "queued": 0, "blocking": true},
        "extra": 1})"));
    EXPECT_TRUE(reading.observed);
    EXPECT_EQ(reading.k5.state, u"ready"_s);
    EXPECT_EQ(reading.k5.running, 1);
    // "qwen" given as a plain string leaves a default Model.
    EXPECT_EQ(reading.qwen, K5BackendReading::Model{});
    // The top-level running and queued come from the "queue" object, not from a model's own
    // counts.
    EXPECT_EQ(reading.running, 2);
    EXPECT_EQ(reading.queued, 0);
    EXPECT_FALSE(reading.blocking) << "\"blocking\" inside \"queue\" is not the admission";
    // A string "yes" for blocking leaves blocking false, while the message beside it is still
    // read.
    const K5BackendReading admission = K5BackendReading::fromJson(
        backendObject(R"({"admission": {"blocking": "yes", "message": "full"}})"));
    EXPECT_FALSE(admission.blocking);
    EXPECT_EQ(admission.message, u"full"_s);
    // An empty object equals a default reading, so nothing is invented for absent members.
    EXPECT_EQ(K5BackendReading::fromJson({}), K5BackendReading{});
}

TEST(K5BackendStrip, LabelsNeedAFreshSampleAndAnExactState) {
    const QDateTime now(QDate(2026, 12, 16), QTime(7, 0, 0), Qt::UTC);
    struct Case {
        const char *state;
        qint64 ageSeconds; // -1: no sample time
        const char *label;
    };
    // A state has its own label only when it matches one of the ten names exactly and the sample's
    // age from now is at most 90 s in either direction. "Ready", "busy", ages of 91 or -91 s, no
    // sample time or no state all give the fallback label.
    const Case cases[] = {
        {"ready", 0, "就绪"},        {"running", 90, "运行中"},    {"idle", -90, "空闲"},
        {"standby", 1, "待命"},      {"starting", 1, "启动中"},    {"stopping", 1, "停止中"},
        {"stopped", 1, "已停止"},    {"unavailable", 1, "不可用"}, {"degraded", 1, "受限"},
        {"recovering", 1, "恢复中"}, {"ready", 91, "未确认"},      {"ready", -91, "未确认"},
        {"Ready", 0, "未确认"},      {"busy", 0, "未确认"},        {"ready", -1, "未确认"},
        {nullptr, 0, "未确认"},
    };
    for (const Case &c : cases) {
        K5BackendReading::Model model;
        if (c.state)
            model.state = QString::fromUtf8(c.state);
        if (c.ageSeconds != -1)
            model.observed = now.addSecs(-c.ageSeconds);
        EXPECT_EQ(model.label(now), QString::fromUtf8(c.label))
            << (c.state ? c.state : "none") << " " << c.ageSeconds;
    }
}

TEST(K5BackendStrip, TextsFollowFreshnessProblemsAndAdmission) {
    // The manual loop's clock moves only through advance(), so the freshness and poll timing
    // checks run on exact seconds.
    ManualMainLoop loop;
    BackendFetcher fetcher;
    K5BackendPoll poll(true, loop, fetcher.fetch());
    poll.setActive(true);
    // Being connected and active before start makes start() ask at once. Until the answer arrives,
    // every text shows its placeholder and the refresh button is disabled.
    poll.start();
    K5BackendStripTexts texts = poll.texts();
    EXPECT_EQ(texts.k5, u"K5  未确认"_s);
    EXPECT_EQ(texts.qwen, u"Qwen 3.8 27B  未确认"_s);
    EXPECT_EQ(texts.requests, u"请求 未知 运行 / 未知 排队"_s);
    EXPECT_EQ(texts.status, u"正在读取运行状态…"_s);
    EXPECT_FALSE(texts.refreshEnabled) << "not while fetching";
    EXPECT_EQ(texts.k5Tip, u"K5 模型采样 未知"_s);

    // The sample is stamped with the loop's own clock, so its age is 0 s.
    const QString now = backendStamp(loop.now());
    // The qwen model's counts (3 running, 1 queued) fill the requests line and the queue's counts
    // (2, 0) fill the workflows line. The admission message is shown with a "· " prefix.
    fetcher.answer(backendObject(QStringLiteral(R"({
        "observed_at": "%1",
        "k5": {"state": "ready", "observed_at": "%1"},
        "qwen": {"state": "running", "observed_at": "%1", "running": 3, "queued": 1},
        "queue": {"running": 2, "queued": 0},
        "admission": {"blocking": true, "message": "维护中"}})")
                                     .arg(now)
                                     .toUtf8()
                                     .constData()));
    texts = poll.texts();
    EXPECT_EQ(texts.k5, u"K5  就绪"_s);
    EXPECT_EQ(texts.qwen, u"Qwen 3.8 27B  运行中"_s);
    EXPECT_EQ(texts.requests, u"请求 3 运行 / 1 排队"_s);
    EXPECT_EQ(texts.workflows, u"工作流 2 运行 / 0 排队"_s);
    EXPECT_EQ(texts.admission, u"暂停接单"_s);
    EXPECT_TRUE(texts.admissionBlocking);
    EXPECT_TRUE(texts.status.startsWith(u"采样 "_s)) << texts.status.toStdString();
    EXPECT_EQ(texts.admissionMessage, u"· 维护中"_s);
    EXPECT_TRUE(texts.refreshed.startsWith(u"· 刷新 "_s));
    EXPECT_TRUE(texts.refreshEnabled);

    // 90 s on it is still fresh; at 91 s it is stale without any request.
    poll.setActive(false);
    loop.advance(90);
    EXPECT_EQ(poll.texts().k5, u"K5  就绪"_s);
    loop.advance(1);
    texts = poll.texts();
    EXPECT_EQ(texts.k5, u"K5  未确认"_s);
    EXPECT_EQ(texts.qwen, u"Qwen 3.8 27B  未确认"_s);
    EXPECT_EQ(texts.workflows, u"工作流 未知 运行 / 未知 排队"_s);
    EXPECT_TRUE(texts.admission.isEmpty());
    EXPECT_TRUE(texts.admissionMessage.isEmpty());
    EXPECT_TRUE(texts.status.startsWith(u"采样已过期 "_s)) << texts.status.toStdString();
    EXPECT_NE(texts.k5Tip, u"K5 模型采样 未知"_s) << "tooltips keep the stored sample";
    // Only the first request was made through the whole stale period.
    EXPECT_EQ(poll.requests(), 1);

    // A failure clears the reading and shows the gateway's sentence.
    poll.setActive(true);
    fetcher.answer(K5HTTPError{503});
    texts = poll.texts();
    EXPECT_EQ(texts.status, K5HTTPError{503}.errorDescription());
    EXPECT_TRUE(texts.statusIsProblem);
    EXPECT_EQ(texts.k5, u"K5  未确认"_s);
    EXPECT_FALSE(poll.reading());

    // No sample time: never fresh.
    loop.advance(15);
    fetcher.answer(QJsonObject{});
    texts = poll.texts();
    EXPECT_EQ(texts.status, u"采样时间未知"_s);
    EXPECT_FALSE(texts.statusIsProblem);

    // Admission open, no message.
    loop.advance(15);
    // Here blocking is false and there is no message, which gives the open admission text and an
    // empty message text.
    fetcher.answer(
        backendObject(QStringLiteral(R"({"observed_at": "%1", "admission": {"blocking": false}})")
                          .arg(backendStamp(loop.now()))
                          .toUtf8()
                          .constData()));
    texts = poll.texts();
    EXPECT_EQ(texts.admission, u"可接单"_s);
    EXPECT_FALSE(texts.admissionBlocking);
    EXPECT_TRUE(texts.admissionMessage.isEmpty());
}

// An inactive poll makes no request, and activation asks at once. Each next request waits for the
// answer and goes out 15 s after it, failures included. A refresh asks at once and restarts the
// interval from its own answer.
TEST(K5BackendStrip, PollsEveryFifteenSecondsOnlyWhileConnectedAndActive) {
    ManualMainLoop loop;
    BackendFetcher fetcher;
    K5BackendPoll poll(true, loop, fetcher.fetch());
    poll.start();
    loop.advance(60);
    EXPECT_EQ(poll.requests(), 0) << "inactive: no request";

    poll.setActive(true);
    EXPECT_EQ(poll.requests(), 1) << "active: at once";
    loop.advance(60);
    // 60 s pass with a request outstanding and still only one is sent, so the interval is not
    // counted from the request.
    EXPECT_EQ(poll.requests(), 1) << "the next waits for the answer";
    fetcher.answer(QJsonObject{});
    // 14.9 s after the answer nothing is sent; the next 0.1 s reaches 15 s and sends request 2.
    loop.advance(14.9);
    EXPECT_EQ(poll.requests(), 1);
    loop.advance(0.1);
    EXPECT_EQ(poll.requests(), 2) << "15 s after the answer";
    // A failed answer still schedules the next poll. Requests 3, 4 and 5 each follow 15 s after an
    // answer: 2 + 3 = 5.
    fetcher.answer(K5Problem{u"x"_s});
    for (int i = 0; i < 3; ++i) {
        loop.advance(15);
        fetcher.answer(QJsonObject{});
    }
    EXPECT_EQ(poll.requests(), 5);

    // Request 5 was answered, so after deactivating nothing is outstanding and 120 s pass with no
    // request.
    poll.setActive(false);
    EXPECT_FALSE(poll.fetching());
    loop.advance(120);
    EXPECT_EQ(poll.requests(), 5) << "inactive again: polling stopped";
    poll.setActive(true);
    EXPECT_EQ(poll.requests(), 6) << "reactivated: at once";

    // The refresh button is disabled while a request runs.
    poll.pressRefresh();
    EXPECT_EQ(poll.refresh(), 0);
    fetcher.answer(QJsonObject{});
    loop.advance(5);
    // The press comes 5 s after answer 6, before the 15 s poll is due, and sends request 7 at
    // once.
    poll.pressRefresh();
    EXPECT_EQ(poll.refresh(), 1);
    EXPECT_EQ(poll.requests(), 7) << "a refresh asks at once";
    // Answer 7 comes 19 s after answer 6. The next poll is due 15 s after answer 7, so after 14.9
    // s nothing is sent and at 15 s request 8 goes out.
    loop.advance(14);
    fetcher.answer(QJsonObject{});
    loop.advance(14.9);
    EXPECT_EQ(poll.requests(), 7) << "the interval starts again from the refresh's answer";
    loop.advance(0.1);
    EXPECT_EQ(poll.requests(), 8);
}

TEST(K5BackendStrip, AReplacedPollsAnswerIsDropped) {
    ManualMainLoop loop;
    BackendFetcher fetcher;
    K5BackendPoll poll(true, loop, fetcher.fetch());
    poll.setActive(true);
    poll.start();
    // The first answer schedules request 2 for 15 s later.
    fetcher.answer(QJsonObject{});
    loop.advance(15);
    ASSERT_EQ(poll.requests(), 2);
    // Deactivated while the second request runs: its answer must change nothing.
    poll.setActive(false);
    // The fetch time is saved first to show that the late answer does not stamp a new one.
    const std::optional<QDateTime> before = poll.lastFetch();
    fetcher.answer(K5Problem{u"late"_s});
    EXPECT_FALSE(poll.problem());
    EXPECT_EQ(poll.lastFetch(), before);
    loop.advance(60);
    EXPECT_EQ(poll.requests(), 2);
}

TEST(K5BackendStrip, AnUnconnectedStripNeverAsks) {
    ManualMainLoop loop;
    BackendFetcher fetcher;
    // With connected false, start, activation, a refresh press and 120 s produce no request and no
    // refresh. The texts show only the sign-in hint.
    K5BackendPoll poll(false, loop, fetcher.fetch());
    poll.setActive(true);
    poll.start();
    poll.pressRefresh();
    loop.advance(120);
    EXPECT_EQ(poll.requests(), 0);
    EXPECT_EQ(poll.refresh(), 0);
    const K5BackendStripTexts texts = poll.texts();
    EXPECT_FALSE(texts.connected);
    EXPECT_FALSE(texts.refreshEnabled);
    EXPECT_TRUE(texts.k5.isEmpty());
    EXPECT_EQ(texts.signIn, u"登录后可查看模型和队列"_s);
    EXPECT_EQ(poll.key(), u"false-true-0"_s);
}

// A build without the member service's address: even with a key, nothing is asked and the
// strip says why in place of the sign-in hint, whether told before or after it started.
TEST(K5BackendStrip, ABuildWithoutTheServiceNeverAsksAndSaysSo) {
    const QString missing = K5BuildSettings::memberServiceMissingText;
    // Both orders are run. Set before start, no request is made. Set after start has already sent
    // one, that request's late answer must not show as a failed status. Either way, no further
    // request follows and refresh stays disabled.
    for (const bool startedFirst : {false, true}) {
        ManualMainLoop loop;
        BackendFetcher fetcher;
        K5BackendPoll poll(true, loop, fetcher.fetch());
        poll.setActive(true);
        if (startedFirst) {
            poll.start();
            ASSERT_EQ(poll.requests(), 1) << "connected and active: it asks at once";
            poll.setUnavailable(missing);
            fetcher.answer(K5Problem{u"too late"_s});
        } else {
            poll.setUnavailable(missing);
            poll.start();
        }
        poll.pressRefresh();
        loop.advance(120);
        EXPECT_EQ(poll.requests(), startedFirst ? 1 : 0);
        const K5BackendStripTexts texts = poll.texts();
        EXPECT_FALSE(texts.connected);
        EXPECT_FALSE(texts.refreshEnabled);
        EXPECT_EQ(texts.signIn, missing);
        EXPECT_TRUE(texts.status.isEmpty()) << "no failed fetch is shown";
    }
}

// With no fetch given, the poll goes through the shared gateway. The key in TRIVO_API_KEY must
// arrive on /v1/workbench/status as a Bearer Authorization header.
TEST(K5BackendStrip, TheSharedGatewayAsksTheWorkbench) {
    ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
    ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
    K5MemberFake::shared().use();
    K5CredentialScope credentials;
    qputenv("TRIVO_API_KEY", "strip-key");
    ManualMainLoop loop;
    K5BackendPoll poll(true, loop);
    poll.setActive(true);
    poll.start();
    // The poll's timer runs on the manual loop, but the network reply needs Qt's event loop, which
    // qWaitFor spins for up to 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !poll.fetching(); }, 20000));
    EXPECT_FALSE(poll.problem()) << poll.problem().value_or(QString()).toStdString();
    EXPECT_TRUE(poll.reading());
    EXPECT_EQ(K5MemberFake::header(K5MemberFake::shared().lastRequestTo(u"/v1/workbench/status"_s),
                                   u"Authorization"_s),
              u"Bearer strip-key"_s);
    // Once the variable is unset, the refresh finds no credential: the problem is the connect
    // sentence and the earlier reading is cleared.
    qunsetenv("TRIVO_API_KEY");
    poll.pressRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !poll.fetching(); }, 20000));
    EXPECT_EQ(poll.problem(), u"请连接 TRIVO，输入有工作流和素材权限的成员 Key。"_s);
    EXPECT_FALSE(poll.reading());
    K5GatewayTesting::setEndpoint({}, {});
}
