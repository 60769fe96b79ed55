// The job record: its JSON form (no defaults, exact dates and doubles, upper-case ids), the
// values derived from it, the official query schedule and the binding to the saved document.
#include "K5JobFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5Ledger.h"

#include <cmath>
#include <functional>

#include <sys/stat.h>

namespace {

// Dereferences the encoding result without checking it, so callers must pass only jobs that encode
// successfully, such as the plain member job, whose numbers are all finite.
QJsonObject recordObject(const K5Job &job) { return *job.toJson(); }

// Turns the edited object back into compact bytes and reads it through the byte decoder, so each
// table case goes through the same path as the output of encode.
K5Result<K5Job> decodeObject(const QJsonObject &object) {
    return K5Job::decode(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Fills every optional part with a value that is easy to lose in a round trip: a sum with no short
// decimal form, a date with nine fractional digits and an integer a double cannot hold. The
// decoded job must then equal the original exactly.
TEST(K5JobRecord, RoundTripLeavesAbsentFieldsOut) {
    K5Job job = k5MemberJob();
    job.orloRequest = k5OrloRequest();
    job.orloAssetIDs = QMap<QString, QString>{{u"image:"_s + QString(64, u'a'), u"ast_1"_s}};
    // The fields in order are receipt time, receipt region, failure count, retry time and the
    // paused flag; the same order appears in the reset check below.
    job.officialQuerySchedule = K5OfficialQuerySchedule{787000001.5, u"china"_s, 3, 0.1, false};
    job.estimatedSeconds = 0.1 + 0.2; // not representable in few digits
    job.startedAt = 787000002.123456789;
    // 2^53 is 9007199254740992, so this value is 2^53 + 1; it only survives if the decoder never
    // reads the integer through a double.
    job.queuePosition = 9007199254740993; // beyond a double's exact integers
    const auto bytes = job.encode();
    ASSERT_TRUE(bytes);
    const QJsonObject written = QJsonDocument::fromJson(*bytes).object();
    // The member job never sets these fields, so they must be left out rather than written as
    // null.
    for (const char *absent : {"message", "runID", "fileURL", "provider", "memberID"})
        EXPECT_FALSE(written.contains(QLatin1StringView(absent))) << absent;
    // This checks the raw bytes, so no written string may hold a literal space either, including
    // the reference image URL whose path has one.
    EXPECT_FALSE(bytes->contains(' ')) << "compact form";
    EXPECT_EQ(written.value(u"id"_s).toString(), json::uuidString(job.id)) << "upper-case ids";
    const K5Result<K5Job> read = K5Job::decode(*bytes);
    ASSERT_TRUE(read) << qPrintable(read.message());
    EXPECT_EQ(read.value(), job);
}

// Each case makes one edit to a valid record and says whether decoding must still succeed. Where a
// check is given, it also inspects the decoded job.
TEST(K5JobRecord, ReadingTable) {
    const K5Job job = k5MemberJob();
    const QJsonObject base = recordObject(job);
    // The check defaults to empty and runs only when the record was readable.
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool readable;
        std::function<void(const K5Job &)> check = {};
    };
    // Together the rows show the rules. Required fields may not be missing or null, but a null
    // optional field is read as absent. Numbers must be whole and in range where an integer is
    // expected, and flags must be true booleans. Any bad nested value rejects the whole record.
    const Case cases[] = {
        {"no progress", [](QJsonObject &o) { o.remove(u"progress"_s); }, false},
        {"progress null", [](QJsonObject &o) { o.insert(u"progress"_s, QJsonValue()); }, false},
        {"no runID", [](QJsonObject &o) { o.remove(u"runID"_s); }, true,
         [](const K5Job &j) { EXPECT_FALSE(j.runID); }},
        {"runID null", [](QJsonObject &o) { o.insert(u"runID"_s, QJsonValue()); }, true,
         [](const K5Job &j) { EXPECT_FALSE(j.runID); }},
        {"createdAt 0 is 2001-01-01 UTC", [](QJsonObject &o) { o.insert(u"createdAt"_s, 0); }, true,
         [](const K5Job &j) {
             // createdAt counts seconds from the reference instant, so 0 must map to exactly that
             // UTC moment.
             EXPECT_EQ(k5DateFromReferenceSeconds(j.createdAt),
                       QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
         }},
        {"createdAt as text",
         [](QJsonObject &o) { o.insert(u"createdAt"_s, u"2026-01-01T00:00:00Z"_s); }, false},
        {"lower-case id",
         [&](QJsonObject &o) { o.insert(u"id"_s, json::uuidString(job.id).toLower()); }, true,
         [&](const K5Job &j) {
             // A lower-case id is accepted on read but written back in upper case.
             EXPECT_EQ(j.id, job.id);
             EXPECT_EQ(j.toJson()->value(u"id"_s).toString(), json::uuidString(job.id));
         }},
        {"malformed id", [](QJsonObject &o) { o.insert(u"id"_s, u"{not-an-id}"_s); }, false},
        {"unknown key ignored and dropped",
         [](QJsonObject &o) { o.insert(u"colour"_s, u"blue"_s); }, true,
         [](const K5Job &j) { EXPECT_FALSE(j.toJson()->contains(u"colour"_s)); }},
        {"relative wickURL", [](QJsonObject &o) { o.insert(u"wickURL"_s, u"p.wick"_s); }, false},
        {"wickURL with a '#' inside its fragment",
         [](QJsonObject &o) { o.insert(u"wickURL"_s, u"file:///A/p.wick#a#b"_s); }, false},
        {"wickURL with a fragment",
         [](QJsonObject &o) { o.insert(u"wickURL"_s, u"file:///A/p.wick#a"_s); }, true,
         [](const K5Job &j) { EXPECT_EQ(K5Job::decode(*j.encode()).value(), j); }},
        {"escaped slashes read",
         [](QJsonObject &o) { o.insert(u"wickURL"_s, u"file:///A/B/p.wick"_s); }, true,
         [](const K5Job &j) { EXPECT_EQ(j.wickURL, QUrl(u"file:///A/B/p.wick"_s)); }},
        {"duration with a fraction", [](QJsonObject &o) { o.insert(u"duration"_s, 6.5); }, false},
        {"duration 1e300", [](QJsonObject &o) { o.insert(u"duration"_s, 1e300); }, false},
        {"queuePosition -2^63",
         [](QJsonObject &o) { o.insert(u"queuePosition"_s, -9223372036854775807LL - 1); }, true,
         [](const K5Job &j) { EXPECT_EQ(j.queuePosition, std::numeric_limits<qint64>::min()); }},
        {"flag as number", [](QJsonObject &o) { o.insert(u"cancelRequested"_s, 1); }, false},
        {"map with a number",
         [](QJsonObject &o) {
             // Maps must hold string values only, so a single number rejects the record.
             o.insert(u"providerSettings"_s, QJsonObject{{u"request"_s, 1}});
         },
         false},
        {"schedule without failures",
         [](QJsonObject &o) {
             // A schedule with missing keys is rejected rather than filled with defaults.
             o.insert(u"officialQuerySchedule"_s, QJsonObject{{u"paused"_s, false}});
         },
         false},
        {"request without a key",
         [](QJsonObject &o) {
             // Removing one key from an otherwise valid request rejects the whole record; the
             // request is not quietly dropped.
             QJsonObject request = *k5OrloRequest().toJson();
             request.remove(u"ratio"_s);
             o.insert(u"orloRequest"_s, request);
         },
         false},
        {"request with an unknown role",
         [](QJsonObject &o) {
             // Qt JSON containers are values, so the edited input must be written back into the
             // array, the array into the request and the request into the record.
             QJsonObject request = *k5OrloRequest().toJson();
             QJsonArray inputs = request.value(u"inputs"_s).toArray();
             QJsonObject input = inputs[0].toObject();
             input.insert(u"role"_s, u"reference_image"_s);
             inputs[0] = input;
             request.insert(u"inputs"_s, inputs);
             o.insert(u"orloRequest"_s, request);
         },
         false},
        {"request with an unknown mode",
         [](QJsonObject &o) {
             QJsonObject request = *k5OrloRequest().toJson();
             // The mode must be one of the known spellings; any other string rejects the record.
             request.insert(u"mode"_s, u"REF2VA"_s);
             o.insert(u"orloRequest"_s, request);
         },
         false},
        {"request left out", [](QJsonObject &o) { o.remove(u"orloRequest"_s); }, true,
         [](const K5Job &j) { EXPECT_FALSE(j.orloRequest); }},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy of the base, so edits never carry over from one case
        // to the next.
        QJsonObject object = base;
        c.change(object);
        const K5Result<K5Job> read = decodeObject(object);
        EXPECT_EQ(read.ok(), c.readable) << c.name << ": " << qPrintable(read.message());
        if (read && c.check)
            c.check(read.value());
    }
    // Rewrites the document URL prefix with JSON-escaped slashes, which a JSON reader must treat
    // as plain slashes. The assertion makes sure the replacement actually matched the member job's
    // /tmp/ path.
    const QByteArray escaped =
        K5Json::compact(base).replace("file:///tmp/", "file:\\/\\/\\/tmp\\/");
    ASSERT_TRUE(escaped.contains("\\/"));
    EXPECT_EQ(K5Job::decode(escaped).value(), job) << "both forms of the slash";
}

// JSON has no form for infinity or NaN, so encode must fail rather than write them, both at the
// top level and inside the request's inputs.
TEST(K5JobRecord, NonFiniteNumberIsNeverWritten) {
    K5Job job = k5MemberJob();
    job.estimatedSeconds = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(job.encode());
    // Clears the first bad value so the second check fails only because of the nested width.
    job.estimatedSeconds.reset();
    job.orloRequest = k5OrloRequest();
    job.orloRequest->inputs[0].width = std::nan("");
    EXPECT_FALSE(job.encode());
}

TEST(K5JobRecord, StageTable) {
    struct Case {
        const char *phase;
        bool runID;
        // local goes into localCancellation and accepted into cancelRequested; nullopt leaves that
        // field unset.
        std::optional<bool> local, accepted;
        std::optional<QString> stage;
    };
    // Read by row: a cancelled job with no run id was stopped before submission. A cancelled job
    // with a run id is cancelled. A failed job, or a running one with both flags false, has no
    // stage.
    const Case cases[] = {
        {"cancelled", false, true, true, u"stopped_before_submission"_s},
        {"cancelled", true, std::nullopt, std::nullopt, u"cancelled"_s},
        {"cancelled", true, true, true, u"cancelled"_s},
        {"ready", true, true, std::nullopt, u"finished"_s},
        {"downloading", true, true, true, u"finished"_s},
        {"running", true, std::nullopt, true, u"accepted"_s},
        {"running", true, true, std::nullopt, u"requested_locally"_s},
        {"running", true, false, false, std::nullopt},
        {"failed", true, std::nullopt, std::nullopt, std::nullopt},
        {"ready", true, std::nullopt, true, u"accepted"_s},
    };
    for (const Case &c : cases) {
        K5Job job = k5MemberJob();
        job.phase = QString::fromLatin1(c.phase);
        if (c.runID)
            job.runID = u"run_1"_s;
        job.localCancellation = c.local;
        job.cancelRequested = c.accepted;
        EXPECT_EQ(job.cancellationStage(), c.stage) << c.phase;
    }
}

TEST(K5JobRecord, DerivedValues) {
    K5Job job = k5MemberJob(u"/A/B/p.wick"_s);
    // Phase matching is exact and case-sensitive, so "Ready" is not terminal; only the three
    // lower-case end phases are.
    for (const char *phase : {"query_paused", "unknown", "Ready", "preparing"}) {
        job.phase = QString::fromLatin1(phase);
        EXPECT_FALSE(job.isTerminal()) << phase;
    }
    for (const char *phase : {"ready", "failed", "cancelled"}) {
        job.phase = QString::fromLatin1(phase);
        EXPECT_TRUE(job.isTerminal()) << phase;
    }
    // The version falls back in order: the request's version, then the recovered version, then
    // 1.0.0.
    EXPECT_EQ(job.workflowVersion(), u"1.0.0"_s);
    job.recoveredWorkflowVersion = u"2.0.0"_s;
    EXPECT_EQ(job.workflowVersion(), u"2.0.0"_s);
    job.orloRequest = k5OrloRequest();
    EXPECT_EQ(job.workflowVersion(), u"2.4.0"_s) << "the request's version wins";
    // The media folder sits next to the document, under lumo-k5-media, one level for the project
    // and one for the job, with upper-case ids and a trailing slash.
    EXPECT_EQ(job.mediaFolder(), u"/A/B/lumo-k5-media/"_s + json::uuidString(job.projectID) + u'/' +
                                     json::uuidString(job.id) + u'/');
    // Unlike the written ids, the key uses the lower-case form of the job id.
    EXPECT_EQ(job.idempotencyKey(), u"lumo-k5-"_s + json::uuidString(job.id).toLower());
    // Equality covers every field, including progress and the local cancellation flag.
    K5Job other = job;
    other.progress = 0.5;
    EXPECT_NE(other, job);
    other = job;
    other.localCancellation = true;
    EXPECT_NE(other, job);
    // The binding always names a provider: none and "" are member jobs.
    for (const auto &[provider, name] : {std::pair{std::optional<QString>{}, u"trivo"_s},
                                         {QString(), u"trivo"_s},
                                         {u"minimax"_s, u"minimax"_s},
                                         {u"other"_s, u"other"_s}}) {
        // A missing provider and an empty one both count as trivo, in the job's name and in the
        // ledger binding alike.
        job.provider = provider;
        EXPECT_EQ(job.providerName(), name);
        EXPECT_EQ(K5Ledger::Binding::of(job).provider, name);
    }
}

TEST(K5JobRecord, QuerySchedule) {
    K5OfficialQuerySchedule schedule;
    // A schedule with no retry time is due at once, and a retry time is due when it is at or
    // before now.
    EXPECT_TRUE(schedule.isDue(100)) << "no retry time";
    schedule.retryAt = 100;
    EXPECT_TRUE(schedule.isDue(100)) << "retry time equal to now";
    EXPECT_FALSE(schedule.isDue(99.5));
    // Pausing overrides the retry time, so even a far later now is not due.
    schedule.paused = true;
    EXPECT_FALSE(schedule.isDue(1e9)) << "paused";
    schedule.failures = 7;
    schedule.receiptTime = 50;
    schedule.receiptRegion = u"international"_s;
    // Reset clears the failures, the retry time and the paused flag, but keeps the receipt time
    // and region.
    schedule.reset();
    EXPECT_EQ(schedule, (K5OfficialQuerySchedule{50, u"international"_s, 0, std::nullopt, false}));
}

TEST(K5JobRecord, BindingToTheSavedDocument) {
    QTemporaryDir dir;
    const QUuid project = QUuid::createUuid(), shot = QUuid::createUuid();
    const QString path = dir.filePath(u"p.wick"_s);
    const QString bare = dir.filePath(u"bare.wick"_s);
    const QString noShots = dir.filePath(u"noshots.wick"_s);
    const QString fifo = dir.filePath(u"pipe.wick"_s);
    k5WriteDocument(path, project, {QUuid::createUuid(), shot});
    k5WriteDocument(bare, std::nullopt, {shot});
    k5WriteDocument(noShots, project);
    // A named pipe that carries the document extension checks that a special file is refused as a
    // platform error rather than read as a document.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString moved = u"目标工程已移动或身份已改变。"_s;
    const QString unsaved = u"镜头尚未保存在目标工程。"_s;
    struct Case {
        const char *name;
        QString document;
        QUuid project;
        std::optional<QUuid> shot;
        std::optional<QString> message; // none: succeeds; empty: the platform's words
    };
    // A document with no project id counts as moved even though it holds the shot. A document
    // without a shots list makes any shot check fail as unsaved, while a check with no shot only
    // compares the project.
    const Case cases[] = {
        {"project and shot", path, project, shot, std::nullopt},
        {"project only", path, project, std::nullopt, std::nullopt},
        {"other project", path, QUuid::createUuid(), std::nullopt, moved},
        {"no project id, no shot", bare, project, std::nullopt, moved},
        {"shot not saved", path, project, QUuid::createUuid(), unsaved},
        {"no shots at all", noShots, project, shot, unsaved},
        {"missing file", dir.filePath(u"gone.wick"_s), project, std::nullopt, u""_s},
        {"a FIFO named .wick", fifo, project, std::nullopt, u""_s},
    };
    for (const Case &c : cases) {
        const K5Result<K5Done> checked =
            K5Jobs::verifyTarget(QUrl::fromLocalFile(c.document), c.project, c.shot);
        if (!c.message) {
            EXPECT_TRUE(checked) << c.name << ": " << qPrintable(checked.message());
        } else if (c.message->isEmpty()) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_TRUE(checked.error().platform())
                << c.name << ": " << qPrintable(checked.message());
        } else {
            EXPECT_EQ(checked.message(), *c.message) << c.name;
        }
    }
}

TEST(K5JobRecord, CanonicalURLResolvesLinksAndKeepsAMissingTail) {
    QTemporaryDir dir;
    // The temporary folder's own path is made canonical first, so the expected URLs already have
    // any link in it resolved.
    const QString real = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + u"/Real"_s));
    ASSERT_TRUE(QFile::link(real + u"/Real"_s, real + u"/Link"_s));
    // The link is resolved to Real. x does not exist, so x/.. must be removed by plain path
    // cleaning.
    EXPECT_EQ(K5Jobs::canonicalURL(QUrl::fromLocalFile(real + u"/Link/./x/../p.wick"_s)),
              QUrl::fromLocalFile(real + u"/Real/p.wick"_s));
    // The existing part is resolved through the link, and the missing folder and file are appended
    // unchanged.
    EXPECT_EQ(K5Jobs::canonicalURL(QUrl::fromLocalFile(real + u"/Link/new folder/p.wick"_s)),
              QUrl::fromLocalFile(real + u"/Real/new folder/p.wick"_s));
}
