/*
 * Tests the transport to the official video service against the loopback fake: key storage and the
 * region pin, how HTTP errors and download addresses are judged, the exact upload body, and the
 * upload, create, query and download calls with what the fake logged for each. Every network call
 * is awaited with k5Wait, and the fake's request log is then read to prove what was or was not
 * sent, so many rows check a request count as much as a result. The fixture moves TMPDIR into a
 * per-test folder and restores it afterwards, so any temporary download left over shows up in
 * leftInTemp. The last two tests drive an accepted job through advance and through the store's
 * installed hook.
 */
#include "OfficialFixtures.h"
#include "OfficialSteps.h"

#include "k5/official/K5OfficialConstants.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialTransport.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The key pinned into api(); tests check that the fake saw it as "Bearer " plus this text on
// control requests and never on downloads.
const QString officialKey = QStringLiteral("sk-official-test-KEY_123");

class OfficialTransport : public ::testing::Test {
  protected:
    // Skips rather than fails when the fake could not start. use() points the endpoints at the
    // fake, and the dropped-connection test calls it again to undo its own setEndpoints.
    void SetUp() override {
        if (!OfficialFake::shared().ready())
            GTEST_SKIP() << "the loopback official service did not start";
        fake().use();
        // Temporary downloads land in a folder of this test, so none can be left unseen.
        m_oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_temp.path().toUtf8());
    }
    void TearDown() override {
        if (m_oldTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTemp);
    }

    static OfficialFake &fake() { return OfficialFake::shared(); }
    // Pins officialKey to one region, so token() for any other region fails with the
    // region-mismatch message before a request is made.
    static K5OfficialAPI api(K5OfficialRegion region = K5OfficialRegion::china) {
        return K5OfficialAPI::pinned(K5OfficialAPI::session(false), K5OfficialAPI::session(true),
                                     region, officialKey);
    }
    // Hidden and system entries are listed too, so a dot-named partial file left by a download
    // still counts as a leftover.
    QStringList leftInTemp() const {
        return QDir(m_temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // Final files go to m_out, apart from m_temp, so a stored original never shows up as a temp
    // leftover.
    QString target(const QString &name) const { return m_out.filePath(name); }
    // Text mode with no inputs; "768P" and the default duration of 6 are what QueryRows' receipts
    // must match.
    static K5OfficialRequest request(int duration = 6) {
        K5OfficialRequest r;
        r.region = K5OfficialRegion::china;
        r.mode = K5OfficialMode::text;
        r.resolution = QStringLiteral("768P");
        r.ratio = QStringLiteral("16:9");
        r.duration = duration;
        return r;
    }
    static QString queryPath(const QString &task) {
        return QStringLiteral("/v2/query/video_generation/") + task;
    }

    QTemporaryDir m_temp;
    QTemporaryDir m_out;
    QByteArray m_oldTemp;
};

} // namespace

// A key is trimmed of surrounding whitespace, then refused if empty, longer than 4096 UTF-8 bytes,
// or holding any inner whitespace, including U+3000. é takes two bytes in UTF-8, so 2048 of them
// make exactly 4096 bytes and pass, while 2049 make 4098 and fail.
TEST(OfficialKeys, TrimLimitInnerSpaceAndMissingItems) {
    K5CredentialScope scope;
    const QString invalid = QStringLiteral("官方 Key 无效。");
    const struct {
        const char *name;
        QString typed;
        QString stored; // empty: refused
    } rows[] = {
        {"trimmed", QStringLiteral("  \n abc-123\t\n"), QStringLiteral("abc-123")},
        {"4096 bytes", QString(4096, u'k'), QString(4096, u'k')},
        {"4097 bytes", QString(4097, u'k'), {}},
        {"4096 UTF-8 bytes", QString(2048, QChar(0x00e9)), QString(2048, QChar(0x00e9))},
        {"4098 UTF-8 bytes", QString(2049, QChar(0x00e9)), {}},
        {"inner space", QStringLiteral("abc def"), {}},
        {"inner tab", QStringLiteral("abc\tdef"), {}},
        {"inner line break", QStringLiteral("abc\ndef"), {}},
        {"inner ideographic space", QStringLiteral("abc\u3000def"), {}},
        {"empty", QString(), {}},
        {"only spaces", QStringLiteral(" \n "), {}},
    };
    // A known key is stored first, so each refused row can show that the stored key survived.
    ASSERT_TRUE(K5OfficialKeys::save(QStringLiteral("previous"), K5OfficialRegion::china).ok());
    for (const auto &row : rows) {
        const K5OfficialResult<K5Done> saved =
            K5OfficialKeys::save(row.typed, K5OfficialRegion::china);
        const K5OfficialResult<QString> read = K5OfficialKeys::key(K5OfficialRegion::china);
        ASSERT_TRUE(read.ok()) << row.name;
        if (row.stored.isEmpty()) {
            EXPECT_EQ(saved.message(), invalid) << row.name;
            EXPECT_EQ(read.value(), QStringLiteral("previous"))
                << row.name << ": a refusal keeps the key";
        } else {
            EXPECT_TRUE(saved.ok()) << row.name;
            EXPECT_EQ(read.value(), row.stored) << row.name;
            // Restoring "previous" after an accepted row keeps the next refused row's check
            // meaningful.
            ASSERT_TRUE(
                K5OfficialKeys::save(QStringLiteral("previous"), K5OfficialRegion::china).ok());
        }
    }

    // The regions are separate items; a missing or empty one is "not configured".
    EXPECT_EQ(K5OfficialKeys::key(K5OfficialRegion::international).message(),
              QStringLiteral("国际区官方 Key 未配置。"));
    // An empty item reads as not configured, the same as a missing one.
    ASSERT_TRUE(
        scope.store->write(K5OfficialConstants::keyService, QStringLiteral("china"), {}).ok);
    EXPECT_EQ(K5OfficialKeys::key(K5OfficialRegion::china).message(),
              QStringLiteral("中国区官方 Key 未配置。"));
    // Stored bytes that are not valid UTF-8 are also reported as not configured rather than as a
    // read failure.
    ASSERT_TRUE(scope.store
                    ->write(K5OfficialConstants::keyService, QStringLiteral("china"),
                            QByteArray("\xff\xfe", 2))
                    .ok);
    EXPECT_EQ(K5OfficialKeys::key(K5OfficialRegion::china).message(),
              QStringLiteral("中国区官方 Key 未配置。"));
    // Removing an item that is already missing still succeeds.
    EXPECT_TRUE(K5OfficialKeys::remove(K5OfficialRegion::international).ok());
    ASSERT_TRUE(K5OfficialKeys::save(QStringLiteral("abc"), K5OfficialRegion::international).ok());
    EXPECT_EQ(K5OfficialKeys::key(K5OfficialRegion::international).value(), "abc");
    EXPECT_TRUE(K5OfficialKeys::remove(K5OfficialRegion::international).ok());
    EXPECT_FALSE(K5OfficialKeys::key(K5OfficialRegion::international).ok());
    // A given key always yields the same fixed 64-digit lowercase hex fingerprint, so keys can be
    // compared by fingerprint.
    EXPECT_EQ(K5OfficialKeys::fingerprint(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // A refused key never comes back in the sentence.
    const QString secret = QStringLiteral("sk-SECRET value");
    // The refusal message is a fixed sentence and never contains any of the typed text.
    EXPECT_FALSE(
        K5OfficialKeys::save(secret, K5OfficialRegion::china).message().contains("SECRET"));
}

TEST(OfficialKeys, PinnedKeyServesItsRegionOnly) {
    K5CredentialScope scope;
    ASSERT_TRUE(K5OfficialKeys::save(QStringLiteral("stored-china"), K5OfficialRegion::china).ok());
    const K5OfficialAPI pinned = K5OfficialAPI::pinned(
        K5OfficialAPI::session(false), K5OfficialAPI::session(true),
        K5OfficialRegion::international, QStringLiteral("pinned-international"));
    // A pinned API answers only for its own region, while the shared API keeps reading the stored
    // key alongside it.
    EXPECT_EQ(pinned.token(K5OfficialRegion::international).value(), "pinned-international");
    EXPECT_EQ(pinned.token(K5OfficialRegion::china).message(),
              QStringLiteral("官方任务地区不匹配。"));
    EXPECT_EQ(K5OfficialAPI::shared().token(K5OfficialRegion::china).value(), "stored-china");
}

// invalidTaskID is set only for a 400 or 404 whose body is a JSON object with error.message equal
// to "invalid task_id", ignoring case and surrounding whitespace, optionally followed by one space
// and digits in parentheses. Two spaces, a letter in the parentheses, a colon, a 500, a bare text
// body, or the message outside an error object all leave it false.
TEST(OfficialErrors, HttpErrorInvalidTaskIDAndRefusals) {
    const auto body = [](const char *message) {
        return QJsonDocument(QJsonObject{{"error", QJsonObject{{"message", message}}}}).toJson();
    };
    const struct {
        int code;
        QByteArray body;
        bool invalidTaskID;
    } rows[] = {
        {404, body("invalid task_id"), true},
        {400, body("  Invalid Task_ID (42)\n"), true},
        {404, body("invalid task_id (12345678901234567890)"), true},
        {500, body("invalid task_id (42)"), false},
        {400, body("invalid task_id: abc"), false},
        {400, body("invalid task_id (4a)"), false},
        {400, body("invalid task_id  (42)"), false},
        {404, QByteArray("invalid task_id"), false},
        {404, QJsonDocument(QJsonObject{{"error", "invalid task_id"}}).toJson(), false},
        {404, QJsonDocument(QJsonObject{{"message", "invalid task_id"}}).toJson(), false},
    };
    // The 20-digit row still passes, so the digits are matched as text and not parsed into a
    // number.
    for (const auto &row : rows)
        EXPECT_EQ(K5OfficialHTTPError::from(row.code, row.body).invalidTaskID, row.invalidTaskID)
            << row.code << " " << row.body.toStdString();
    EXPECT_EQ(K5OfficialHTTPError{429}.errorDescription(),
              QStringLiteral("MiniMax 官方返回 HTTP 429。"));
    // isDefiniteRefusal holds for 400–404, 413, 422 and 429; the second list, with 302, 405, 408,
    // 409 and the 5xx codes, is not treated as a refusal.
    for (int code : {400, 401, 402, 403, 404, 413, 422, 429})
        EXPECT_TRUE(K5OfficialHTTPError{code}.isDefiniteRefusal()) << code;
    for (int code : {302, 405, 408, 409, 500, 502, 503, 504})
        EXPECT_FALSE(K5OfficialHTTPError{code}.isDefiniteRefusal()) << code;
}

TEST(OfficialErrors, SafeDownloadAddresses) {
    const struct {
        const char *url;
        bool safe;
    } rows[] = {
        {"https://cdn.example.com/a.mp4", true},
        {"HTTPS://cdn.example.com/a.mp4", true},
        {"http://cdn.example.com/a.mp4", false},
        {"https://user@cdn.example.com/a.mp4", false},
        {"https://:pw@cdn.example.com/a.mp4", false},
        {"https:///a.mp4", false},
        {"file:///tmp/a.mp4", false},
        {"ftp://cdn.example.com/a.mp4", false},
    };
    // isSafe holds only for https, with the scheme matched regardless of case, a host, and no user
    // name or password; http, file, ftp and an empty host all fail.
    for (const auto &row : rows)
        EXPECT_EQ(K5OfficialRedirects::isSafe(QUrl(QLatin1String(row.url))), row.safe) << row.url;
}

TEST(OfficialBody, UploadBodyBytesAndStagedNames) {
    QTemporaryDir dir;
    const QString staged = dir.filePath(QStringLiteral("reference-2.jpg"));
    // The bytes contain CRLF and a "--" line, so the exact match below shows the file is copied
    // into the body as it is, with no escaping.
    const QByteArray bytes("\xff\xd8 picture bytes \r\n--not-a-boundary", 34);
    k5WriteFile(staged, bytes);
    K5OfficialInput input{K5OfficialRole::image,
                          QUrl::fromLocalFile(QStringLiteral("/p/photo.JPG")), Sha256::hex(bytes),
                          0};
    // The staged copy is named reference-<index> with the input URL's extension lowercased: index
    // 2 and photo.JPG give reference-2.jpg.
    EXPECT_EQ(K5OfficialTransport::stagedReferencePath(dir.path(), 2, input), staged);

    // Each boundary is "lumo-k5-" followed by an uppercase UUID without braces, so it differs per
    // body.
    const QByteArray boundary = K5OfficialTransport::newBoundary();
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                "\\Alumo-k5-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"))
            .match(QString::fromLatin1(boundary))
            .hasMatch())
        << boundary.toStdString();
    const K5OfficialResult<QByteArray> body =
        K5OfficialTransport::multipartBody(staged, input, "B0");
    ASSERT_TRUE(body.ok()) << body.message().toStdString();
    // Two parts in this order: purpose with the fixed value video_generation_input, then the file
    // under the name input.jpg as application/octet-stream, closed by the boundary with trailing
    // dashes.
    const QByteArray expected = "--B0\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\n"
                                "video_generation_input\r\n--B0\r\n"
                                "Content-Disposition: form-data; name=\"file\"; "
                                "filename=\"input.jpg\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n" +
                                bytes + "\r\n--B0--\r\n";
    EXPECT_EQ(body.value(), expected);

    // The staged bytes must hash to the input's sha256; otherwise the body is refused with the
    // digest-mismatch message.
    const QString mismatch = QStringLiteral("已选参考素材的归档摘要不匹配。");
    K5OfficialInput otherDigest = input;
    otherDigest.sha256 = QString(64, u'0');
    EXPECT_EQ(K5OfficialTransport::multipartBody(staged, otherDigest, "B0").message(), mismatch);
    const QString big = dir.filePath(QStringLiteral("reference-0.wav"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize makes a 15,000,001-byte file without writing its contents.
        ASSERT_TRUE(file.resize(15000001));
    }
    K5OfficialInput sound{K5OfficialRole::audio, QUrl::fromLocalFile(big), QString(64, u'0'), 3};
    // An audio input at index 3 over that file gets the same mismatch message.
    EXPECT_EQ(K5OfficialTransport::multipartBody(big, sound, "B0").message(), mismatch);
    // A FIFO put in the staged file's place is refused at once.
    const QString fifo = dir.filePath(QStringLiteral("reference-1.png"));
    // Opening a FIFO for reading with no writer would block, so getting any answer shows the body
    // builder turns it away without reading it; the failure is reported as a platform error.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const K5OfficialResult<QByteArray> fromFifo =
        K5OfficialTransport::multipartBody(fifo, input, "B0");
    ASSERT_FALSE(fromFifo.ok());
    EXPECT_TRUE(fromFifo.error().platform());
}

TEST_F(OfficialTransport, UploadSendsKeyAndMultipartAndReadsTheFileID) {
    const QString staged = m_out.filePath(QStringLiteral("reference-0.png"));
    const QByteArray bytes = k5ReadFile(K5Media::shared().video);
    k5WriteFile(staged, bytes);
    const K5OfficialInput input{K5OfficialRole::video, QUrl::fromLocalFile(staged),
                                Sha256::hex(bytes), 2};
    const K5OfficialResult<QString> id = k5Wait(K5OfficialTransport::upload(
        staged, input, K5OfficialRegion::china, api(K5OfficialRegion::international)));
    // Pinned to international but asked for china: the call is refused with the region message and
    // the fake's log stays empty.
    EXPECT_EQ(id.message(), QStringLiteral("官方任务地区不匹配。"));
    const QJsonArray log = fake().requests();
    ASSERT_EQ(log.size(), 0) << "a key for another region sends nothing";

    const K5OfficialResult<QString> sent =
        k5Wait(K5OfficialTransport::upload(staged, input, K5OfficialRegion::china, api()));
    ASSERT_TRUE(sent.ok()) << sent.message().toStdString();
    EXPECT_TRUE(K5OfficialRequest::isValidFileID(sent.value()));
    const QJsonArray after = fake().requests();
    ASSERT_EQ(after.size(), 1);
    const QJsonObject upload = after[0].toObject();
    EXPECT_EQ(upload.value("region").toString(), "china");
    EXPECT_EQ(upload.value("path").toString(), "/v1/files/upload");
    EXPECT_EQ(OfficialFake::header(upload, "Authorization"), "Bearer " + officialKey);
    EXPECT_EQ(OfficialFake::header(upload, "Accept"), "application/json");
    EXPECT_TRUE(OfficialFake::header(upload, "Content-Type")
                    .startsWith("multipart/form-data; boundary=lumo-k5-"));
    // body_length exceeds the file size by the multipart framing around the bytes.
    EXPECT_GT(upload.value("body_length").toInt(), bytes.size());
}

// file_id is accepted as a non-negative integer up to 9223372036854775807 or as a string of
// digits, and is returned as text; a fraction, a negative, a larger number or letters fail.
// base_resp.status_code must be the number 0 and a file object must exist. A reply that is not a
// JSON object gets the unrecognized-reply message.
TEST_F(OfficialTransport, UploadReplyRows) {
    const QString staged = m_out.filePath(QStringLiteral("reference-0.png"));
    k5WriteFile(staged, "png");
    const K5OfficialInput input{K5OfficialRole::image, QUrl::fromLocalFile(staged),
                                Sha256::hex("png"), 0};
    const QString noID = QStringLiteral("官方素材上传缺少有效 file_id。");
    const QJsonObject ok{{"status_code", 0}, {"status_msg", "success"}};
    const struct {
        const char *name;
        QString raw;
        QString expected; // the id, or the message when `fails`
        bool fails;
    } rows[] = {
        {"number", R"({"base_resp":{"status_code":0},"file":{"file_id":12345}})", "12345", false},
        {"string", R"({"base_resp":{"status_code":0},"file":{"file_id":"678"}})", "678", false},
        {"largest exact",
         R"({"base_resp":{"status_code":0},"file":{"file_id":9223372036854775807}})",
         "9223372036854775807", false},
        {"above 2^63-1",
         R"({"base_resp":{"status_code":0},"file":{"file_id":18446744073709551617}})", noID, true},
        {"fraction", R"({"base_resp":{"status_code":0},"file":{"file_id":12.5}})", noID, true},
        {"negative", R"({"base_resp":{"status_code":0},"file":{"file_id":-5}})", noID, true},
        {"letters", R"({"base_resp":{"status_code":0},"file":{"file_id":"12a"}})", noID, true},
        {"status 1", R"({"base_resp":{"status_code":1},"file":{"file_id":"1"}})", noID, true},
        {"status as text", R"({"base_resp":{"status_code":"0"},"file":{"file_id":"1"}})", noID,
         true},
        {"no base_resp", R"({"file":{"file_id":"1"}})", noID, true},
        {"no file", R"({"base_resp":{"status_code":0}})", noID, true},
        {"not JSON", "<html>", QStringLiteral("官方回应无法识别。"), true},
        {"an array", "[]", QStringLiteral("官方回应无法识别。"), true},
    };
    for (const auto &row : rows) {
        // Scripts the fake's answer to the upload path before each row's call.
        fake().script("POST", "/v1/files/upload", {{"raw", row.raw}});
        const K5OfficialResult<QString> id =
            k5Wait(K5OfficialTransport::upload(staged, input, K5OfficialRegion::china, api()));
        EXPECT_EQ(id.ok() ? id.value() : id.message(), row.expected) << row.name;
        EXPECT_EQ(!id.ok(), row.fails) << row.name;
    }
}

// The 302 points at the other region's create path. The control session returns it as an HTTP 302
// error, and the single log entry shows the fake was not asked again.
TEST_F(OfficialTransport, ControlSessionNeverFollowsARedirect) {
    fake().script("POST", "/v2/video_generation",
                  {{"status", 302},
                   {"raw", ""},
                   {"headers", QJsonObject{{"Location", fake().international().toString() +
                                                            "v2/video_generation"}}}});
    const K5OfficialResult<QString> task = k5Wait(K5OfficialTransport::create(
        K5OfficialRegion::china, request().body("p", {}).value(), api()));
    ASSERT_FALSE(task.ok());
    ASSERT_TRUE(task.error().http());
    EXPECT_EQ(task.error().http()->code, 302);
    EXPECT_EQ(task.message(), QStringLiteral("MiniMax 官方返回 HTTP 302。"));
    EXPECT_EQ(fake().requests().size(), 1) << "the redirect was followed";
}

TEST_F(OfficialTransport, CreateRows) {
    const QJsonObject body = request().body(QStringLiteral(" p "), {}).value();
    const K5OfficialResult<QString> task = k5Wait(K5OfficialTransport::create(
        K5OfficialRegion::international, body, api(K5OfficialRegion::international)));
    ASSERT_TRUE(task.ok()) << task.message().toStdString();
    // The fake issues task ids with this prefix for the international region, which shows the call
    // went to that region's endpoint.
    EXPECT_TRUE(task.value().startsWith("task_international_"));
    const QJsonObject sent = fake().requests().last().toObject();
    EXPECT_EQ(OfficialFake::header(sent, "Content-Type"), "application/json");
    // The body arrives unchanged as JSON, with no Idempotency-Key header added.
    EXPECT_EQ(QJsonDocument::fromJson(sent.value("body").toString().toUtf8()).object(), body);
    EXPECT_FALSE(OfficialFake::hasHeader(sent, "Idempotency-Key"));

    const QString noTask = QStringLiteral("创建回应中没有有效官方任务编号。");
    // A task id must be a string of at most 128 characters with no slash; a numeric, slashed or
    // missing id gets the no-task message. 429 and 400 come back as definite refusals, while a 500
    // and a reply that is not an object do not.
    const struct {
        const char *name;
        int status;
        QString raw;
        QString message;
        bool definite;
    } rows[] = {
        {"129-character id", 200, "{\"task_id\":\"" + QString(129, u'a') + "\"}", noTask, false},
        {"numeric id", 200, R"({"task_id":5})", noTask, false},
        {"id with a slash", 200, R"({"task_id":"a/b"})", noTask, false},
        {"no id", 200, R"({"base_resp":{"status_code":0}})", noTask, false},
        {"429", 429, R"({"error":{"message":"slow down"}})", "MiniMax 官方返回 HTTP 429。", true},
        {"400", 400, "{}", "MiniMax 官方返回 HTTP 400。", true},
        {"500", 500, "{}", "MiniMax 官方返回 HTTP 500。", false},
        {"not an object", 200, "\"task\"", QStringLiteral("官方回应无法识别。"), false},
    };
    for (const auto &row : rows) {
        fake().script("POST", "/v2/video_generation", {{"status", row.status}, {"raw", row.raw}});
        const K5OfficialResult<QString> refused =
            k5Wait(K5OfficialTransport::create(K5OfficialRegion::china, body, api()));
        EXPECT_EQ(refused.message(), row.message) << row.name;
        EXPECT_EQ(refused.error().http() && refused.error().http()->isDefiniteRefusal(),
                  row.definite)
            << row.name;
    }
    // Exactly 128 characters is the limit, and such an id is returned as it stands.
    const K5OfficialResult<QString> longest = [&] {
        fake().script("POST", "/v2/video_generation",
                      {{"raw", "{\"task_id\":\"" + QString(128, u'Z') + "\"}"}});
        return k5Wait(K5OfficialTransport::create(K5OfficialRegion::china, body, api()));
    }();
    EXPECT_EQ(longest.value(), QString(128, u'Z'));
}

// The fake drops the connection once the create body is in. The transport must not send that paid
// create a second time, and the failure must not be flagged as a definite refusal.
TEST_F(OfficialTransport, ACreateWhoseConnectionDropsAfterTheBodyIsSentOnce) {
    const auto creates = [&] {
        int count = 0;
        for (const QJsonValue &sent : fake().requests())
            count += sent.toObject().value("path").toString() == "/v2/video_generation";
        return count;
    };
    const int before = creates();
    fake().script("POST", "/v2/video_generation", {{"drop", true}});
    const K5OfficialResult<QString> task = k5Wait(K5OfficialTransport::create(
        K5OfficialRegion::china, request().body("p", {}).value(), api()));
    ASSERT_FALSE(task.ok()) << "a resent create was answered";
    EXPECT_FALSE(task.error().http() && task.error().http()->isDefiniteRefusal());
    EXPECT_EQ(creates(), before + 1) << "the transport sent the paid create again";
}

TEST_F(OfficialTransport, NoReplyAndNoKeySendNothingVerifiable) {
    // Listening on port 0 takes a free port, and closing the server leaves that port refusing
    // connections, so the china endpoint reaches nothing.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    K5OfficialTesting::setEndpoints(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port)),
                                    fake().international(), fake().authority);
    const K5OfficialResult<QJsonObject> dropped =
        k5Wait(K5OfficialTransport::json(K5OfficialRegion::china, "v1/x", "GET", {}, {}, api()));
    EXPECT_EQ(dropped.message(), QStringLiteral("MiniMax 官方连接中断，未收到可核实的回应。"));
    fake().use();

    // A token provider that fails makes create return its message before anything reaches the
    // fake.
    K5OfficialAPI keyless = api();
    keyless.token = [](K5OfficialRegion) -> K5OfficialResult<QString> {
        return K5Problem{QStringLiteral("中国区官方 Key 未配置。")};
    };
    const K5OfficialResult<QString> task = k5Wait(K5OfficialTransport::create(
        K5OfficialRegion::china, request().body("p", {}).value(), keyless));
    EXPECT_EQ(task.message(), QStringLiteral("中国区官方 Key 未配置。"));
    EXPECT_EQ(fake().requests().size(), 0);
}

// readTask refuses an id before any request when it is empty, holds a space, slash, question mark
// or non-ASCII letter, or runs past 128 characters; the log stays empty across all six.
TEST_F(OfficialTransport, InvalidTaskIDsAreRefusedBeforeSending) {
    for (const QString &id :
         {QString(), QStringLiteral("a b"), QString(129, u'a'), QStringLiteral("../x"),
          QStringLiteral("task?x=1"), QStringLiteral("tâche")}) {
        const K5OfficialResult<K5OfficialTaskReading> reading =
            k5Wait(K5OfficialTransport::readTask(id, request(), api()));
        EXPECT_EQ(reading.message(), QStringLiteral("官方任务编号无效。")) << id.toStdString();
    }
    EXPECT_EQ(fake().requests().size(), 0);

    // A 404 naming the task invalid comes back as an HTTP error with invalidTaskID set. The query
    // itself is a GET with the key and no Content-Type.
    fake().scriptJson("GET", queryPath("gone"), 404,
                      QJsonObject{{"error", QJsonObject{{"message", "invalid task_id (7)"}}}});
    const K5OfficialResult<K5OfficialTaskReading> gone =
        k5Wait(K5OfficialTransport::readTask("gone", request(), api()));
    ASSERT_TRUE(gone.error().http());
    EXPECT_TRUE(gone.error().http()->invalidTaskID);
    const QJsonObject sent = fake().requests().last().toObject();
    EXPECT_EQ(sent.value("method").toString(), "GET");
    EXPECT_FALSE(OfficialFake::hasHeader(sent, "Content-Type"));
    EXPECT_EQ(OfficialFake::header(sent, "Authorization"), "Bearer " + officialKey);
}

// readTask takes a task either wrapped under "task" or bare, but only when its id and model match
// and its status is exactly queued, running, failed, cancelled or succeeded in lowercase; anything
// else gets the mismatch message. A string task_type other than the video one is refused, while a
// numeric task_type is ignored.
TEST_F(OfficialTransport, QueryRows) {
    const QString model = K5OfficialRequest::modelID;
    const QString mismatch = QStringLiteral("查询结果与原官方任务不匹配。");
    const QString noLink = QStringLiteral("官方任务已完成，但尚无有效的原片链接。");
    const QString receipt = QStringLiteral("官方成片回执的分辨率或时长与本次请求不符。");
    const QString cdn = fake().china().toString() + "cdn/original.mp4";
    const auto task = [&](const QString &status, QJsonObject more = {}) {
        more.insert("id", "t1");
        more.insert("model", model);
        more.insert("status", status);
        return more;
    };
    const QJsonObject content{{"url", cdn}};
    // For failed tasks, a string code without spaces is put into the message; a numeric code or
    // one with a space is left out.
    const struct {
        const char *name;
        QJsonObject reply;
        QString status;  // empty: fails
        QString message; // the reading's message, or the failure's
        QString receipt; // "url" for the address, else the receipt's failure
    } rows[] = {
        {"wrapped queued", {{"task", task("queued")}}, "queued", {}, {}},
        {"bare running", task("running"), "running", {}, {}},
        {"failed with a code",
         task("failed", {{"error", QJsonObject{{"code", "1027"}}}}),
         "failed",
         QStringLiteral("官方生成失败（1027），可凭任务编号核对。"),
         {}},
        {"failed with a numeric code",
         task("failed", {{"error", QJsonObject{{"code", 1027}}}}),
         "failed",
         QStringLiteral("官方生成失败，可凭任务编号核对。"),
         {}},
        {"failed with an odd code",
         task("failed", {{"error", QJsonObject{{"code", "a b"}}}}),
         "failed",
         QStringLiteral("官方生成失败，可凭任务编号核对。"),
         {}},
        {"cancelled", task("cancelled"), "cancelled", QStringLiteral("官方任务已取消。"), {}},
        {"capital status", task("Queued"), {}, mismatch, {}},
        {"unknown status", task("done"), {}, mismatch, {}},
        {"no status", {{"id", "t1"}, {"model", model}}, {}, mismatch, {}},
        {"other id", {{"id", "t2"}, {"model", model}, {"status", "queued"}}, {}, mismatch, {}},
        {"other model", {{"id", "t1"}, {"model", "other"}, {"status", "queued"}}, {}, mismatch, {}},
        {"empty task", {{"task", QJsonObject{}}}, {}, mismatch, {}},
        {"other task type",
         task("queued", {{"task_type", "image"}}),
         {},
         QStringLiteral("返回的不是视频生成任务。"),
         {}},
        {"numeric task type", task("queued", {{"task_type", 3}}), "queued", {}, {}},
        {"succeeded",
         task("succeeded", {{"resolution", "768P"}, {"duration", 6}, {"content", content}}),
         "succeeded",
         {},
         "url"},
        {"succeeded 6.0",
         task("succeeded", {{"resolution", "768P"}, {"duration", 6.0}, {"content", content}}),
         "succeeded",
         {},
         "url"},
        {"other resolution",
         task("succeeded", {{"resolution", "2K"}, {"duration", 6}, {"content", content}}),
         "succeeded",
         {},
         receipt},
        {"other duration",
         task("succeeded", {{"resolution", "768P"}, {"duration", 10}, {"content", content}}),
         "succeeded",
         {},
         receipt},
        {"duration as text",
         task("succeeded", {{"resolution", "768P"}, {"duration", "6"}, {"content", content}}),
         "succeeded",
         {},
         receipt},
        {"plain http link",
         task("succeeded", {{"resolution", "768P"},
                            {"duration", 6},
                            {"content", QJsonObject{{"url", "http://cdn.example.com/a.mp4"}}}}),
         "succeeded",
         {},
         noLink},
        {"no content",
         task("succeeded", {{"resolution", "768P"}, {"duration", 6}}),
         "succeeded",
         {},
         noLink},
    };
    for (const auto &row : rows) {
        fake().scriptJson("GET", queryPath("t1"), 200, row.reply);
        const K5OfficialResult<K5OfficialTaskReading> reading =
            k5Wait(K5OfficialTransport::readTask("t1", request(), api()));
        // Rows with no status expect readTask itself to fail with this message.
        if (row.status.isEmpty()) {
            EXPECT_EQ(reading.message(), row.message) << row.name;
            continue;
        }
        ASSERT_TRUE(reading.ok()) << row.name << ": " << reading.message().toStdString();
        EXPECT_EQ(reading.value().status, row.status) << row.name;
        EXPECT_EQ(reading.value().message, row.message) << row.name;
        const auto &got = reading.value().receipt;
        // A receipt exists only for succeeded tasks. It holds the https link when resolution and
        // duration match the request (6 and 6.0 both count, the text "6" does not); otherwise it
        // holds the receipt-mismatch or no-link message, and a plain http link counts as no link.
        EXPECT_EQ(got.has_value(), row.status == "succeeded") << row.name;
        if (got)
            EXPECT_EQ(got->ok() ? QStringLiteral("url") : got->message(), row.receipt) << row.name;
        if (got && got->ok())
            EXPECT_EQ(got->value(), QUrl(cdn)) << row.name;
    }
}

// download fetches the link into the destination, calls the check once, and returns the SHA-256
// hex of the stored bytes. The media subfolder did not exist before the call, so download creates
// it.
TEST_F(OfficialTransport, DownloadStoresTheOriginal) {
    const QString destination = target(QStringLiteral("media/original.mp4"));
    int verified = 0;
    const K5OfficialResult<QString> digest = k5Wait(K5OfficialTransport::download(
        QUrl(fake().china().toString() + "cdn/original.mp4"), destination,
        [&]() -> K5OfficialResult<K5Done> {
            ++verified;
            return K5Done{};
        },
        api().cdn));
    ASSERT_TRUE(digest.ok()) << digest.message().toStdString();
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(digest.value(), Sha256::hex(k5ReadFile(K5Media::shared().video)));
    EXPECT_EQ(k5ReadFile(destination), k5ReadFile(K5Media::shared().video));
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
    const QJsonObject sent = fake().requests().last().toObject();
    // Asking for identity encoding keeps the stored bytes as served, and the CDN request carries
    // no key.
    EXPECT_EQ(OfficialFake::header(sent, "Accept-Encoding"), "identity");
    EXPECT_FALSE(OfficialFake::hasHeader(sent, "Authorization"));
}

// The fake's /cdn/hop redirects to the URL in its "to" query; here that is "localhost" on the
// international port, a different host from the first request.
TEST_F(OfficialTransport, CdnHopToAnotherHostCarriesNoHeaders) {
    const QString original =
        QStringLiteral("https://localhost:%1/cdn/original.mp4").arg(fake().internationalPort);
    QUrl first = fake().china();
    first.setPath(QStringLiteral("/cdn/hop"));
    first.setQuery(QStringLiteral("to=") + QString::fromLatin1(QUrl::toPercentEncoding(original)));
    // A first request that carries a key: the hop must not pass it on.
    K5Request request;
    request.url = first;
    request.setHeader("Authorization", "Bearer " + officialKey.toUtf8());
    request.setHeader("X-Extra", "1");
    const QString file = target(QStringLiteral("hop.mp4"));
    K5Transfer transfer{request, {}, file};
    // The CDN session follows the hop. The second logged request reached the international side
    // without the Authorization and X-Extra headers that the first request carried.
    const K5Reply reply = k5Wait(api().cdn.perform(std::move(transfer)));
    EXPECT_TRUE(reply.error.isEmpty()) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(k5ReadFile(file), k5ReadFile(K5Media::shared().video));
    const QJsonArray log = fake().requests();
    ASSERT_EQ(log.size(), 2);
    const QJsonObject hop = log[1].toObject();
    EXPECT_EQ(hop.value("region").toString(), "international");
    EXPECT_TRUE(hop.value("host").toString().startsWith("localhost:"));
    EXPECT_EQ(OfficialFake::header(log[0].toObject(), "Authorization"), "Bearer " + officialKey);
    EXPECT_FALSE(OfficialFake::hasHeader(hop, "Authorization"));
    EXPECT_FALSE(OfficialFake::hasHeader(hop, "X-Extra"));

    // The control session answers the same 3xx as it stands.
    K5Transfer again{request, {}, {}};
    const K5Reply control = k5Wait(api().control.perform(std::move(again)));
    EXPECT_EQ(control.status, 302);
    EXPECT_EQ(fake().requests().size(), 3);
}

TEST_F(OfficialTransport, DownloadRefusalsLeaveNothingBehind) {
    const QString base = fake().china().toString();
    const QString original = base + "cdn/original.mp4";
    // Builds a redirect through the fake with the given status to the given address.
    const auto hop = [&](const QString &to, int status = 302) {
        return base + "cdn/hop?status=" + QString::number(status) +
               "&to=" + QString::fromLatin1(QUrl::toPercentEncoding(to));
    };
    const QString gone = QStringLiteral("原片链接已失效或不可读，下次查询将重新获取。");
    const QString http =
        QStringLiteral("http://127.0.0.1:%1/cdn/original.mp4").arg(fake().chinaPort);
    const QString userinfo =
        QStringLiteral("https://user:pw@127.0.0.1:%1/cdn/original.mp4").arg(fake().chinaPort);
    struct Row {
        const char *name;
        QString url;
        QJsonObject script; // for GET /cdn/scripted
        QString message;
        int requests;
    };
    // A plain http address is refused before any request. A hop to http or to an address with
    // userinfo is not followed, so that 3xx is the final answer and counts as the link gone. A 307
    // to https is followed. The loop makes 17 requests, the first plus 16 hops. A 206, a 403 and a
    // body cut short all fail.
    const Row rows[] = {
        {"plain http address", http, {}, QStringLiteral("官方视频下载地址无效。"), 0},
        {"hop to http stays final", hop(http), {}, gone, 1},
        {"hop to userinfo stays final", hop(userinfo), {}, gone, 1},
        {"307 to https is followed", hop(original, 307), {}, {}, 2},
        {"hop loop ends after 16 hops", base + "cdn/loop/0", {}, gone, 17},
        {"206", base + "cdn/scripted", {{"status", 206}, {"video", true}}, gone, 1},
        {"403", base + "cdn/scripted", {{"status", 403}, {"raw", "no"}}, gone, 1},
        {"a short body",
         base + "cdn/scripted",
         {{"status", 200}, {"video", true}, {"close_after", 1000}},
         QStringLiteral("原片下载不完整。"),
         1},
    };
    for (const Row &row : rows) {
        fake().use();
        if (!row.script.isEmpty())
            fake().script("GET", "/cdn/scripted", row.script);
        const QString destination = target(QStringLiteral("refused/original.mp4"));
        // A null check is allowed, as the successful 307 row shows.
        const K5OfficialResult<QString> digest =
            k5Wait(K5OfficialTransport::download(QUrl(row.url), destination, nullptr, api().cdn));
        EXPECT_EQ(digest.message(), row.message) << row.name;
        EXPECT_EQ(fake().requests().size(), row.requests) << row.name;
        // The destination exists only after a success, and the temp folder is empty after every
        // row.
        EXPECT_EQ(QFile::exists(destination), row.message.isEmpty()) << row.name;
        EXPECT_TRUE(leftInTemp().isEmpty()) << row.name;
        // Removes the successful row's file so the next row starts clean.
        QFile::remove(destination);
    }

    // The project check runs after the reply and before anything is stored.
    const QString destination = target(QStringLiteral("moved/original.mp4"));
    // A failing check stops the download before anything is stored; its own message is passed back
    // unchanged.
    const K5OfficialResult<QString> moved = k5Wait(K5OfficialTransport::download(
        QUrl(original), destination,
        []() -> K5OfficialResult<K5Done> {
            return K5Problem{QStringLiteral("目标工程已移动或身份已改变。")};
        },
        api().cdn));
    EXPECT_EQ(moved.message(), QStringLiteral("目标工程已移动或身份已改变。"));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(leftInTemp().isEmpty());
}

// advance copies the task status into the job's phase. Running sets startedAt; failed and
// cancelled set finishedAt and their messages; queued and running clear the earlier message.
TEST_F(OfficialTransport, QueryRepliesChangeTheJob) {
    OfficialJobWorld w;
    if (!w.start())
        GTEST_SKIP() << "the loopback official service did not start";
    const K5Job accepted = w.accepted();
    ASSERT_TRUE(accepted.runID);
    const struct {
        const char *name;
        QJsonObject task;
        QString phase;
        std::optional<QString> message;
        bool started, finished;
    } rows[] = {
        {"queued", officialQueryTask(accepted, "queued"), "queued", std::nullopt, false, false},
        {"running", officialQueryTask(accepted, "running"), "running", std::nullopt, true, false},
        {"failed",
         officialQueryTask(accepted, "failed", {{"error", QJsonObject{{"code", "1027"}}}}),
         "failed", QStringLiteral("官方生成失败（1027），可凭任务编号核对。"), false, true},
        {"cancelled", officialQueryTask(accepted, "cancelled"), "cancelled",
         QStringLiteral("官方任务已取消。"), false, true},
    };
    for (const auto &row : rows) {
        K5Job job = accepted;
        // Each row starts from the accepted job with a stale message, so the clearing can be seen.
        job.message = QStringLiteral("an older message");
        OfficialFake::shared().scriptJson("GET", officialQueryPath(job), 200, row.task);
        const K5OfficialResult<K5Done> stepped =
            k5Wait(K5OfficialTransport::advance(&job, false, w.context()));
        ASSERT_TRUE(stepped.ok()) << row.name << ": " << stepped.message().toStdString();
        EXPECT_EQ(job.phase, row.phase) << row.name;
        EXPECT_EQ(job.message, row.message) << row.name;
        EXPECT_EQ(job.startedAt.has_value(), row.started) << row.name;
        EXPECT_EQ(job.finishedAt.has_value(), row.finished) << row.name;
    }
}

TEST_F(OfficialTransport, AcceptedTaskQueriedToReadyThroughTheHook) {
    OfficialJobWorld w;
    if (!w.start())
        GTEST_SKIP() << "the loopback official service did not start";
    K5Job job = w.accepted();
    ASSERT_TRUE(job.runID);
    const QString cdn = OfficialFake::shared().china().toString() + "cdn/original.mp4";
    OfficialFake::shared().scriptJson(
        "GET", officialQueryPath(job), 200,
        officialQueryTask(
            job, "succeeded",
            {{"resolution", "768P"}, {"duration", 6}, {"content", QJsonObject{{"url", cdn}}}}));
    // continueOfficial goes through K5Jobs::officialHandler, which is cleared again at the end of
    // this test.
    K5OfficialTransport::installHook();
    // With umask 027 in force, the stored original is expected to end up as 0640, owner read-write
    // and group read only; the old mask is restored right after the call.
    const mode_t oldMask = ::umask(027);
    const K5Result<K5Job> handled = k5Wait(K5Jobs::continueOfficial(job, true));
    ::umask(oldMask);
    ASSERT_TRUE(handled.ok()) << handled.message().toStdString();
    const K5Job &ready = handled.value();
    // The ready job has progress 1, finishedAt set, no message, its file in the job's media
    // folder, and the SHA-256 of the served video.
    EXPECT_EQ(ready.phase, QStringLiteral("ready"));
    EXPECT_EQ(ready.progress, 1.0);
    EXPECT_TRUE(ready.finishedAt);
    EXPECT_FALSE(ready.message);
    const QString original = job.mediaFolder() + "original.mp4";
    EXPECT_EQ(ready.fileURL, QUrl::fromLocalFile(original));
    EXPECT_EQ(ready.sha256, Sha256::hex(k5ReadFile(K5Media::shared().video)));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(original).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // "downloading" reached the ledger before the download; the caller saves "ready".
    EXPECT_EQ(w.record(job.id).phase, QStringLiteral("downloading"));
    // The download carried no key.
    const QJsonObject fetched = OfficialFake::shared().requests().last().toObject();
    EXPECT_EQ(fetched.value("path").toString(), "/cdn/original.mp4");
    EXPECT_FALSE(OfficialFake::hasHeader(fetched, "Authorization"));

    // Without a hook the store says so.
    K5Jobs::officialHandler = {};
    // With the handler emptied, continueOfficial reports that the official connection is not
    // ready.
    EXPECT_EQ(k5Wait(K5Jobs::continueOfficial(job, true)).message(),
              QStringLiteral("官方连接尚未就绪。"));
}
