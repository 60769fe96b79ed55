// The member credential: where it is found, how it is saved, and how it reaches a request.
#include "K5Fixtures.h"

#include "k5/K5Credentials.h"
#include "k5/K5WebSession.h"

#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// This sentence is expected whenever no credential is found at all, e.g. when lookup has every
// source empty or after the stored key is removed.
const QString connectMessage = QStringLiteral("请连接 TRIVO，输入有工作流和素材权限的成员 Key。");
// Expected both when save refuses a key and when authorize refuses one with control characters.
const QString invalidKey = QStringLiteral("成员 Key 无效。");

// Builds a request with the given method, runs authorize with the credential and clock, and
// returns the request whatever the outcome. The message, empty on success, goes to message when
// one is given, so callers check headers and message separately.
K5Request authorized(const QString &credential, const QByteArray &method = "GET",
                     QString *message = nullptr,
                     const QDateTime &now = QDateTime::currentDateTimeUtc()) {
    K5Request request;
    request.method = method;
    // now is passed through so the expiry tests can compare a session's end with a fixed instant
    // instead of the wall clock.
    const K5Result<K5Done> done = K5Gateway::authorize(request, credential, now);
    if (message)
        *message = done.message();
    return request;
}

// The session ends an hour from now, so it is valid in every test that does not set its own
// expiry. Its token and csrf appear verbatim in the expected Cookie header.
K5WebSession aSession() {
    return {u"tok-123"_s, u"csrf-456"_s, QDateTime::currentDateTimeUtc().addSecs(3600),
            u"Member One"_s};
}

} // namespace

// Lookup order is the key file, then the TRIVO_API_KEY variable, then the store. A blank or
// missing key file is an error with no fallback. An empty file variable counts as unset, and the
// variable's value is used untrimmed.
TEST(K5CredentialsLookup, SourcesInOrder) {
    K5CredentialScope scope;
    const QString keyFile = scope.dir.filePath(u"key.txt"_s);
    const QString blankFile = scope.dir.filePath(u"blank.txt"_s);
    // The trailing newline shows that a key file's contents are trimmed, unlike the variable.
    k5WriteFile(keyFile, "file-key\n");
    k5WriteFile(blankFile, "   \n");
    // The store holds a key in every case, so any case that returns another source shows that
    // source outranks the store.
    ASSERT_TRUE(
        scope.store->write(K5Credentials::service, K5Credentials::account, "stored-key").ok);
    struct Case {
        const char *name;
        QString keyFileVariable;
        QByteArray keyVariable;
        QString credential; // empty: expect `message`
        QString message;
        bool platformError = false;
    };
    const Case cases[] = {
        {"key file trimmed", keyFile, "env-key", u"file-key"_s, {}},
        {"blank key file wins over the variable",
         blankFile,
         "env-key",
         {},
         u"成员 Key 文件为空。"_s},
        {"missing key file: no fallback", scope.dir.filePath(u"none"_s), "env-key", {}, {}, true},
        {"empty key file variable is unset", {}, "env-key", u"env-key"_s, {}},
        {"the variable is sent as it is", {}, "  spaced key ", u"  spaced key "_s, {}},
        {"the store last", {}, {}, u"stored-key"_s, {}},
    };
    for (const Case &c : cases) {
        // A null path means the file variable is set to an empty value rather than unset, which
        // lookup must treat as unset.
        if (c.keyFileVariable.isNull())
            qputenv("TRIVO_API_KEY_FILE", "");
        else
            qputenv("TRIVO_API_KEY_FILE", QFile::encodeName(c.keyFileVariable));
        // In the store case keyVariable is empty, so the variable is present but empty, which
        // lookup must also skip.
        qputenv("TRIVO_API_KEY", c.keyVariable);
        const K5Result<QString> found = K5Credentials::lookup();
        // A non-empty expected credential means success. Otherwise the case expects either a
        // platform error or the exact message.
        if (!c.credential.isEmpty()) {
            ASSERT_TRUE(found.ok()) << c.name << ": " << found.message().toStdString();
            EXPECT_EQ(found.value(), c.credential) << c.name;
        } else if (c.platformError) {
            ASSERT_FALSE(found.ok()) << c.name;
            EXPECT_TRUE(found.error().platform()) << c.name;
        } else {
            EXPECT_EQ(found.message(), c.message) << c.name;
        }
    }
    // With both variables unset and the store entry removed, current() finds nothing.
    qunsetenv("TRIVO_API_KEY_FILE");
    qunsetenv("TRIVO_API_KEY");
    ASSERT_TRUE(scope.store->remove(K5Credentials::service, K5Credentials::account).ok);
    EXPECT_EQ(K5Credentials::current().message(), connectMessage);
}

// Every path here must fail with a platform error. A FIFO or /dev/zero could block or never end,
// and 0xff 0xfe is not valid UTF-8. Links are judged by their target, so links to these, to a
// folder, or to nothing fail too.
TEST(K5CredentialsLookup, KeyFilesThatCouldHangOrLieAreRefused) {
    K5CredentialScope scope;
    const QString fifo = scope.dir.filePath(u"fifo"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = scope.dir.filePath(u"large.txt"_s);
    // 65537 = 64 × 1024 + 1, one byte over the limit.
    k5WriteFile(large, QByteArray(65537, 'k'));
    const QString notText = scope.dir.filePath(u"latin1.txt"_s);
    k5WriteFile(notText, "key\xff\xfe");
    // Links are followed, but only to a regular file of at most 64 KiB.
    const auto linkTo = [&](const QString &target, const QString &name) {
        const QString link = scope.dir.filePath(name);
        EXPECT_TRUE(QFile::link(target, link)) << name.toStdString();
        return link;
    };
    const QString linkToFifo = linkTo(fifo, u"fifo-link"_s);
    const QString linkToDevice = linkTo(u"/dev/zero"_s, u"device-link"_s);
    const QString linkToLarge = linkTo(large, u"large-link"_s);
    const QString linkToFolder = linkTo(scope.dir.path(), u"folder-link"_s);
    const QString dangling = linkTo(scope.dir.filePath(u"gone.txt"_s), u"dangling-link"_s);
    for (const QString &path : {fifo, u"/dev/zero"_s, large, notText, scope.dir.path(), linkToFifo,
                                linkToDevice, linkToLarge, linkToFolder, dangling}) {
        qputenv("TRIVO_API_KEY_FILE", QFile::encodeName(path));
        const K5Result<QString> found = K5Credentials::lookup();
        ASSERT_FALSE(found.ok()) << path.toStdString();
        EXPECT_TRUE(found.error().platform()) << path.toStdString();
    }
    // Exactly 65536 bytes is accepted, so the 64 KiB bound is inclusive.
    const QString limit = scope.dir.filePath(u"limit.txt"_s);
    k5WriteFile(limit, QByteArray(65536, 'k'));
    qputenv("TRIVO_API_KEY_FILE", QFile::encodeName(limit));
    EXPECT_TRUE(K5Credentials::lookup().ok()) << "64 KiB is still read";
}

// Secret mounts are often links, sometimes links to links (a mounted volume's "..data" swap).
TEST(K5CredentialsLookup, KeyFileReachedThroughLinksIsRead) {
    // A direct link and a link to that link both resolve to the real file, whose trailing newline
    // is trimmed as in a direct read.
    K5CredentialScope scope;
    const QString real = scope.dir.filePath(u"real.txt"_s);
    k5WriteFile(real, "linked-key\n");
    const QString link = scope.dir.filePath(u"link.txt"_s);
    ASSERT_TRUE(QFile::link(real, link));
    const QString second = scope.dir.filePath(u"second-link.txt"_s);
    ASSERT_TRUE(QFile::link(link, second));
    for (const QString &path : {link, second}) {
        qputenv("TRIVO_API_KEY_FILE", QFile::encodeName(path));
        const K5Result<QString> found = K5Credentials::lookup();
        ASSERT_TRUE(found.ok()) << path.toStdString() << ": " << found.message().toStdString();
        EXPECT_EQ(found.value(), u"linked-key"_s);
    }
}

// A switch made in another process reaches only the store, never this process's revision: the
// pass's reading keeps its credential, a check that reads again sees the new one.
TEST(K5CredentialsLookup, ReadingAgainSeesASwitchMadeElsewhere) {
    K5CredentialScope scope;
    ASSERT_TRUE(K5Credentials::save(u"first-member"_s).ok());
    // The Reading takes its credential once. A store write made behind its back leaves current()
    // unchanged, while again() does one fresh lookup.
    K5Credentials::Reading reading;
    ASSERT_EQ(reading.current().value(), u"first-member"_s);
    ASSERT_TRUE(
        scope.store->write(K5Credentials::service, K5Credentials::account, "second-member").ok);
    EXPECT_EQ(reading.current().value(), u"first-member"_s) << "one reading per pass";
    // The count is sampled just before again(), so the difference covers only that call.
    const quint64 lookups = K5Credentials::lookupCount();
    EXPECT_EQ(reading.again().value(), u"second-member"_s);
    EXPECT_EQ(K5Credentials::lookupCount() - lookups, 1u) << "read afresh";
    ASSERT_TRUE(scope.store->remove(K5Credentials::service, K5Credentials::account).ok);
    EXPECT_EQ(reading.again().message(), connectMessage) << "a removal elsewhere is seen too";
}

TEST(K5CredentialsSave, RulesOfASavedKey) {
    K5CredentialScope scope;
    const QString session = aSession().storedCredential();
    struct Case {
        const char *name;
        QString given;
        QString stored; // empty: refused
    };
    // Surrounding whitespace is trimmed, but any control character inside is refused, as is a
    // blank key. The limit counts UTF-8 bytes: 2048 × U+00E9 at two bytes each is exactly 4096 and
    // is kept, while 4097 ASCII bytes are refused.
    const Case cases[] = {
        {"trailing newline trimmed", u"key-1\n"_s, u"key-1"_s},
        {"inner spaces stay", u"  key with spaces\t"_s, u"key with spaces"_s},
        {"line break inside", u"key\nX-Evil: 1"_s, {}},
        {"carriage return inside", u"key\rmore"_s, {}},
        {"other control character", u"key\u0001more"_s, {}},
        {"delete character", u"key\u007fmore"_s, {}},
        {"next line", u"key\u0085more"_s, {}},
        {"line separator", u"key\u2028more"_s, {}},
        {"only blanks", u" \n\t "_s, {}},
        {"4096 bytes", QString(4096, u'k'), QString(4096, u'k')},
        {"4097 bytes", QString(4097, u'k'), {}},
        {"4096 bytes of two-byte characters", QString(2048, QChar(0xe9)),
         QString(2048, QChar(0xe9))},
        {"a session", session, session},
    };
    for (const Case &c : cases) {
        // Each case first saves "previous", so a refused key can be seen leaving the stored value
        // as it was.
        ASSERT_TRUE(K5Credentials::save(u"previous"_s).ok());
        const K5Result<K5Done> saved = K5Credentials::save(c.given);
        // The raw store entry is read, not lookup(), so the check sees exactly what save wrote.
        const SecretRead read = scope.store->read(K5Credentials::service, K5Credentials::account);
        if (c.stored.isEmpty()) {
            EXPECT_EQ(saved.message(), invalidKey) << c.name;
            EXPECT_EQ(read.data, "previous") << c.name << ": a refused key changes nothing";
        } else {
            EXPECT_TRUE(saved.ok()) << c.name << ": " << saved.message().toStdString();
            EXPECT_EQ(QString::fromUtf8(read.data), c.stored) << c.name;
        }
    }
}

TEST(K5CredentialsSave, SaveReplacesAndRemoveIsQuietWhenEmpty) {
    K5CredentialScope scope;
    // Removing with nothing stored still succeeds.
    EXPECT_TRUE(K5Credentials::remove().ok()) << "nothing stored";
    ASSERT_TRUE(K5Credentials::save(u"first"_s).ok());
    EXPECT_EQ(K5Credentials::lookup().value(), u"first"_s);
    // A second save replaces the first rather than failing on an existing entry.
    ASSERT_TRUE(K5Credentials::save(u"second"_s).ok());
    EXPECT_EQ(K5Credentials::lookup().value(), u"second"_s);
    ASSERT_TRUE(K5Credentials::remove().ok());
    EXPECT_EQ(K5Credentials::lookup().message(), connectMessage);
}

TEST(K5CredentialsSave, StoreFailuresNameTheKeyring) {
    K5CredentialScope scope;
    // The store's folder cannot be made: a file holds its place.
    k5WriteFile(scope.store->folder(), "in the way");
    const K5Result<K5Done> saved = K5Credentials::save(u"key"_s);
    // Only the opening of the message is checked; the reason inside the parentheses is not.
    EXPECT_TRUE(saved.message().startsWith(u"无法写入系统密钥环（"_s))
        << saved.message().toStdString();
}

TEST(K5CredentialsAuthorize, MemberKeyAndSessionOnTheWire) {
    QString message;
    // A member key goes out as "Bearer <key>" with no Cookie.
    const K5Request keyed = authorized(u"key 1"_s, "POST", &message);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(keyed.header("Authorization"), "Bearer key 1");
    EXPECT_FALSE(keyed.hasHeader("Cookie"));

    const QString session = aSession().storedCredential();
    struct Case {
        QByteArray method;
        bool csrf;
    };
    // A stored session sends both cookies and no Authorization. X-CSRF-Token is added for every
    // method except GET, HEAD, OPTIONS and the empty method. The match is case-sensitive, so "get"
    // gets the token too.
    for (const Case &c :
         {Case{"GET", false}, Case{"HEAD", false}, Case{"OPTIONS", false}, Case{"", false},
          Case{"POST", true}, Case{"DELETE", true}, Case{"get", true}}) {
        const K5Request request = authorized(session, c.method, &message);
        EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        EXPECT_EQ(request.header("Cookie"), "trivo_session=tok-123; trivo_session_csrf=csrf-456")
            << c.method.constData();
        EXPECT_EQ(request.hasHeader("X-CSRF-Token"), c.csrf) << c.method.constData();
        if (c.csrf)
            EXPECT_EQ(request.header("X-CSRF-Token"), "csrf-456");
        EXPECT_FALSE(request.hasHeader("Authorization")) << c.method.constData();
    }

    // Not Base64: the whole text, prefix included, is a member key.
    for (const QString &text : {u"session:not base64!"_s, u"session:YWJj"_s.chopped(1)}) {
        const K5Request request = authorized(text, "GET", &message);
        EXPECT_TRUE(message.isEmpty());
        EXPECT_EQ(request.header("Authorization"), "Bearer " + text.toUtf8());
    }
    // Base64 of something that is not a session.
    authorized(u"session:"_s + QString::fromLatin1(QByteArray("[1,2]").toBase64()), "GET",
               &message);
    // Valid Base64 whose JSON is an array, not a session object, gives a non-empty message.
    EXPECT_FALSE(message.isEmpty());

    K5Request replaced;
    // A lowercase "authorization" header is replaced rather than duplicated: exactly one header
    // remains, holding the new value.
    replaced.setHeader("authorization", "Bearer old");
    ASSERT_TRUE(K5Gateway::authorize(replaced, u"new"_s).ok());
    EXPECT_EQ(replaced.header("Authorization"), "Bearer new");
    EXPECT_EQ(replaced.headers.size(), 1);
}

// A session whose end equals now is already expired, while one ending a second later is valid.
TEST(K5CredentialsAuthorize, ExpiryIsStrict) {
    K5WebSession session = aSession();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString message;
    session.expires = now;
    authorized(session.storedCredential(), "GET", &message, now);
    EXPECT_EQ(message, u"成员会话已过期，请重新登录。"_s);
    session.expires = now.addMSecs(1000);
    authorized(session.storedCredential(), "GET", &message, now);
    EXPECT_TRUE(message.isEmpty());
    // With no expiry, the session has no known end and is accepted even 50 years on.
    session.expires.reset();
    authorized(session.storedCredential(), "GET", &message, now.addYears(50));
    EXPECT_TRUE(message.isEmpty()) << "no end known: never expired";
}

TEST(K5CredentialsAuthorize, ControlCharactersAndCookieBreakersAreRefused) {
    QString message;
    // A member key with CR/LF, NUL or a tab is refused with the invalid-key sentence and gets no
    // Authorization header.
    for (const QString &key : {u"key\r\nX-Evil: injected"_s, u"key"_s + QChar(0), u"key\tkey"_s}) {
        const K5Request request = authorized(key, "GET", &message);
        EXPECT_EQ(message, invalidKey) << key.toStdString();
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
    for (const QString &token :
         {u"a;b"_s, u"a b"_s, u"a\"b"_s, u"a\r\nX: y"_s, u"a,b"_s, u"a\\b"_s, u"é"_s}) {
        K5WebSession session = aSession();
        session.csrf = token;
        const K5Request request = authorized(session.storedCredential(), "POST", &message);
        EXPECT_FALSE(message.isEmpty()) << token.toStdString();
        EXPECT_FALSE(request.hasHeader("Cookie")) << token.toStdString();
        EXPECT_FALSE(request.hasHeader("Authorization")) << token.toStdString();
    }
}

TEST(K5CredentialsWebSession, StoredFormRoundTrips) {
    K5WebSession session = aSession();
    // One minute after 2001-01-01 00:00 UTC gives an expires value of 60 seconds.
    session.expires = QDateTime(QDate(2001, 1, 1), QTime(0, 1, 0), Qt::UTC);
    const QString stored = session.storedCredential();
    ASSERT_TRUE(stored.startsWith(u"session:"_s));
    // mid(8) skips the eight characters of "session:" and leaves the Base64 of the session's JSON.
    const QByteArray json = QByteArray::fromBase64(stored.mid(8).toLatin1());
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.value(u"expires"_s).toDouble(), 60.0) << "seconds since 2001";
    EXPECT_EQ(object.value(u"token"_s).toString(), u"tok-123"_s);
    EXPECT_FALSE(stored.contains(u'\n'));
    const K5Result<K5WebSession> back = K5WebSession::fromJson(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), session);

    // Without an expiry the JSON omits the member entirely. When read back, label is required,
    // while unknown members such as "x" are ignored.
    session.expires.reset();
    EXPECT_FALSE(QJsonDocument::fromJson(session.toJson()).object().contains(u"expires"_s));
    EXPECT_FALSE(K5WebSession::fromJson(R"({"token":"a","csrf":"b"})").ok()) << "label required";
    EXPECT_TRUE(K5WebSession::fromJson(R"({"token":"a","csrf":"b","label":"c","x":1})").ok());
}
