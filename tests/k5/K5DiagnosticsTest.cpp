// The member diagnostics: reading the report's summary and rows, its saved form and the
// collection time, and the load against the loopback member fake (the member key names the
// fake's case).
#include "K5Fixtures.h"

#include "k5/K5Credentials.h"
#include "k5/K5DiagnosticsReport.h"

#include <QLocale>
#include <QTest>

namespace {

// Builds a well-formed member report. Row i of `failures` carries the strings t<i>, wf_<i> and
// E<i>, and `request_failures` holds objects with an integer `at`. The defaults 12 and 3 are the
// counts the expected descriptions name, and 12 is more rows than the summary shows.
QJsonObject diagnosticsReply(int failures = 12, int requestFailures = 3) {
    QJsonArray list;
    for (int i = 0; i < failures; ++i)
        list.append(QJsonObject{{u"failed_at"_s, u"t%1"_s.arg(i)},
                                {u"workflow_id"_s, u"wf_%1"_s.arg(i)},
                                {u"code"_s, u"E%1"_s.arg(i)}});
    QJsonArray requests;
    for (int i = 0; i < requestFailures; ++i)
        requests.append(QJsonObject{{u"at"_s, i}});
    return {{u"scope"_s, u"member"_s},
            {u"generated_at"_s, u"2026-12-15T10:20:30.250Z"_s},
            {u"failures"_s, list},
            {u"request_failures"_s, requests}};
}

// SetUp stops the test unless the media and the loopback member fake are ready, then points the
// gateway at the fake. TearDown clears the endpoint again, so later tests do not reach the fake.
class K5DiagnosticsLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
    }
    void TearDown() override { K5GatewayTesting::setEndpoint({}, {}); }
    // qWaitFor keeps the event loop running, so the load's asynchronous reply can arrive. This
    // returns false if the load is still busy after 20 seconds.
    static bool settled(const K5DiagnosticsLoad &load) {
        return QTest::qWaitFor([&] { return !load.busy(); }, 20000);
    }
    // Credential scope for each test; FailuresLeaveNoReport also uses its dir as a scratch folder
    // for exports that must not happen.
    K5CredentialScope credentials;
};

} // namespace

// Only a JSON boolean true in either truncation flag adds the "recent records only" ending. False,
// null, the string "true", the number 1 and a missing key all end with the plain full stop. In
// every case the rows stay capped at ten.
TEST(K5Diagnostics, SummaryCountsAndTruncationFlags) {
    struct Case {
        const char *failuresTruncated; // JSON value, or null for none
        const char *requestsTruncated;
        const char *ending;
    };
    const Case cases[] = {
        {nullptr, nullptr, "。"},
        {"false", "true", "（仅最近记录）"},
        {"true", nullptr, "（仅最近记录）"},
        {"\"true\"", nullptr, "。"},
        {"1", "null", "。"},
    };
    for (const Case &c : cases) {
        QJsonObject reply = diagnosticsReply();
        // QJsonDocument parses only an object or array at the top level, so the scalar is wrapped
        // in brackets and taken back out as element 0.
        if (c.failuresTruncated)
            reply.insert(
                u"failures_truncated"_s,
                QJsonDocument::fromJson(QByteArray("[") + c.failuresTruncated + "]").array().at(0));
        if (c.requestsTruncated)
            reply.insert(
                u"request_failures_truncated"_s,
                QJsonDocument::fromJson(QByteArray("[") + c.requestsTruncated + "]").array().at(0));
        const K5Result<K5DiagnosticsReport::Summary> summary = K5DiagnosticsReport::read(reply);
        ASSERT_TRUE(summary.ok());
        EXPECT_EQ(summary.value().description,
                  u"工作流失败 12 条，近七天模型请求失败 3 条"_s + QString::fromUtf8(c.ending));
        // Rows join failed_at, workflow_id and code with " · ". Twelve failures give ten rows, t0
        // through t9.
        ASSERT_EQ(summary.value().rows.size(), 10) << "the first ten of twelve";
        EXPECT_EQ(summary.value().rows.first(), u"t0 · wf_0 · E0"_s);
        EXPECT_EQ(summary.value().rows.last(), u"t9 · wf_9 · E9"_s);
    }
}

// A row joins only the string fields among failed_at, workflow_id and code, in that order. A
// numeric code is dropped, an empty workflow_id still counts and yields the leading " · E3", and a
// row with none of them is an empty string. The description still counts all four rows.
TEST(K5Diagnostics, RowsTakeOnlyTheStringFields) {
    QJsonObject reply = diagnosticsReply(0, 0);
    reply.insert(u"failures"_s,
                 QJsonArray{QJsonObject{{u"failed_at"_s, u"a"_s}, {u"code"_s, u"E1"_s}},
                            QJsonObject{{u"failed_at"_s, u"b"_s}, {u"code"_s, 5}},
                            QJsonObject{{u"workflow_id"_s, u""_s}, {u"code"_s, u"E3"_s}},
                            QJsonObject{{u"other"_s, u"x"_s}}});
    const auto summary = K5DiagnosticsReport::read(reply);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary.value().rows, (QStringList{u"a · E1"_s, u"b"_s, u" · E3"_s, u""_s}));
    EXPECT_EQ(summary.value().description, u"工作流失败 4 条，近七天模型请求失败 0 条。"_s);
}

// Each case changes one field of a valid reply. A scope other than lower-case "member", a missing
// or non-string generated_at, failures that are not an array of objects, and request_failures that
// are missing or hold a non-object all give the same changedOrMalformed message.
TEST(K5Diagnostics, AReportOfAnotherShapeIsRefused) {
    const auto without = [](const char *key) {
        QJsonObject reply = diagnosticsReply();
        reply.remove(QString::fromUtf8(key));
        return reply;
    };
    const auto with = [](const char *key, const QJsonValue &value) {
        QJsonObject reply = diagnosticsReply();
        reply.insert(QString::fromUtf8(key), value);
        return reply;
    };
    const QJsonObject cases[] = {
        with("scope", u"team"_s),
        with("scope", u"Member"_s),
        without("scope"),
        without("generated_at"),
        with("generated_at", 5),
        without("failures"),
        with("failures", QJsonObject{}),
        with("failures", QJsonArray{1}),
        without("request_failures"),
        with("request_failures", QJsonArray{u"x"_s}),
    };
    for (const QJsonObject &reply : cases) {
        const auto summary = K5DiagnosticsReport::read(reply);
        // On failure, prints the reply that was wrongly accepted.
        ASSERT_FALSE(summary.ok()) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(summary.message(), K5DiagnosticsReport::changedOrMalformed);
    }
}

// The saved form must be indented (it contains newlines), list keys in sorted order (a_first
// before failures), write "a/b" without escaping the slash, and parse back to exactly the same
// object.
TEST(K5Diagnostics, SavedReportIsSortedPrettyAndKeepsSlashes) {
    QJsonObject reply = diagnosticsReply(1, 0);
    reply.insert(u"path"_s, u"a/b"_s);
    reply.insert(u"a_first"_s, true);
    const QByteArray saved = K5DiagnosticsReport::write(reply);
    EXPECT_TRUE(saved.contains("\"a/b\"")) << saved.toStdString();
    EXPECT_TRUE(saved.contains('\n'));
    EXPECT_LT(saved.indexOf("a_first"), saved.indexOf("failures"));
    EXPECT_EQ(QJsonDocument::fromJson(saved).object(), reply);
}

// Only a time with exactly three fractional digits and a zone of Z or ±hhmm is parsed and shown in
// the locale's short format. 18:20:30.250+0800 is the same instant as 10:20:30.250Z, so both give
// the same text. Any other input is appended unchanged: no fraction, two digits with a colon
// offset, month 13, or empty text.
TEST(K5Diagnostics, CollectionTimeNeedsFractionalSeconds) {
    QDateTime at(QDate(2026, 12, 15), QTime(10, 20, 30, 250), Qt::UTC);
    const QString shown = u"采集于 "_s + QLocale().toString(at.toLocalTime(), QLocale::ShortFormat);
    EXPECT_EQ(K5DiagnosticsReport::collectedMessage(u"2026-12-15T10:20:30.250Z"_s), shown);
    EXPECT_EQ(K5DiagnosticsReport::collectedMessage(u"2026-12-15T18:20:30.250+0800"_s), shown);
    for (const char *text : {"2026-12-15T10:20:30Z", "yesterday", "2026-12-15T10:20:30.25+08:00",
                             "2026-13-15T10:20:30.250Z", ""})
        EXPECT_EQ(K5DiagnosticsReport::collectedMessage(QString::fromUtf8(text)),
                  u"采集于 "_s + QString::fromUtf8(text))
            << text;
}

// The existing file holds 10000 bytes and must end up as exactly the new 9 bytes, with no leftover
// tail. Saving into a folder that does not exist must fail with a readable message.
TEST(K5Diagnostics, SavingReplacesAFileWholeOrFails) {
    QTemporaryDir dir;
    const QString file = dir.filePath(u"TRIVO-成员诊断.json"_s);
    k5WriteFile(file, QByteArray(10000, 'x'));
    ASSERT_TRUE(K5DiagnosticsReport::save("{\"a\": 1}\n", file).ok());
    EXPECT_EQ(k5ReadFile(file), "{\"a\": 1}\n");
    const K5Result<K5Done> failed =
        K5DiagnosticsReport::save("{}", dir.filePath(u"missing/report.json"_s));
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.message().isEmpty());
}

// The key "diag-truncated" selects the fake's truncated report. The load is busy from construction
// on. The stored report keeps the fake's "path": "a/b" unescaped, and the request carries the key
// as a Bearer token. Exporting writes the report's exact bytes.
TEST_F(K5DiagnosticsLive, ALoadShowsTheSummaryRowsAndCollectionTime) {
    qputenv("TRIVO_API_KEY", "diag-truncated");
    K5DiagnosticsLoad load;
    EXPECT_TRUE(load.busy());
    ASSERT_TRUE(settled(load));
    EXPECT_EQ(load.description(), u"工作流失败 12 条，近七天模型请求失败 3 条（仅最近记录）"_s);
    ASSERT_EQ(load.rows().size(), 10);
    EXPECT_EQ(load.rows()[0], u"2026-12-15T10:00:00Z · wf_0 · E0"_s);
    EXPECT_TRUE(load.message().startsWith(u"采集于 "_s));
    EXPECT_NE(load.message(), u"采集于 2026-12-15T10:20:30.250Z"_s) << "parsed and localised";
    ASSERT_TRUE(load.report());
    EXPECT_TRUE(load.report()->contains("\"path\": \"a/b\"")) << load.report()->toStdString();
    EXPECT_EQ(
        K5MemberFake::header(K5MemberFake::shared().lastRequestTo(u"/v1/workbench/diagnostics"_s),
                             u"Authorization"_s),
        u"Bearer diag-truncated"_s);

    QTemporaryDir dir;
    load.exportTo(dir.filePath(u"report.json"_s));
    EXPECT_EQ(load.message(), u"报告已保存。"_s);
    EXPECT_EQ(k5ReadFile(dir.filePath(u"report.json"_s)), *load.report());
    // A failed export replaces the saved message but keeps the report, so it can be exported
    // again.
    load.exportTo(dir.filePath(u"no/such/folder.json"_s));
    EXPECT_NE(load.message(), u"报告已保存。"_s);
    EXPECT_TRUE(load.report()) << "the report can be exported again";
}

// Each failure ends the load with its message: no key, HTTP 500, a non-object body, a wrong scope,
// or missing failures. It leaves no report, description or rows, and an export then creates no
// file.
TEST_F(K5DiagnosticsLive, FailuresLeaveNoReport) {
    struct Case {
        const char *key; // null: no credential at all
        QString message;
    };
    const Case cases[] = {
        {nullptr, u"请连接 TRIVO，输入有工作流和素材权限的成员 Key。"_s},
        {"diag-500", K5HTTPError{500}.errorDescription()},
        {"diag-array", u"TRIVO 返回内容不是对象。"_s},
        {"diag-badscope", K5DiagnosticsReport::changedOrMalformed},
        {"diag-nofailures", K5DiagnosticsReport::changedOrMalformed},
    };
    for (const Case &c : cases) {
        if (c.key)
            qputenv("TRIVO_API_KEY", c.key);
        else
            qunsetenv("TRIVO_API_KEY");
        K5DiagnosticsLoad load;
        ASSERT_TRUE(settled(load)) << (c.key ? c.key : "none");
        EXPECT_EQ(load.message(), c.message) << (c.key ? c.key : "none");
        EXPECT_FALSE(load.report());
        EXPECT_TRUE(load.description().isEmpty());
        EXPECT_TRUE(load.rows().isEmpty());
        load.exportTo(credentials.dir.filePath(u"never.json"_s));
        EXPECT_FALSE(QFile::exists(credentials.dir.filePath(u"never.json"_s)));
    }
}

// The key changes while the slow request is in flight. The reply belongs to the earlier member, so
// the load ends as changedOrMalformed and keeps no report.
TEST_F(K5DiagnosticsLive, AnotherMemberSignedInMeanwhileEndsTheLoad) {
    qputenv("TRIVO_API_KEY", "diag-slow");
    K5DiagnosticsLoad load;
    qputenv("TRIVO_API_KEY", "diag-other");
    ASSERT_TRUE(settled(load));
    EXPECT_EQ(load.message(), K5DiagnosticsReport::changedOrMalformed);
    EXPECT_FALSE(load.report());
}

// reload replaces the slow load with one for "diag-baddate", whose collection time "yesterday"
// cannot be parsed and is shown as given. load() reads 1 after this single reload.
TEST_F(K5DiagnosticsLive, AReloadDropsTheRunningLoad) {
    qputenv("TRIVO_API_KEY", "diag-slow");
    K5DiagnosticsLoad load;
    qputenv("TRIVO_API_KEY", "diag-baddate");
    load.reload();
    EXPECT_EQ(load.load(), 1);
    ASSERT_TRUE(settled(load));
    EXPECT_EQ(load.message(), u"采集于 yesterday"_s);
    // The first load's answer (another member's) arrives later and changes nothing.
    QTest::qWait(1300);
    EXPECT_EQ(load.message(), u"采集于 yesterday"_s);
    EXPECT_TRUE(load.report());
}
