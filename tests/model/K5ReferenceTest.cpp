/*
 * Tests the reference records K5ReferenceFile, K5ReferenceOrigin and K5REAShot. referenceFile
 * builds a file identity from path, size, modification date and an optional SHA-256;
 * referenceOrigin builds a full provenance with a batch id and an applied date. The tests cover
 * the equality rule for files, an exact round trip of fractional dates, upper-case ids on write,
 * and which keys decoding requires.
 */
#include "model/K5Reference.h"
#include "model/K5ReferenceREAShot.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString digestA = QString(64, u'a');
const QString digestB = QString(64, u'b');

// The default date has more decimals than a short text form would keep, so the round-trip test
// catches any loss of precision.
K5ReferenceFile referenceFile(std::optional<QString> sha, double modified = 800000000.123456789,
                              qint64 bytes = 1000, const QString &path = u"/m/ref.mp4"_s) {
    return {path, bytes, modified, std::move(sha)};
}

K5ReferenceOrigin referenceOrigin() {
    return {referenceFile(digestA), 5.0,         10.0, 0.2, u"节奏"_s, u"人物"_s, u"本地模板"_s,
            QUuid::createUuid(),    812345678.25};
}

QJsonObject parsed(const char *text) { return QJsonDocument::fromJson(text).object(); }

} // namespace

// Path and size must always match. When both sides have a digest, the digests decide and dates are
// ignored. When neither has one, dates must be exactly equal, so a 1e-6 difference breaks
// equality. A digest on only one side is never equal.
TEST(K5ReferenceFileTest, IdentityRuleComparesDigestsOrDates) {
    struct Row {
        const char *name;
        K5ReferenceFile a, b;
        bool equal;
    };
    const Row rows[] = {
        {"same digest, other date", referenceFile(digestA, 1), referenceFile(digestA, 2), true},
        {"other digest", referenceFile(digestA), referenceFile(digestB), false},
        {"no digests, same date", referenceFile({}, 7), referenceFile({}, 7), true},
        {"no digests, other date", referenceFile({}, 7), referenceFile({}, 7.000001), false},
        {"one digest only", referenceFile(digestA, 7), referenceFile({}, 7), false},
        {"other size", referenceFile(digestA, 7, 1), referenceFile(digestA, 7, 2), false},
        {"other path", referenceFile(digestA, 7, 1, u"/a"_s), referenceFile(digestA, 7, 1, u"/b"_s),
         false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.name;
        // Checked both ways, because the digest-or-date rule is asymmetric in its inputs.
        EXPECT_EQ(row.b == row.a, row.equal) << row.name;
    }
}

TEST(K5ReferenceFileTest, RoundTripKeepsTheDateExactly) {
    for (const K5ReferenceFile &file : {referenceFile(digestA), referenceFile({})}) {
        const QByteArray text = QJsonDocument(file.toJson()).toJson();
        const auto back = decodeRecord<K5ReferenceFile>(QJsonDocument::fromJson(text).object());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->modified, file.modified);
        EXPECT_EQ(back->sha256, file.sha256);
        EXPECT_TRUE(*back == file);
    }
    // A missing digest writes no key rather than null, and the size is written as a JSON number.
    EXPECT_FALSE(referenceFile({}).toJson().contains(u"sha256"_s));
    EXPECT_TRUE(referenceFile(digestA).toJson().value(u"bytes"_s).isDouble());
}

TEST(K5ReferenceOriginTest, RoundTripAndUpperCaseBatch) {
    const K5ReferenceOrigin origin = referenceOrigin();
    const QJsonObject json = origin.toJson();
    EXPECT_EQ(json.value(u"batchID"_s).toString(),
              origin.batchID->toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.value(u"source"_s).toObject().value(u"path"_s).toString(), u"/m/ref.mp4"_s);
    const auto back = decodeRecord<K5ReferenceOrigin>(
        QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, origin);
}

TEST(K5ReferenceOriginTest, DecodingTable) {
    struct Row {
        const char *json;
        bool decodes;
    };
    // A source with no sha256 key, shared by every row, so each row differs only in the keys that
    // follow.
    const char *fileJson = R"("source":{"path":"/r.mp4","bytes":3,"modified":1.5})";
    const QString base = QString::fromLatin1(fileJson);
    const auto with = [&](const char *rest) {
        return (u"{"_s + base + QString::fromLatin1(rest) + u"}"_s).toUtf8();
    };
    // Without batchID and appliedAt: both absent; an unknown key is ignored.
    auto plain = decodeRecord<K5ReferenceOrigin>(
        parsed(with(R"(,"start":0,"end":1,"samplingStep":0.2,"keep":"k","replace":"r",)"
                    R"("draftMethod":"m","later":true)")));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->batchID);
    EXPECT_FALSE(plain->appliedAt);
    EXPECT_FALSE(plain->source.sha256);
    // The first three rows each drop one required key (start, keep, draftMethod). The last gives a
    // batchID that is not a UUID, which fails the record instead of being dropped.
    const char *missing[] = {
        R"(,"end":1,"samplingStep":0.2,"keep":"k","replace":"r","draftMethod":"m")",
        R"(,"start":0,"end":1,"samplingStep":0.2,"replace":"r","draftMethod":"m")",
        R"(,"start":0,"end":1,"samplingStep":0.2,"keep":"k","replace":"r")",
        R"(,"start":0,"end":1,"samplingStep":0.2,"keep":"k","replace":"r","draftMethod":"m",)"
        R"("batchID":"nope")",
    };
    for (const char *rest : missing)
        EXPECT_FALSE(decodeRecord<K5ReferenceOrigin>(parsed(with(rest)))) << rest;
    // bytes is required in the source, just as path and modified are.
    EXPECT_FALSE(decodeRecord<K5ReferenceOrigin>(
        parsed(R"({"source":{"path":"/r.mp4","modified":1},"start":0,"end":1,"samplingStep":0.2,)"
               R"("keep":"k","replace":"r","draftMethod":"m"})")))
        << "a source without bytes";
}

// projectShotID is optional and omitted when unset. When set it is written upper case, and
// lower-case id text is accepted on read. title is required.
TEST(K5REAShotTest, RoundTripAndRequiredKeys) {
    K5REAShot shot{QUuid::createUuid(), 0,           2.5, u"参考镜头 01"_s, u"k"_s, u"r"_s, u"p"_s,
                   u"本地模板"_s,       std::nullopt};
    QJsonObject json = shot.toJson();
    EXPECT_FALSE(json.contains(u"projectShotID"_s));
    EXPECT_EQ(decodeRecord<K5REAShot>(json), shot);
    shot.projectShotID = QUuid::createUuid();
    json = shot.toJson();
    EXPECT_EQ(json.value(u"projectShotID"_s).toString(),
              shot.projectShotID->toString(QUuid::WithoutBraces).toUpper());
    // Lower-case ids are read too.
    json.insert(u"id"_s, shot.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(decodeRecord<K5REAShot>(json), shot);
    json.remove(u"title"_s);
    EXPECT_FALSE(decodeRecord<K5REAShot>(json));
}
