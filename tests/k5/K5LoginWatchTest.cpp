// The web login's watch: picking the service's cookies, the five looks 0.4 s apart on a
// manual main loop, judging the real status replies of the loopback member fake, and the job
// store that keeps the confirmed session.
#include "K5Fixtures.h"

#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/K5LoginWatch.h"

#include <QTest>

namespace {

// Defaults give the loopback fake's host and a secure cookie; the watch uses neither an insecure
// cookie nor one for another host.
QNetworkCookie loginCookie(const QByteArray &name, const QByteArray &value,
                           const QString &domain = u"127.0.0.1"_s, bool secure = true) {
    QNetworkCookie cookie(name, value);
    cookie.setDomain(domain);
    cookie.setSecure(secure);
    return cookie;
}

// A watch on a manual loop against the fake, recording what it delivers.
class K5LoginWatchLive : public ::testing::Test {
  protected:
    // The fixture fails early if the shared media or the member fake is not ready. The view is
    // marked alive because, without a live view, check() starts no watch.
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
        watch.setViewAlive(true);
    }
    // Clears the gateway endpoint, so later tests start with no base address.
    void TearDown() override { K5GatewayTesting::setEndpoint({}, {}); }

    // Feeds both cookies that a status request needs. The CSRF value defaults to the "c1" used
    // throughout these tests.
    void setSession(const QByteArray &token, const QByteArray &csrf = "c1") {
        watch.cookieAdded(loginCookie("trivo_session", token));
        watch.cookieAdded(loginCookie("trivo_session_csrf", csrf));
    }
    // Waits for the status reply: then a session or a report came, or the next look is due.
    bool replied(int requests) {
        return QTest::qWaitFor(
            [&] {
                // True once exactly `requests` status requests have gone out and either a callback
                // waits on the manual loop or the watch has stopped.
                return watch.statusRequests() == requests &&
                       (loop.pendingCount() > 0 || !watch.watching());
            },
            20000);
    }

    // Time on this loop moves only through advance(), so the tests, not the wall clock, drive the
    // pauses between looks.
    ManualMainLoop loop;
    // Every result the watch delivers, sessions and reports alike, in delivery order.
    QList<K5Result<K5WebSession>> delivered;
    // Declared after loop and delivered, so both exist when the watch is built. Reverse
    // destruction order tears the watch down first.
    K5LoginWatch watch{[this](const K5Result<K5WebSession> &r) { delivered.append(r); }, loop};
};

} // namespace

TEST(K5LoginWatch, CookiesArePickedByNameSecurityAndExactHost) {
    K5GatewayTesting::setEndpoint(QUrl(u"https://member.test"_s), {});
    struct Case {
        const char *domain;
        bool secure;
        bool used;
    };
    // Exact host, leading dot and trailing dot are accepted. Insecure, another host, the parent
    // domain, a subdomain, different letter case and an empty domain are all rejected, so the host
    // comparison is case-sensitive.
    const Case cases[] = {
        {"member.test", true, true},  {".member.test", true, true},
        {"member.test.", true, true}, {"member.test", false, false},
        {"other.test", true, false},  {"test", true, false},
        {".test", true, false},       {"sub.member.test", true, false},
        {"MEMBER.test", true, false}, {"", true, false},
    };
    for (const Case &c : cases) {
        // Each case offers a single cookie with the right name.
        const auto picked = K5LoginWatch::cookie(
            "trivo_session",
            {loginCookie("trivo_session", "v", QString::fromUtf8(c.domain), c.secure)});
        EXPECT_EQ(picked.has_value(), c.used) << c.domain << " secure " << c.secure;
    }
    // The first usable one in the store's order; other names are skipped.
    const auto first = K5LoginWatch::cookie(
        "trivo_session", {loginCookie("trivo_session_csrf", "x", u"member.test"_s),
                          loginCookie("trivo_session", "plain", u"member.test"_s, false),
                          loginCookie("trivo_session", "one", u"member.test"_s),
                          loginCookie("trivo_session", "two", u"member.test"_s)});
    // The CSRF cookie is skipped by name and "plain" by being insecure, so "one" is the first
    // usable cookie and "two" is never reached.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value(), "one");
    K5GatewayTesting::setEndpoint({}, {});
    // With the endpoint cleared there is no host to match, so even a cookie with an empty domain
    // is refused.
    EXPECT_FALSE(K5LoginWatch::cookie("trivo_session", {loginCookie("trivo_session", "v", {})}))
        << "no base address, no host: nothing passes";
}

TEST(K5LoginWatch, LoginAndStatusAddressesFollowTheBase) {
    K5GatewayTesting::setEndpoint(QUrl(u"https://member.test"_s), {});
    // The login address is the base plus /auth/login with a return_to query.
    EXPECT_EQ(K5LoginWatch::loginURL().toString(),
              u"https://member.test/auth/login?return_to=/studio/k5"_s);
    const K5Result<K5Request> status = K5LoginWatch::statusRequest(
        loginCookie("trivo_session", "tok"), loginCookie("trivo_session_csrf", "cs"));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().url.toString(), u"https://member.test/auth/status"_s);
    // The Cookie header joins both name=value pairs with "; ", session cookie first. The request
    // carries a 60 s timeout.
    EXPECT_EQ(status.value().header("Cookie"), "trivo_session=tok; trivo_session_csrf=cs");
    EXPECT_EQ(status.value().timeoutSeconds, 60);
    K5GatewayTesting::setEndpoint({}, {});
    // With no base the login address is empty rather than relative.
    EXPECT_TRUE(K5LoginWatch::loginURL().isEmpty());
}

TEST(K5LoginWatch, SessionLabelAndExpiryComeFromTheReplyAndCookie) {
    struct Case {
        const char *user; // JSON of "user", or null for none
        const char *label;
    };
    // A string display_name wins over username. A missing user, a non-object user or a non-string
    // display_name gives the default label. An empty display_name is kept as an empty label
    // instead of falling back to username.
    const Case cases[] = {
        {R"({"display_name":"Ada","username":"ada1"})", "Ada"},
        {R"({"username":"ada1"})", "ada1"},
        {nullptr, "TRIVO 成员"},
        {R"({"display_name":7})", "TRIVO 成员"},
        {R"({"display_name":"","username":"ada1"})", ""},
        {R"("someone")", "TRIVO 成员"},
    };
    for (const Case &c : cases) {
        // Every reply here is authenticated, so only the user part varies.
        QJsonObject status{{u"authenticated"_s, true}};
        // Each fragment is wrapped in brackets because QJsonDocument parses only an object or
        // array at top level. That lets a bare string such as "someone" be inserted as a value.
        if (c.user)
            status.insert(u"user"_s,
                          QJsonDocument::fromJson(QByteArray("[") + c.user + "]").array().at(0));
        const K5WebSession session = K5LoginWatch::session(
            loginCookie("trivo_session", "tok"), loginCookie("trivo_session_csrf", "cs"), status);
        EXPECT_EQ(session.label, QString::fromUtf8(c.label)) << (c.user ? c.user : "none");
        EXPECT_EQ(session.token, u"tok"_s);
        EXPECT_EQ(session.csrf, u"cs"_s);
        // loginCookie sets no expiration date, so every case gets a session without expiry.
        EXPECT_FALSE(session.expires) << "a browser-session cookie has no expiry";
    }
    QNetworkCookie lasting = loginCookie("trivo_session", "tok");
    const QDateTime at(QDate(2027, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // An expiry on the session cookie carries into the session. The status object is empty here,
    // and the label is not checked.
    lasting.setExpirationDate(at);
    const K5WebSession session =
        K5LoginWatch::session(lasting, loginCookie("trivo_session_csrf", "cs"), {});
    ASSERT_TRUE(session.expires);
    EXPECT_EQ(*session.expires, at);
}

TEST_F(K5LoginWatchLive, WithoutTheCsrfCookieFiveLooksSendNothingThenACookieChangeAsksAtOnce) {
    watch.cookieAdded(loginCookie("trivo_session", "case-both"));
    // check() starts a watch of maxLooks looks, 0.4 s apart on the manual loop.
    watch.check();
    EXPECT_TRUE(watch.watching());
    // Each round advances 0.39 s, checks the watch is still on just before the pause ends, then
    // crosses it with 0.01 s. After maxLooks − 1 pauses, a last 0.4 s ends the watch. No look
    // sends anything without the CSRF cookie.
    for (int look = 1; look < K5LoginWatch::maxLooks; ++look) {
        loop.advance(0.39);
        EXPECT_TRUE(watch.watching()) << "look " << look;
        loop.advance(0.01);
    }
    loop.advance(0.4);
    EXPECT_FALSE(watch.watching()) << "the watch ends after the fifth look's pause";
    EXPECT_EQ(watch.statusRequests(), 0);
    watch.check(); // another finished page: a fresh watch, still nothing to send
    loop.advance(2.0);
    EXPECT_EQ(watch.statusRequests(), 0);

    watch.cookieAdded(loginCookie("trivo_session_csrf", "c1"));
    watch.check();
    // The request goes out inside check() itself, before any loop time passes.
    EXPECT_EQ(watch.statusRequests(), 1) << "asked at once";
    // The reply arrives through real network events that qWaitFor processes, not through the
    // manual loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.isEmpty(); }, 20000));
    ASSERT_TRUE(delivered[0].ok());
    // The label and token come from the fake's reply for this session value.
    EXPECT_EQ(delivered[0].value().label, u"Display"_s);
    EXPECT_EQ(delivered[0].value().token, u"case-both"_s);
    // A confirmed session marks the watch done and stops it.
    EXPECT_TRUE(watch.done());
    EXPECT_FALSE(watch.watching());
    // The fake records the request, which confirms the exact Cookie header that was sent.
    const QJsonObject sent = K5MemberFake::shared().lastRequestTo(u"/auth/status"_s);
    EXPECT_EQ(K5MemberFake::header(sent, u"Cookie"_s),
              u"trivo_session=case-both; trivo_session_csrf=c1"_s);
    // Done: further changes start nothing.
    watch.check();
    EXPECT_FALSE(watch.watching());
}

TEST_F(K5LoginWatchLive, UnconfirmedRepliesAreSilentAndTheWatchGoesOn) {
    // Not 200, a redirect (never followed), not an object, not authenticated, no or another
    // CSRF token.
    for (const char *token :
         {"case-500", "case-302", "case-array", "case-notauth", "case-nocsrf", "case-mismatch"}) {
        // A fresh watch for each token, so its request count starts at zero. Results still go to
        // the shared list, which must stay empty.
        K5LoginWatch quiet([this](const K5Result<K5WebSession> &r) { delivered.append(r); }, loop);
        quiet.setViewAlive(true);
        quiet.cookieAdded(loginCookie("trivo_session", token));
        quiet.cookieAdded(loginCookie("trivo_session_csrf", "c1"));
        quiet.check();
        // A callback on the loop shows the reply was judged and the next look was scheduled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return loop.pendingCount() > 0; }, 20000)) << token;
        EXPECT_TRUE(delivered.isEmpty()) << token;
        EXPECT_TRUE(quiet.watching()) << token << ": the next look is due";
        loop.advance(0.4);
        // One pause later the second look asks again: an unconfirmed reply neither reports nor
        // ends the watch.
        EXPECT_EQ(quiet.statusRequests(), 2) << token << ": the second look asks again";
        // Stopped before the next token, so this watch schedules nothing more on the shared loop.
        quiet.stop();
    }
}

TEST_F(K5LoginWatchLive, UnreadableRepliesAreReportedAndALaterLookStillConfirms) {
    // Unlike the cases above, a dropped connection or a non-JSON body is reported once, and the
    // watch keeps looking.
    for (const char *token : {"case-drop", "case-notjson"}) {
        // The list is fixture state, cleared per token so that indexes 0 and 1 refer to this
        // watch.
        delivered.clear();
        K5LoginWatch w([this](const K5Result<K5WebSession> &r) { delivered.append(r); }, loop);
        w.setViewAlive(true);
        w.cookieAdded(loginCookie("trivo_session", token));
        w.cookieAdded(loginCookie("trivo_session_csrf", "c1"));
        w.check();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loop.pendingCount() > 0; }, 20000)) << token;
        ASSERT_EQ(delivered.size(), 1) << token;
        EXPECT_EQ(delivered[0].message(), u"暂时无法核对 TRIVO 成员会话。"_s) << token;
        EXPECT_TRUE(w.watching());
        // The page signs in meanwhile: the next look confirms.
        w.cookieAdded(loginCookie("trivo_session", "case-username"));
        loop.advance(0.4);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 2; }, 20000)) << token;
        ASSERT_TRUE(delivered[1].ok()) << token;
        // The label comes from the fake's reply for "case-username".
        EXPECT_EQ(delivered[1].value().label, u"user1"_s);
    }
}

TEST_F(K5LoginWatchLive, StoppedWhileAskingDeliversNothing) {
    // The fake delays this reply by about a second, so stop() lands while the request is in
    // flight.
    setSession("case-slow-both");
    watch.check();
    EXPECT_EQ(watch.statusRequests(), 1);
    watch.stop();
    EXPECT_FALSE(watch.watching());
    // The fake answers after a second; the reply must find the watch gone quiet.
    QTest::qWait(1500);
    // Real time lets the late reply arrive, then the loop is advanced so that any scheduled look
    // would run. Neither delivers anything.
    loop.advance(5);
    EXPECT_TRUE(delivered.isEmpty());
    watch.check();
    EXPECT_EQ(watch.statusRequests(), 1) << "a stopped watch starts no other";
}

TEST_F(K5LoginWatchLive, UnusableCookiesAreNeverSent) {
    // An insecure cookie and one for localhost rather than the exact loopback host are both
    // unusable. With only the CSRF cookie usable, no request goes out.
    watch.cookieAdded(loginCookie("trivo_session", "case-both", u"127.0.0.1"_s, false));
    watch.cookieAdded(loginCookie("trivo_session_csrf", "c1"));
    watch.cookieAdded(loginCookie("trivo_session", "case-both", u"localhost"_s));
    watch.check();
    loop.advance(3);
    // A value that is not cookie octets could start another cookie.
    watch.cookieAdded(loginCookie("trivo_session", "case-both; x=1"));
    watch.check();
    loop.advance(3);
    // None of the three attempts above sent a request.
    EXPECT_EQ(watch.statusRequests(), 0);
    // Without a web view no watch starts.
    watch.cookieRemoved(loginCookie("trivo_session", ""));
    setSession("case-both");
    // Both cookies are now usable; only the dead view keeps check() from starting a watch.
    watch.setViewAlive(false);
    watch.check();
    EXPECT_EQ(watch.statusRequests(), 0);
}

TEST(K5Jobs, StoringASessionSavesItAndMovesTheRevision) {
    K5CredentialScope credentials;
    K5Jobs &jobs = K5Jobs::shared();
    // Each successful store raises the revision by exactly one and emits it through
    // credentialRevisionChanged.
    const qint64 before = jobs.credentialRevision();
    qint64 announced = -1;
    const QMetaObject::Connection watching = QObject::connect(
        &jobs, &K5Jobs::credentialRevisionChanged, [&](qint64 r) { announced = r; });
    K5WebSession session{u"tok"_s, u"cs"_s, std::nullopt, u"Ada"_s};
    ASSERT_TRUE(jobs.store(session).ok());
    EXPECT_TRUE(jobs.connected());
    EXPECT_EQ(jobs.credentialRevision(), before + 1);
    EXPECT_EQ(announced, before + 1);
    // The stored credential is exactly what the session produces through storedCredential().
    EXPECT_EQ(K5Credentials::current().value(), session.storedCredential());

    // A store that cannot be written: the error comes back and nothing moves.
    K5CredentialScope broken;
    // A plain file sits where the store expects a folder, so writing a secret fails.
    k5WriteFile(broken.dir.filePath(u"Secrets"_s), "not a folder");
    broken.store = std::make_unique<FileSecretStore>(broken.dir.filePath(u"Secrets"_s));
    // Points the shared secret store at the broken one for the rest of the test.
    SecretStore::setSharedForTesting(broken.store.get());
    const K5Result<K5Done> refused = jobs.store(session);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.message().startsWith(u"无法写入系统密钥环"_s))
        << refused.message().toStdString();
    // The refused store leaves the revision where the first store put it.
    EXPECT_EQ(jobs.credentialRevision(), before + 1);
    // Disconnected before `announced` goes out of scope, because the lambda captures it by
    // reference.
    QObject::disconnect(watching);
}
