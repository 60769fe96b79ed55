// The gateway: the request builder, the one reply check and the JSON call, against the
// loopback member service over real TLS.
#include "K5Fixtures.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Credentials.h"

#include <QJsonDocument>

namespace {

// Fixture for the tests that reach the loopback member fake over TLS; each test starts from a
// ready fake and its own credential scope.
class K5GatewayLive : public ::testing::Test {
  protected:
    // Both shared fixtures are checked first, so missing media or a fake that failed to start
    // stops the test with its own message before any request is made; use() is then called on the
    // fake before every test.
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
    }
    // Clearing the endpoint puts back the build's own base address, which the later tests in the
    // file rely on.
    void TearDown() override { K5GatewayTesting::setEndpoint({}, {}); }
    // Lives as long as the test; AGatewayWithoutAFixedKeyUsesTheKeySavedMeanwhile needs it to
    // begin with no saved key.
    K5CredentialScope credentials;
};

// One path to try, and whether the gateway's path check should let it through.
struct PathCase {
    const char *path;
    bool accepted;
};

} // namespace

// With no key stored, a path that passes the check gets the missing-key sentence, so any other
// sentence proves the path was judged before credentials.
TEST(K5GatewayRequest, PathsAreCheckedBeforeAnyCredentialIsLookedUp) {
    K5CredentialScope credentials; // nothing stored: a lookup would fail with its own sentence
    // A valid https base is set so that the base address can't be the reason for any refusal here.
    K5GatewayTesting::setEndpoint(QUrl(QStringLiteral("https://member.example")), {});
    // Only a path with exactly one leading slash passes; a path without a slash, a
    // protocol-relative "//host", an empty string and a full URL are all refused.
    const PathCase cases[] = {
        {"v1/workbench/status", false},     {"//evil.example/v1", false},   {"", false},
        {"https://evil.example/v1", false}, {"/v1/workbench/status", true},
    };
    // Every case fails: refused paths with the invalid-path sentence, the accepted one with the
    // connect-and-enter-key sentence.
    for (const PathCase &c : cases) {
        const K5Result<K5Request> built = K5Gateway().request(QString::fromUtf8(c.path));
        ASSERT_FALSE(built.ok()) << c.path;
        EXPECT_EQ(built.message(),
                  c.accepted ? QStringLiteral("请连接 TRIVO，输入有工作流和素材权限的成员 Key。")
                             : QStringLiteral("TRIVO 路径无效。"))
            << c.path;
    }
    K5GatewayTesting::setEndpoint({}, {});
}

// A build without the member service's address says so, in its own sentence, at every
// request (and the surfaces ask the same function before offering anything).
TEST(K5GatewayRequest, WithoutABaseAddressEveryRequestIsRefused) {
    const QString missing =
        u"此版本未配置成员服务地址（构建设置 LUMO_K5_BASE_URL），成员路线不可用。"_s;
    K5GatewayTesting::withoutEndpoint();
    EXPECT_TRUE(K5Gateway::baseURL().isEmpty());
    EXPECT_EQ(K5BuildSettings::memberServiceMissing(), missing);
    // Even a gateway given its own key is refused for the missing base, so a key never stands in
    // for the address.
    const K5Result<K5Request> built = K5Gateway(QStringLiteral("key")).request(u"/v1/x"_s);
    EXPECT_EQ(built.message(), missing);
    // The asynchronous JSON call reports the same sentence; k5Wait blocks until its result is
    // ready.
    const K5Result<QJsonObject> called = k5Wait(K5Gateway(QStringLiteral("key")).json(u"/v1/x"_s));
    EXPECT_EQ(called.message(), missing);
    // With no base, a malformed path still gets the path sentence, so the path check runs before
    // the base check.
    EXPECT_EQ(K5Gateway(QStringLiteral("key")).request(u"v1/x"_s).message(),
              QStringLiteral("TRIVO 路径无效。"))
        << "a bad path is still a bad path";
    // Any accepted https base clears the missing-service sentence and lets a request build.
    K5GatewayTesting::setEndpoint(QUrl(u"https://member.example"_s), {});
    EXPECT_FALSE(K5BuildSettings::memberServiceMissing());
    EXPECT_TRUE(K5Gateway(QStringLiteral("key")).request(u"/v1/x"_s).ok());
    K5GatewayTesting::setEndpoint({}, {});
    // After clearing, this holds whichever way the build was configured: the sentence is present
    // exactly when the base address is empty.
    EXPECT_EQ(K5BuildSettings::memberServiceMissing().has_value(), K5Gateway::baseURL().isEmpty())
        << "the build's own setting again";
    // Only https with a host and no path is taken as a base.
    for (const char *base : {"http://member.example", "https://member.example/api", "https://"}) {
        K5GatewayTesting::setEndpoint(QUrl(QString::fromUtf8(base)), {});
        // Each of these leaves baseURL empty: plain http, a base with a path, and https with no
        // host.
        EXPECT_TRUE(K5Gateway::baseURL().isEmpty()) << base;
    }
    K5GatewayTesting::setEndpoint({}, {});
}

TEST(K5GatewayRequest, HeadersFollowBodyAndKey) {
    K5GatewayTesting::setEndpoint(QUrl(QStringLiteral("https://member.example")), {});
    const K5Gateway gateway(QStringLiteral("key-1"));
    // A GET without body; the query string is kept in the resolved URL.
    const K5Result<K5Request> plain = gateway.request(u"/v1/runs?limit=2"_s);
    ASSERT_TRUE(plain.ok()) << plain.message().toStdString();
    EXPECT_EQ(plain.value().url.toString(), u"https://member.example/v1/runs?limit=2"_s);
    EXPECT_EQ(plain.value().header("Accept"), "application/json");
    // Content-Type and Idempotency-Key only appear when a body and an idempotency key are given.
    EXPECT_FALSE(plain.value().hasHeader("Content-Type"));
    EXPECT_FALSE(plain.value().hasHeader("Idempotency-Key"));
    EXPECT_EQ(plain.value().header("Authorization"), "Bearer key-1");
    // 60 seconds is the default; only the chat completions POST waits longer, as the next test
    // checks.
    EXPECT_EQ(plain.value().timeoutSeconds, 60);

    // The fourth argument becomes the Idempotency-Key header verbatim, spaces included; the object
    // is serialized as the body.
    const K5Result<K5Request> posted =
        gateway.request(u"/v1/runs"_s, "POST", QJsonObject{{u"b"_s, 1}, {u"a"_s, u"x"_s}},
                        QStringLiteral(" Key With Spaces "));
    ASSERT_TRUE(posted.ok());
    EXPECT_EQ(posted.value().method, "POST");
    EXPECT_EQ(posted.value().header("Content-Type"), "application/json");
    EXPECT_EQ(posted.value().header("Accept"), "application/json");
    EXPECT_EQ(posted.value().header("Idempotency-Key"), " Key With Spaces ");
    // Compared as parsed objects, so key order in the bytes does not matter.
    EXPECT_EQ(QJsonDocument::fromJson(posted.value().body).object(),
              (QJsonObject{{u"b"_s, 1}, {u"a"_s, u"x"_s}}));
    // Neither keys nor values contain a space, so a space in the body could only come from
    // indented output.
    EXPECT_FALSE(posted.value().body.contains(' ')) << "compact JSON";

    // Infinity has no JSON form, so building the body fails with a platform error instead of
    // sending anything.
    const K5Result<K5Request> notANumber = gateway.request(
        u"/v1/runs"_s, "POST", QJsonObject{{u"x"_s, std::numeric_limits<double>::infinity()}});
    EXPECT_TRUE(!notANumber.ok() && notANumber.error().platform());
    K5GatewayTesting::setEndpoint({}, {});
}

TEST(K5GatewayRequest, OnlyChatCompletionsPostedWaitsLonger) {
    struct Case {
        const char *method, *path;
        int seconds;
    };
    // Only the exact upper-case POST to the exact path without a trailing slash gets 180 seconds;
    // the method match is case-sensitive, so "post" stays at 60.
    for (const Case &c :
         {Case{"POST", "/v1/chat/completions", 180}, Case{"GET", "/v1/chat/completions", 60},
          Case{"post", "/v1/chat/completions", 60}, Case{"POST", "/v1/chat/completions/", 60},
          Case{"POST", "/v1/runs", 60}})
        EXPECT_EQ(K5Gateway::timeoutSeconds(c.method, QString::fromUtf8(c.path)), c.seconds)
            << c.method << ' ' << c.path;
}

TEST(K5GatewayHTTPError, DescriptionsFollowTheStatus) {
    struct Case {
        int status;
        const char *text;
    };
    // 401 and 403 share the identity sentence, 429 and 503 share the busy sentence, 422 has its
    // own, and every other status, including 3xx, 404 and other 5xx, gets the generic sentence
    // with its number.
    const Case cases[] = {
        {401, "TRIVO 身份或权限不足（HTTP 401）。请核对登录账号或成员 Key。"},
        {403, "TRIVO 身份或权限不足（HTTP 403）。请核对登录账号或成员 Key。"},
        {422, "配方或素材未通过 TRIVO 预检（HTTP 422）。"},
        {429, "TRIVO 暂时无法接单（HTTP 429）。已有任务可稍后续查。"},
        {503, "TRIVO 暂时无法接单（HTTP 503）。已有任务可稍后续查。"},
        {500, "TRIVO 返回 HTTP 500。"},
        {502, "TRIVO 返回 HTTP 502。"},
        {302, "TRIVO 返回 HTTP 302。"},
        {404, "TRIVO 返回 HTTP 404。"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(K5HTTPError{c.status}.errorDescription(), QString::fromUtf8(c.text)) << c.status;
}

TEST(K5GatewayHTTPError, ValidateAcceptsOnly2xx) {
    // 199 and 300 sit just outside the accepted range, 200 and 299 just inside it.
    for (int status : {199, 200, 204, 299, 300, 302, 400, 500}) {
        K5Reply reply;
        reply.http = true;
        reply.status = status;
        const K5Result<K5Done> checked = K5Gateway::validate(reply);
        EXPECT_EQ(checked.ok(), status >= 200 && status <= 299) << status;
        // A refused status comes back as an HTTP error holding the same status, read through
        // http().
        if (!checked.ok())
            EXPECT_EQ(checked.error().http()->status, status);
    }
    // A default reply, with http left false, is refused with the no-valid-response sentence
    // whatever its status field holds.
    EXPECT_EQ(K5Gateway::validate(K5Reply{}).message(), QStringLiteral("TRIVO 无有效 HTTP 响应。"));
}

TEST_F(K5GatewayLive, JsonCallAnswersTheObject) {
    K5Gateway gateway(QStringLiteral("member-key"));
    // The fake answers with the request's headers and body echoed back, which lets the test see
    // what was sent; header names come back in lower case.
    const K5Result<QJsonObject> answer = k5Wait(gateway.json(u"/v1/workbench/status"_s));
    ASSERT_TRUE(answer.ok()) << answer.message().toStdString();
    EXPECT_EQ(answer.value().value(u"status"_s).toString(), u"ready"_s);
    const QJsonObject headers = answer.value().value(u"headers"_s).toObject();
    EXPECT_EQ(headers.value(u"authorization"_s).toString(), u"Bearer member-key"_s);
    EXPECT_EQ(headers.value(u"accept"_s).toString(), u"application/json"_s);
    // No cookie header reaches the service, and a GET carries no content type.
    EXPECT_FALSE(headers.contains(u"cookie"_s)) << "no cookie jar";
    EXPECT_FALSE(headers.contains(u"content-type"_s));

    const K5Result<QJsonObject> posted = k5Wait(gateway.json(
        u"/v1/chat/completions"_s, "POST", QJsonObject{{u"model"_s, u"m"_s}}, u"idem-1"_s));
    ASSERT_TRUE(posted.ok()) << posted.message().toStdString();
    const QJsonObject postedHeaders = posted.value().value(u"headers"_s).toObject();
    EXPECT_EQ(postedHeaders.value(u"content-type"_s).toString(), u"application/json"_s);
    EXPECT_EQ(postedHeaders.value(u"idempotency-key"_s).toString(), u"idem-1"_s);
    // The echoed body is exactly the compact JSON bytes that were sent.
    EXPECT_EQ(posted.value().value(u"body"_s).toString(), u"{\"model\":\"m\"}"_s);
}

TEST_F(K5GatewayLive, RedirectsAreNeverFollowed) {
    // Counted before the call, so only requests made by this test are compared.
    const int before = int(K5MemberFake::shared().requests().size());
    K5Gateway gateway(QStringLiteral("member-key"));
    const K5Result<QJsonObject> answer = k5Wait(gateway.json(u"/v1/redirect"_s));
    // The 302 itself is the result: an HTTP error with the generic sentence.
    ASSERT_FALSE(answer.ok());
    ASSERT_TRUE(answer.error().http());
    EXPECT_EQ(answer.error().http()->status, 302);
    EXPECT_EQ(answer.message(), QStringLiteral("TRIVO 返回 HTTP 302。"));
    // The fake saw the redirecting request and nothing after it (the record read is its own).
    const QJsonArray after = K5MemberFake::shared().requests();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.last().toObject().value(u"path"_s).toString(), u"/v1/redirect"_s);

    // The shared sender keeps the same rule.
    K5Request raw;
    raw.url = K5MemberFake::shared().base().resolved(QUrl(u"/v1/redirect"_s));
    K5Transfer transfer{raw, {}, {}};
    const K5Reply reply = k5Wait(K5Gateway::sendShared(std::move(transfer)));
    // At this level a 302 is no transport error: the reply arrives with an empty error and status
    // 302, unfollowed.
    EXPECT_TRUE(reply.error.isEmpty()) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 302);
}

TEST_F(K5GatewayLive, RepliesOutsideTheContractFail) {
    K5Gateway gateway(QStringLiteral("member-key"));
    struct Case {
        const char *path;
        const char *message; // nullptr: the JSON parser's own error
        int status;
    };
    // An array body gets the not-object sentence; 204 and bare bodies fail in the JSON parser and
    // are reported as platform errors with no HTTP status.
    const Case cases[] = {
        {"/v1/array", "TRIVO 返回内容不是对象。", 0},
        {"/v1/status/204", nullptr, 0},
        {"/v1/bare", nullptr, 0},
        // A failing status wins over an error object in its body.
        {"/v1/status/422", "配方或素材未通过 TRIVO 预检（HTTP 422）。", 422},
        {"/v1/status/401", "TRIVO 身份或权限不足（HTTP 401）。请核对登录账号或成员 Key。", 401},
        {"/v1/status/503", "TRIVO 暂时无法接单（HTTP 503）。已有任务可稍后续查。", 503},
        {"/v1/status/500", "TRIVO 返回 HTTP 500。", 500},
    };
    for (const Case &c : cases) {
        const K5Result<QJsonObject> answer = k5Wait(gateway.json(QString::fromUtf8(c.path)));
        ASSERT_FALSE(answer.ok()) << c.path;
        if (c.message)
            EXPECT_EQ(answer.message(), QString::fromUtf8(c.message)) << c.path;
        else
            EXPECT_TRUE(answer.error().platform()) << c.path << answer.message().toStdString();
        // Only the status cases carry an HTTP error, so http() is read only when a status is
        // expected.
        if (c.status)
            EXPECT_EQ(answer.error().http()->status, c.status) << c.path;
    }
}

TEST_F(K5GatewayLive, AGatewayWithoutAFixedKeyUsesTheKeySavedMeanwhile) {
    // No key is given, so the gateway must look the key up at each call rather than when it is
    // made.
    const K5Gateway gateway;
    const K5Result<QJsonObject> before = k5Wait(gateway.json(u"/v1/workbench/status"_s));
    EXPECT_EQ(before.message(), QStringLiteral("请连接 TRIVO，输入有工作流和素材权限的成员 Key。"));
    // Saved with a trailing newline; the header sent ends at "saved-key", so the stored value is
    // trimmed somewhere between save and send.
    ASSERT_TRUE(K5Credentials::save(u"saved-key\n"_s).ok());
    const K5Result<QJsonObject> after = k5Wait(gateway.json(u"/v1/workbench/status"_s));
    ASSERT_TRUE(after.ok()) << after.message().toStdString();
    EXPECT_EQ(after.value().value(u"headers"_s).toObject().value(u"authorization"_s).toString(),
              u"Bearer saved-key"_s);
}

TEST_F(K5GatewayLive, AKeyThatWouldInjectAHeaderIsNeverSent) {
    const int before = int(K5MemberFake::shared().requests().size());
    // A key containing CR LF would split the Authorization header into two header lines.
    qputenv("TRIVO_API_KEY", "key\r\nX-Evil: injected");
    const K5Result<QJsonObject> answer = k5Wait(K5Gateway().json(u"/v1/workbench/status"_s));
    EXPECT_EQ(answer.message(), QStringLiteral("成员 Key 无效。"));
    // The fake's count is unchanged: the key is rejected before any connection is made.
    EXPECT_EQ(K5MemberFake::shared().requests().size(), before) << "nothing was sent";
}

TEST_F(K5GatewayLive, AnUntrustedCertificateIsRefused) {
    // By its other name: a connection already open to 127.0.0.1 was trusted when it was made.
    QUrl base = K5MemberFake::shared().base();
    // Same server under another host name; the test expects the TLS handshake to refuse this name,
    // reported as a platform error that mentions SSL.
    base.setHost(u"localhost"_s);
    K5GatewayTesting::setEndpoint(base, {});
    const K5Result<QJsonObject> answer =
        k5Wait(K5Gateway(QStringLiteral("k")).json(u"/v1/workbench/status"_s));
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().platform()) << answer.message().toStdString();
    EXPECT_TRUE(answer.message().contains(u"SSL"_s)) << answer.message().toStdString();
}
