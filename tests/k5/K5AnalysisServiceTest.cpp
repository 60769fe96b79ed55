// The member route's resumable upload, end to end against the loopback member service.
#include "K5Fixtures.h"

#include "k5/analysis/K5AnalysisService.h"
#include "k5/analysis/K5AnalysisUpload.h"
#include "platform/Sha256.h"

#include <QJsonArray>

namespace {

// Each test talks to the shared member fake. SetUp clears any scripted upload behaviour, and
// TearDown clears it again and resets the endpoint override, so later tests start from a neutral
// service.
class K5AnalysisUploadLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
        plan({});
    }
    void TearDown() override {
        plan({});
        K5GatewayTesting::setEndpoint({}, {});
    }
    // Posts a script to the fake's control route. Each key (offset, receipt_offset, kind,
    // deleted_at, sha256 in the rows below) alters a reply, and an empty object restores normal
    // replies.
    void plan(const QJsonObject &how) {
        const K5Gateway gateway(u"member-key"_s);
        ASSERT_TRUE(k5Wait(gateway.json(u"/_control/upload"_s, "POST", how)).ok());
    }
    // A file of `size` bytes that no other test sends: each chunk starts with its own stamp.
    QString file(const QString &name, qint64 size, const QByteArray &stamp) {
        // Writes the stamp plus the block offset at the start of every chunkSize block. For
        // example, "first-run" at 8388608 becomes "first-run8388608", so every chunk hashes
        // differently within a file and across tests.
        const QString path = dir.filePath(name);
        QByteArray bytes(qsizetype(size), 'x');
        for (qint64 at = 0; at < size; at += K5AnalysisUpload::chunkSize)
            bytes.replace(qsizetype(at), stamp.size(), stamp + QByteArray::number(at));
        // replace() can grow the array when the stamp overruns a short final block, so the array
        // is cut back to the exact size.
        bytes.truncate(qsizetype(size));
        k5WriteFile(path, bytes);
        return path;
    }
    K5Result<QString> upload(const QString &path) {
        // A fresh service on each call means that any skipped chunks in a repeat upload reflect
        // what the fake reports holding, not state left in this object.
        const K5AnalysisService service(
            std::make_shared<K5AnalysisMemberTransport>(K5Gateway(u"member-key"_s)));
        return k5Wait(service.upload(path));
    }
    // The chunk requests since `before`.
    QList<QJsonObject> chunkRequests(qsizetype before) {
        QList<QJsonObject> out;
        const QJsonArray all = K5MemberFake::shared().requests();
        for (qsizetype i = before; i < all.size(); ++i)
            if (all[i].toObject().value(u"method"_s).toString() == u"PUT"_s)
                out.append(all[i].toObject());
        return out;
    }
    qsizetype logged() { return K5MemberFake::shared().requests().size(); }

    K5CredentialScope credentials;
    QTemporaryDir dir;
};

const qint64 uploadMebibyte = 1024 * 1024;

} // namespace

// 20 MiB goes in 8 MiB chunks: offset 0, offset 8388608, and a final 4 MiB, so there are three
// PUTs and three hashes.
TEST_F(K5AnalysisUploadLive, SendsEveryChunkThenOnlyWhatTheServiceLacks) {
    const QString path = file(u"first.MOV"_s, 20 * uploadMebibyte, "first-run");
    const qsizetype before = logged();
    const K5Result<QString> asset = upload(path);
    ASSERT_TRUE(asset.ok()) << asset.message().toStdString();
    EXPECT_TRUE(asset.value().startsWith(u"ast_"_s));
    const QList<QJsonObject> sent = chunkRequests(before);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[0][u"path"_s].toString().endsWith(u"?offset=0"_s));
    EXPECT_TRUE(sent[1][u"path"_s].toString().endsWith(u"?offset=8388608"_s));
    EXPECT_EQ(sent[2][u"body_length"_s].toInt(), 4 * uploadMebibyte);
    EXPECT_EQ(K5MemberFake::header(sent[0], u"Content-Type"_s), u"application/octet-stream"_s);
    EXPECT_EQ(K5MemberFake::header(sent[0], u"Authorization"_s), u"Bearer member-key"_s);
    const QJsonObject opened =
        K5MemberFake::shared().lastRequestTo(u"/v1/asset-uploads"_s)[u"json"_s].toObject();
    // The filename is replaced with a fixed name keeping the lowercased extension, and .MOV maps
    // to video/quicktime.
    EXPECT_EQ(opened[u"filename"_s].toString(), u"analysis-video.mov"_s);
    EXPECT_EQ(opened[u"content_type"_s].toString(), u"video/quicktime"_s);
    EXPECT_EQ(opened[u"hashes"_s].toArray().size(), 3);

    // The service holds it all now: the open answers the size and nothing is sent again.
    const qsizetype again = logged();
    const K5Result<QString> same = upload(path);
    ASSERT_TRUE(same.ok()) << same.message().toStdString();
    EXPECT_EQ(same.value(), asset.value());
    EXPECT_TRUE(chunkRequests(again).isEmpty());

    // A file sharing the first chunk sends only the two after it.
    QByteArray bytes = k5ReadFile(path);
    // The change at 9 MiB falls in the second chunk (8–16 MiB), so only chunk 0 matches what was
    // stored. The upload resumes at 8388608 and sends two chunks.
    bytes.replace(qsizetype(9 * uploadMebibyte), 6, "second");
    const QString second = dir.filePath(u"second.mp4"_s);
    k5WriteFile(second, bytes);
    const qsizetype resumed = logged();
    const K5Result<QString> other = upload(second);
    ASSERT_TRUE(other.ok()) << other.message().toStdString();
    const QList<QJsonObject> rest = chunkRequests(resumed);
    ASSERT_EQ(rest.size(), 2);
    EXPECT_TRUE(rest[0][u"path"_s].toString().endsWith(u"?offset=8388608"_s));
}

// Each row scripts one bad reply and uploads a fresh 9 MiB file (chunks of 8 MiB and 1 MiB). The
// open-reply offset checks fail before any PUT, the stale receipt offset fails after the first
// PUT, and the asset checks fail only after both chunks are sent.
TEST_F(K5AnalysisUploadLive, ReplyChecksFailTheUpload) {
    struct Row {
        const char *name;
        QJsonObject plan;
        QString error;
        int chunks; // chunk requests made before it failed
    };
    const QList<Row> rows{
        {"old receipt offset", {{u"receipt_offset"_s, 0}}, K5AnalysisUpload::receiptMessage, 1},
        {"offset 100", {{u"offset"_s, 100}}, K5AnalysisUpload::offsetMessage, 0},
        {"offset missing", {{u"offset"_s, u"missing"_s}}, K5AnalysisUpload::offsetMessage, 0},
        {"offset past the size",
         {{u"offset"_s, 64 * uploadMebibyte}},
         K5AnalysisUpload::offsetMessage,
         0},
        {"an image", {{u"kind"_s, u"image"_s}}, K5AnalysisUpload::assetMessage, 2},
        {"deleted",
         {{u"deleted_at"_s, u"2026-12-01T00:00:00Z"_s}},
         K5AnalysisUpload::assetMessage,
         2},
        {"other digest", {{u"sha256"_s, Sha256::hex("other")}}, K5AnalysisUpload::assetMessage, 2},
    };
    int n = 0;
    for (const Row &row : rows) {
        plan(row.plan);
        // A distinct stamp per row keeps the fake from already holding any of its chunks.
        const QString path =
            file(u"row%1.mp4"_s.arg(n), 9 * uploadMebibyte, "row-" + QByteArray::number(n));
        ++n;
        const qsizetype before = logged();
        const K5Result<QString> asset = upload(path);
        EXPECT_EQ(asset.message(), row.error) << row.name;
        EXPECT_EQ(chunkRequests(before).size(), row.chunks) << row.name;
    }
}

// At 3 MiB the file is one chunk. The first upload stores it, then the scripted open reply reports
// the full size, so the repeat makes no PUT and goes straight to completion.
TEST_F(K5AnalysisUploadLive, OffsetAtTheSizeCompletesAtOnce) {
    const QString path = file(u"whole.webm"_s, 3 * uploadMebibyte, "whole-at-once");
    // The service holds the bytes already (sent once), then announces the size directly.
    ASSERT_TRUE(upload(path).ok());
    plan({{u"offset"_s, 3 * uploadMebibyte}});
    const qsizetype before = logged();
    const K5Result<QString> asset = upload(path);
    ASSERT_TRUE(asset.ok()) << asset.message().toStdString();
    EXPECT_TRUE(chunkRequests(before).isEmpty());
    // "/complete" is nine characters, so right(9) compares the whole route suffix.
    EXPECT_EQ(K5MemberFake::shared().requests().last().toObject()[u"path"_s].toString().right(9),
              u"/complete"_s);
}

namespace {

// A single service per test, built on the member transport, sends every request to the fake.
class K5AnalysisJobsLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
    }
    void TearDown() override { K5GatewayTesting::setEndpoint({}, {}); }
    void control(const QString &what, const QJsonObject &value) {
        const K5Gateway gateway(u"member-key"_s);
        ASSERT_TRUE(k5Wait(gateway.json(u"/_control/"_s + what, "POST", value)).ok());
    }
    // Counts logged requests whose path matches exactly, including any query string.
    int requestsTo(const QString &path) {
        int count = 0;
        for (const QJsonValue &request : K5MemberFake::shared().requests())
            count += request.toObject().value(u"path"_s).toString() == path;
        return count;
    }
    K5AnalysisService service{
        std::make_shared<K5AnalysisMemberTransport>(K5Gateway(u"member-key"_s))};
    K5CredentialScope credentials;
};

} // namespace

// The runtime list decides whether the local connection is served. conn_a passes both probes, the
// local entry is served but unprobed, and the disabled conn_b is dropped.
TEST_F(K5AnalysisJobsLive, CatalogueMergesTheRuntimeModelList) {
    // The fake's own model list, as it starts.
    control(u"models"_s,
            {{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"other-model"_s}},
                                    QJsonObject{{u"id"_s, u"Qwen3.8-27B-Instruct"_s}}}}});
    const QJsonObject vision{{u"vision"_s, QJsonObject{{u"ok"_s, true}}},
                             {u"json"_s, QJsonObject{{u"ok"_s, true}}}};
    control(u"connections"_s,
            {{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"conn_a"_s},
                                                {u"version"_s, 4},
                                                {u"model"_s, u"vision-x"_s},
                                                {u"enabled"_s, true},
                                                {u"capabilities"_s, vision}},
                                    QJsonObject{{u"id"_s, u"local"_s},
                                                {u"version"_s, 1},
                                                {u"model"_s, u"Qwen3.8-27B-Instruct"_s},
                                                {u"enabled"_s, true}},
                                    QJsonObject{{u"id"_s, u"conn_b"_s},
                                                {u"version"_s, 1},
                                                {u"model"_s, u"m"_s},
                                                {u"enabled"_s, false}}}}});
    const K5Result<QList<K5AnalysisModel>> models = k5Wait(service.models());
    ASSERT_TRUE(models.ok()) << models.message().toStdString();
    ASSERT_EQ(models.value().size(), 2);
    EXPECT_EQ(models.value()[0].capability, u"视觉能力已通过"_s);
    EXPECT_EQ(models.value()[0].version, 4);
    EXPECT_EQ(models.value()[1].capability, u"已挂载，视觉能力待实测"_s);
    EXPECT_TRUE(models.value()[1].selectable);

    // A catalogue without data fails, and the empty catalogue that follows leaves later tests a
    // valid one.
    control(u"connections"_s, {{u"other"_s, 1}});
    EXPECT_EQ(k5Wait(service.models()).message(), u"网关缺少模型连接目录。"_s);
    control(u"connections"_s, {{u"data"_s, QJsonArray{}}});
}

TEST_F(K5AnalysisJobsLive, JobsAreCreatedReadAndListed) {
    const K5AnalysisModel remote{u"conn_a"_s, 4, u"A"_s, u"vision-x"_s, true, {}};
    const K5AnalysisModel local{u"local"_s, 1, u"local"_s, u"m"_s, true, {}};
    const int creates = requestsTo(u"/v1/analysis/jobs"_s);
    // The remote model lacks consent, so the refusal comes before any request and the count stays
    // the same.
    EXPECT_EQ(k5Wait(service.createJob(u"ast_1"_s, remote, {}, false, u"k1"_s)).message(),
              u"请确认将这条视频的画面发送给所选模型。"_s);
    EXPECT_EQ(requestsTo(u"/v1/analysis/jobs"_s), creates) << "refused before any request";

    const K5Result<QJsonObject> created =
        k5Wait(service.createJob(u"ast_1"_s, local, u"节奏"_s, false, u"k2"_s));
    ASSERT_TRUE(created.ok()) << created.message().toStdString();
    const QJsonObject sent =
        K5MemberFake::shared().lastRequestTo(u"/v1/analysis/jobs"_s)[u"json"_s].toObject();
    EXPECT_EQ(sent[u"model_connection"_s][u"outbound_confirmed"_s], QJsonValue(false));
    EXPECT_EQ(sent[u"idempotency_key"_s].toString(), u"k2"_s);
    const QString id = created.value()[u"id"_s].toString();

    const K5Result<QJsonObject> read = k5Wait(service.job(id));
    ASSERT_TRUE(read.ok()) << read.message().toStdString();
    EXPECT_EQ(read.value()[u"status"_s].toString(), u"queued"_s);

    const int before = int(K5MemberFake::shared().requests().size());
    // The ana_ prefix check rejects job_1 locally, so the request log does not grow.
    EXPECT_EQ(k5Wait(service.job(u"job_1"_s)).message(), u"网关返回的记录编号无效。"_s);
    EXPECT_EQ(int(K5MemberFake::shared().requests().size()), before);

    // Scripts the fake's record for ana_done so the job read returns a finished result.
    control(u"analysis-job"_s, {{u"id"_s, u"ana_done"_s},
                                {u"status"_s, u"succeeded"_s},
                                {u"result"_s, QJsonObject{{u"prompt"_s, u"p"_s}}}});
    const K5Result<QJsonObject> report = k5Wait(service.job(u"ana_done"_s, true));
    ASSERT_TRUE(report.ok()) << report.message().toStdString();
    EXPECT_EQ(K5AnalysisJobs::report(report.value()).value().report, u"可复用提示词\np"_s);
    // The reply's report_id differs from the id asked for, so the read fails with the mismatch
    // message.
    control(u"analysis-job"_s, {{u"id"_s, u"ana_moved"_s}, {u"report_id"_s, u"ana_elsewhere"_s}});
    EXPECT_EQ(k5Wait(service.job(u"ana_moved"_s, true)).message(), u"任务回执编号不符。"_s);

    // history() filters out job_other, which lacks the ana_ prefix, while the created and scripted
    // jobs remain.
    const K5Result<QList<QJsonObject>> listed = k5Wait(service.history());
    ASSERT_TRUE(listed.ok()) << listed.message().toStdString();
    QStringList ids;
    for (const QJsonObject &job : listed.value())
        ids.append(job[u"id"_s].toString());
    EXPECT_TRUE(ids.contains(id));
    EXPECT_TRUE(ids.contains(u"ana_done"_s));
    EXPECT_FALSE(ids.contains(u"job_other"_s));
}

TEST_F(K5AnalysisJobsLive, ChunkRepliesMustBeJsonObjectsWithAGoodStatus) {
    K5AnalysisMemberTransport transport(K5Gateway(u"member-key"_s));
    // The fake's /v1/array and /v1/bare routes give replies that are not JSON objects, both mapped
    // to receiptShapeMessage.
    EXPECT_EQ(k5Wait(transport.upload(u"/v1/array"_s, "x")).message(),
              K5AnalysisUpload::receiptShapeMessage);
    EXPECT_EQ(k5Wait(transport.upload(u"/v1/bare"_s, "x")).message(),
              K5AnalysisUpload::receiptShapeMessage);
    // Not JSON at all: the parser's own words.
    const K5Result<QJsonObject> page = k5Wait(transport.upload(u"/auth/login"_s, "x"));
    ASSERT_FALSE(page.ok());
    EXPECT_NE(page.message(), K5AnalysisUpload::receiptShapeMessage);
    const K5Result<QJsonObject> missing =
        k5Wait(transport.upload(u"/v1/asset-uploads/up_none?offset=0"_s, "x"));
    ASSERT_FALSE(missing.ok());
    // A 404 keeps its HTTP status in the error, so callers can tell a missing upload from a
    // malformed reply.
    ASSERT_NE(missing.error().http(), nullptr);
    EXPECT_EQ(missing.error().http()->status, 404);
}
