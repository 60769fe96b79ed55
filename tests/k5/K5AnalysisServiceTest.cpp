// The member route's resumable upload, end to end against the loopback member service.
#include "K5Fixtures.h"

#include "k5/analysis/K5AnalysisService.h"
#include "k5/analysis/K5AnalysisUpload.h"
#include "platform/Sha256.h"

#include <QJsonArray>

namespace {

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
    void plan(const QJsonObject &how) {
        const K5Gateway gateway(u"member-key"_s);
        ASSERT_TRUE(k5Wait(gateway.json(u"/_control/upload"_s, "POST", how)).ok());
    }
    // A file of `size` bytes that no other test sends: each chunk starts with its own stamp.
    QString file(const QString &name, qint64 size, const QByteArray &stamp) {
        const QString path = dir.filePath(name);
        QByteArray bytes(qsizetype(size), 'x');
        for (qint64 at = 0; at < size; at += K5AnalysisUpload::chunkSize)
            bytes.replace(qsizetype(at), stamp.size(), stamp + QByteArray::number(at));
        bytes.truncate(qsizetype(size));
        k5WriteFile(path, bytes);
        return path;
    }
    K5Result<QString> upload(const QString &path) {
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
        const QString path =
            file(u"row%1.mp4"_s.arg(n), 9 * uploadMebibyte, "row-" + QByteArray::number(n));
        ++n;
        const qsizetype before = logged();
        const K5Result<QString> asset = upload(path);
        EXPECT_EQ(asset.message(), row.error) << row.name;
        EXPECT_EQ(chunkRequests(before).size(), row.chunks) << row.name;
    }
}

TEST_F(K5AnalysisUploadLive, OffsetAtTheSizeCompletesAtOnce) {
    const QString path = file(u"whole.webm"_s, 3 * uploadMebibyte, "whole-at-once");
    // The service holds the bytes already (sent once), then announces the size directly.
    ASSERT_TRUE(upload(path).ok());
    plan({{u"offset"_s, 3 * uploadMebibyte}});
    const qsizetype before = logged();
    const K5Result<QString> asset = upload(path);
    ASSERT_TRUE(asset.ok()) << asset.message().toStdString();
    EXPECT_TRUE(chunkRequests(before).isEmpty());
    EXPECT_EQ(K5MemberFake::shared().requests().last().toObject()[u"path"_s].toString().right(9),
              u"/complete"_s);
}
