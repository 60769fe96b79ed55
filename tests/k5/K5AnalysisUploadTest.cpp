/*
 * Exercises the checks K5AnalysisUpload makes on a video before and during a chunked upload.
 * prepare checks size, then extension, and hashes the file in chunkSize pieces plus one whole-file
 * digest. resumeOffset and checkReceipt vet the server's session replies, and readChunk re-reads a
 * prepared chunk and refuses it if the file has changed. checkAsset and checkedID vet the finished
 * asset record. Size-only cases use sparse files, so even the maxBytes case costs almost no disk
 * or time.
 */
#include "k5/analysis/K5AnalysisUpload.h"
#include "platform/RegularFile.h"
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace K5AnalysisUpload;

namespace {

// A file of `size` bytes: a short pattern at the start, the rest a hole.
QString uploadSparseFile(const QTemporaryDir &dir, const QString &name, qint64 size) {
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // At most four bytes carry data, so a 10-byte file holds the four bytes then six zeros, and a
    // 0-byte file holds nothing.
    if (size > 0)
        file.write(QByteArray("lumo").left(int(std::min<qint64>(size, 4))));
    // Growing by resize leaves the rest zero-filled without writing it, which keeps maxBytes + 1
    // cheap; an empty return tells the caller the file could not be made.
    if (!file.resize(size))
        return {};
    return path;
}

QByteArray uploadPattern(qint64 size) {
    // Unlike the sparse files, the content varies with the index, so a chunk cut at the wrong
    // boundary would not match the hashes the test computes from the same array.
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

QString uploadWrittenFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

TEST(K5AnalysisUpload, SizeIsCheckedBeforeTypeAndTypeByLowerCaseExtension) {
    QTemporaryDir dir;
    struct Row {
        QString name;
        qint64 size;
        QString error; // empty: accepted
        QString filename;
        QString type;
    };
    // empty.avi has both a bad size and a bad type yet gets sizeMessage, which pins the order.
    // CLIP.MOV and clip.Mp4 pass, so the extension is compared lower-cased, and the upload name is
    // analysis-video plus that lower-case extension.
    const QList<Row> rows{
        {u"empty.mp4"_s, 0, sizeMessage, {}, {}},
        {u"empty.avi"_s, 0, sizeMessage, {}, {}},
        {u"large.mp4"_s, maxBytes + 1, sizeMessage, {}, {}},
        {u"clip.avi"_s, 10, typeMessage, {}, {}},
        {u"clip"_s, 10, typeMessage, {}, {}},
        {u"CLIP.MOV"_s, 10, {}, u"analysis-video.mov"_s, u"video/quicktime"_s},
        {u"clip.m4v"_s, 10, {}, u"analysis-video.m4v"_s, u"video/mp4"_s},
        {u"clip.webm"_s, 10, {}, u"analysis-video.webm"_s, u"video/webm"_s},
        {u"clip.Mp4"_s, 10, {}, u"analysis-video.mp4"_s, u"video/mp4"_s},
    };
    for (const Row &row : rows) {
        const QString path = uploadSparseFile(dir, row.name, row.size);
        ASSERT_FALSE(path.isEmpty()) << row.name.toStdString();
        const K5Result<Prepared> prepared = prepare(path);
        if (!row.error.isEmpty()) {
            EXPECT_EQ(prepared.message(), row.error) << row.name.toStdString();
            continue;
        }
        ASSERT_TRUE(prepared.ok()) << row.name.toStdString() << prepared.message().toStdString();
        // A 10-byte file fits in one chunk, so the open body lists exactly one hash and its size
        // echoes the file length.
        const QJsonObject body = openBody(prepared.value());
        EXPECT_EQ(body["filename"].toString(), row.filename);
        EXPECT_EQ(body["content_type"].toString(), row.type);
        EXPECT_EQ(body["project_id"], QJsonValue(QString()));
        EXPECT_EQ(body["size"].toInteger(), row.size);
        EXPECT_EQ(body["hashes"].toArray().size(), 1);
    }
}

TEST(K5AnalysisUpload, AFileOfExactlyOneGibibyteIsHashedInOneHundredTwentyEightChunks) {
    QTemporaryDir dir;
    // Exactly maxBytes is accepted, while maxBytes + 1 was refused above, and it splits into 128
    // chunks. Only chunk 0 holds the written bytes, so every later hash equals the hash of an
    // all-zero chunk.
    const QString path = uploadSparseFile(dir, u"whole.mp4"_s, maxBytes);
    ASSERT_FALSE(path.isEmpty());
    const K5Result<Prepared> prepared = prepare(path);
    ASSERT_TRUE(prepared.ok()) << prepared.message().toStdString();
    EXPECT_EQ(prepared.value().hashes.size(), 128);
    // Every chunk after the first is all zeros.
    EXPECT_EQ(prepared.value().hashes[1], Sha256::hex(QByteArray(chunkSize, '\0')));
    EXPECT_EQ(prepared.value().hashes[127], prepared.value().hashes[1]);
    EXPECT_NE(prepared.value().hashes[0], prepared.value().hashes[1]);
    // The digest prepare builds while chunking matches the one NativeMediaDigest computes on its
    // own.
    EXPECT_EQ(prepared.value().digest, NativeMediaDigest::file(path).digest);
}

TEST(K5AnalysisUpload, OnePassGivesTheChunkHashesAndTheFileDigest) {
    QTemporaryDir dir;
    // 2 * chunkSize + 1000 bytes give two full chunks and a 1000-byte tail, each hashed alone,
    // while the digest covers all bytes.
    const QByteArray bytes = uploadPattern(2 * chunkSize + 1000);
    const QString path = uploadWrittenFile(dir, u"three.mp4"_s, bytes);
    ASSERT_FALSE(path.isEmpty());
    const K5Result<Prepared> prepared = prepare(path);
    ASSERT_TRUE(prepared.ok()) << prepared.message().toStdString();
    ASSERT_EQ(prepared.value().hashes.size(), 3);
    EXPECT_EQ(prepared.value().hashes[0], Sha256::hex(bytes.left(chunkSize)));
    EXPECT_EQ(prepared.value().hashes[1], Sha256::hex(bytes.mid(chunkSize, chunkSize)));
    EXPECT_EQ(prepared.value().hashes[2], Sha256::hex(bytes.mid(2 * chunkSize)));
    EXPECT_EQ(prepared.value().digest, Sha256::hex(bytes));

    // At exactly 2 * chunkSize there is no empty third chunk.
    const QString exact = uploadWrittenFile(dir, u"two.mp4"_s, bytes.left(2 * chunkSize));
    const K5Result<Prepared> two = prepare(exact);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two.value().hashes.size(), 2);
    EXPECT_EQ(chunkPath(u"up_a"_s, chunkSize), u"/v1/asset-uploads/up_a?offset=8388608"_s);
}

TEST(K5AnalysisUpload, AFifoIsRefusedWithoutWaitingForAWriter) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(u"pipe.mp4"_s);
    // Opening a FIFO for reading blocks until a writer appears, so this test would hang if prepare
    // opened it; it is refused with sizeMessage instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(prepare(path).message(), sizeMessage);
}

TEST(K5AnalysisUpload, ResumePointMustBeAChunkBoundaryOrTheSize) {
    // 20 MiB is two and a half chunks, so 0, chunkSize and the size pass, while 3 * chunkSize (24
    // MiB) lies past the end. Only integral, non-negative JSON numbers count: a fraction, a
    // string, null or a missing key is refused.
    const qint64 size = 20 * 1024 * 1024;
    struct Row {
        QJsonValue offset;
        std::optional<qint64> accepted;
    };
    const QList<Row> rows{
        {0, 0},
        {double(chunkSize), chunkSize},
        {double(size), size},
        {100, std::nullopt},
        {-1, std::nullopt},
        {-double(chunkSize), std::nullopt},
        {double(3 * chunkSize), std::nullopt},
        {double(size + 1), std::nullopt},
        {8388608.5, std::nullopt},
        {u"8388608"_s, std::nullopt},
        {QJsonValue::Undefined, std::nullopt},
        {QJsonValue::Null, std::nullopt},
    };
    for (const Row &row : rows) {
        QJsonObject reply{{"id", "up_x"}};
        // The Undefined row leaves the key out, testing a reply with no offset at all.
        if (!row.offset.isUndefined())
            reply["offset"] = row.offset;
        const K5Result<qint64> offset = resumeOffset(reply, size);
        if (row.accepted) {
            ASSERT_TRUE(offset.ok()) << row.offset.toDouble();
            EXPECT_EQ(offset.value(), *row.accepted);
        } else {
            EXPECT_EQ(offset.message(), offsetMessage) << row.offset.toDouble();
        }
    }
}

TEST(K5AnalysisUpload, AFileChangedAfterHashingIsRefusedBeforeItsChunkLeaves) {
    QTemporaryDir dir;
    const QByteArray bytes = uploadPattern(chunkSize + 500);
    const QString path = uploadWrittenFile(dir, u"changing.mp4"_s, bytes);
    const K5Result<Prepared> prepared = prepare(path);
    ASSERT_TRUE(prepared.ok());
    // The descriptor stays open while the file is changed through a separate QFile, so later reads
    // see those changes.
    const int fd = RegularFile::openDescriptor(path);
    ASSERT_GE(fd, 0);
    const K5Result<QByteArray> first = readChunk(fd, 0, prepared.value());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), bytes.left(chunkSize));
    const K5Result<QByteArray> last = readChunk(fd, chunkSize, prepared.value());
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last.value().size(), 500);

    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(chunkSize + 10);
        file.write("changed");
    }
    // The write lands inside the second chunk only, so chunk 0 still reads while chunk 1 no longer
    // matches what prepare recorded for it.
    EXPECT_TRUE(readChunk(fd, 0, prepared.value()).ok());
    EXPECT_EQ(readChunk(fd, chunkSize, prepared.value()).message(), changedMessage);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(chunkSize + 100));
    }
    // Truncating makes the last chunk 100 bytes instead of 500, and it is refused the same way.
    EXPECT_EQ(readChunk(fd, chunkSize, prepared.value()).message(), changedMessage);
    ::close(fd);
}

TEST(K5AnalysisUpload, ReceiptMustNameTheSessionAndTheNewOffset) {
    // The receipt must carry the same session id and exactly the expected offset as a number; a
    // smaller offset, another id, a missing field or a string offset each give receiptMessage.
    EXPECT_TRUE(checkReceipt({{"id", "up_a"}, {"offset", 16}}, u"up_a"_s, 16).ok());
    const QList<QJsonObject> wrong{
        {{"id", "up_a"}, {"offset", 8}},
        {{"id", "up_b"}, {"offset", 16}},
        {{"offset", 16}},
        {{"id", "up_a"}},
        {{"id", "up_a"}, {"offset", "16"}},
    };
    for (const QJsonObject &receipt : wrong)
        EXPECT_EQ(checkReceipt(receipt, u"up_a"_s, 16).message(), receiptMessage);
}

TEST(K5AnalysisUpload, FinishedAssetMustBeALiveVideoWithTheFileDigest) {
    const QString digest = Sha256::hex("video");
    // A live video asset has kind video and the file's sha256, and a null or empty deleted_at
    // still counts as live; checkAsset then returns its id.
    const QJsonObject good{{"kind", "video"}, {"sha256", digest}, {"id", "ast_1"}};
    EXPECT_EQ(checkAsset(good, digest).value(), u"ast_1"_s);
    QJsonObject nulled = good;
    nulled["deleted_at"] = QJsonValue::Null;
    EXPECT_TRUE(checkAsset(nulled, digest).ok());
    nulled["deleted_at"] = "";
    EXPECT_TRUE(checkAsset(nulled, digest).ok());

    QJsonObject deleted = good, image = good, other = good, badID = good;
    // A set deleted_at, another kind or another digest give assetMessage, but a bad id gives
    // recordIDMessage, so the id is checked as a record ID.
    deleted["deleted_at"] = "2026-01-02T03:04:05Z";
    image["kind"] = "image";
    other["sha256"] = Sha256::hex("other");
    for (const QJsonObject &asset : {deleted, image, other})
        EXPECT_EQ(checkAsset(asset, digest).message(), assetMessage);
    badID["id"] = "up_1";
    EXPECT_EQ(checkAsset(badID, digest).message(), recordIDMessage);
}

TEST(K5AnalysisUpload, RecordIDsNeedThePrefixAndUpToAHundredAllowedCharacters) {
    // An id is the prefix plus 1 to 100 characters; letters, digits, hyphen and underscore pass.
    // The bare prefix, 101 characters, a dot, whitespace, another prefix and non-string values are
    // all refused.
    const QString hundred(100, u'a');
    EXPECT_TRUE(checkedID(u"ana_x"_s, u"ana_"_s).ok());
    EXPECT_TRUE(checkedID(QString(u"ana_"_s + hundred), u"ana_"_s).ok());
    EXPECT_TRUE(checkedID(u"ana_A-z_9"_s, u"ana_"_s).ok());
    const QList<QJsonValue> wrong{u"ana_"_s,
                                  QString(u"ana_"_s + hundred + u"a"_s),
                                  u"ana_a.b"_s,
                                  u" ana_a"_s,
                                  u"ana_a\n"_s,
                                  u"ast_a"_s,
                                  42,
                                  QJsonValue::Null,
                                  QJsonValue::Undefined};
    for (const QJsonValue &value : wrong)
        EXPECT_EQ(checkedID(value, u"ana_"_s).message(), recordIDMessage)
            << value.toString().toStdString();
}
