// The official quote: its record file in a ledger of the test's own, the digest of the bytes
// on disk, and the submission-time verification against a saved document.
#include "K5JobFixtures.h"
#include "OfficialFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/official/K5OfficialQuote.h"
#include "model/SavedDocument.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <clocale>

using namespace Qt::StringLiterals;

namespace {

// A document holding one project and its shots, written as the Save command would.
void quoteWriteDocument(const QString &path, const QUuid &project, const QList<K5Shot> &shots) {
    // Only the project ID and the shots are filled in; the rest of the document keeps its
    // defaults.
    SavedDocument document;
    document.project.k5ProjectID = project;
    // The shots are copied into a SharedList because that is the type of k5Shots. An empty list
    // gives a document with no shots, which VerificationRefusals relies on.
    SharedList<K5Shot> list;
    for (const K5Shot &shot : shots)
        list.append(shot);
    document.project.k5Shots = list;
    // ASSERT_TRUE only returns from this helper, so a failed write marks the test failed but does
    // not stop the calling test.
    ASSERT_TRUE(document.write(path, SavedDocument::Layout::compact));
}

// Builds a 6-second 768P 16:9 request for the china region. Each image is /media/still N.png with
// a digest of 64 copies of one letter, a different letter for each image. The optional video is
// /media/clip.mp4 with the given length in seconds.
K5OfficialRequest quoteRequest(int images = 0, double videoSeconds = 0) {
    K5OfficialRequest request;
    request.region = K5OfficialRegion::china;
    // A request with no inputs is a text request. Any image, or a nonzero videoSeconds on its own,
    // makes it a references request.
    request.mode = images || videoSeconds ? K5OfficialMode::references : K5OfficialMode::text;
    request.resolution = u"768P"_s;
    request.ratio = u"16:9"_s;
    request.duration = 6;
    for (int i = 0; i < images; ++i)
        request.inputs.append({K5OfficialRole::image,
                               QUrl::fromLocalFile(u"/media/still %1.png"_s.arg(i)),
                               QString(64, QChar(u'a' + i)), 0});
    if (videoSeconds > 0)
        request.inputs.append({K5OfficialRole::video, QUrl::fromLocalFile(u"/media/clip.mp4"_s),
                               QString(64, u'f'), videoSeconds});
    return request;
}

// Each test builds one world: the ledger scope, a temporary folder holding film.wick, a fresh
// project ID and one shot whose prompt contains " / ".
class OfficialQuoteWorld {
  public:
    K5LedgerScope ledger;
    QTemporaryDir work;
    QString wick;
    QUuid project = QUuid::createUuid();
    K5Shot shot;

    OfficialQuoteWorld() {
        wick = work.filePath(u"film.wick"_s);
        shot.id = QUuid::createUuid();
        shot.title = u"开场"_s;
        shot.prompt = u"雨夜街头，一个人撑伞走过 / 镜头推近"_s;
        // Saving in the constructor means the document on disk matches the shot before any quote
        // is made. Tests that edit the shot must call save() again for the document to follow.
        save();
    }
    void save() { quoteWriteDocument(wick, project, {shot}); }

    // Makes a quote for the world's project, document and shot. A failure is reported but does not
    // stop the test, so a default quote is returned to keep the caller going.
    K5OfficialQuote quote(const QUuid &intent, const K5OfficialRequest &request = quoteRequest()) {
        K5OfficialResult<K5OfficialQuote> made =
            K5OfficialQuote::make(intent, project, QUrl::fromLocalFile(wick), shot, request);
        EXPECT_TRUE(made.ok()) << made.message().toStdString();
        return made.ok() ? made.value() : K5OfficialQuote{};
    }
    // Checks a recorded quote by intent and digest against the world's current project, document
    // path and shot ID. VerificationRefusals calls K5OfficialQuote::verify directly when one of
    // these must differ.
    K5OfficialResult<K5OfficialQuote> verify(const QUuid &intent, const QString &digest) {
        return K5OfficialQuote::verify(intent, digest, project, QUrl::fromLocalFile(wick), shot.id);
    }
};

// Reads the modification time, which the tests use to tell whether record() wrote the file again.
QDateTime quoteModified(const QString &path) {
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

} // namespace

TEST(OfficialQuote, RecordingTwiceKeepsTheFileAndItsDigest) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    const K5OfficialQuote quote = world.quote(intent);
    // record() writes the quote file and returns the SHA-256 of exactly the bytes on disk, as 64
    // lowercase hex characters.
    K5OfficialResult<QString> first = quote.record();
    ASSERT_TRUE(first.ok()) << first.message().toStdString();
    const QString path = K5OfficialQuote::fileURL(intent);
    // The record sits under the intent's ledger directory with a fixed file name, so each intent
    // has one quote path.
    EXPECT_EQ(path, K5Ledger::intentDirectory(intent) + u"/official-quote.json"_s);
    const QByteArray bytes = k5ReadFile(path);
    EXPECT_EQ(first.value(), Sha256::hex(bytes));
    EXPECT_TRUE(QRegularExpression(u"^[a-f0-9]{64}$"_s).match(first.value()).hasMatch());
    // Compact, sorted, slashes as they are.
    EXPECT_FALSE(bytes.contains('\n'));
    // Keys come out in sorted order, so displayedEstimate is first. ¥3.00 is the estimate for the
    // default 6-second 768P text request.
    EXPECT_TRUE(bytes.startsWith("{\"displayedEstimate\":\"¥3.00\",\"draftRevision\":\""))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("撑伞走过 / 镜头推近")) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains("\\/"));
    // The intent ID is written without braces and in upper case.
    EXPECT_TRUE(bytes.contains(
        ("\"id\":\"" + intent.toString(QUuid::WithoutBraces).toUpper() + "\"").toUtf8()));

    const QDateTime modified = quoteModified(path);
    {
        QFile touched(path); // set back, so a rewrite within the same second still shows
        ASSERT_TRUE(touched.open(QIODevice::ReadOnly));
        ASSERT_TRUE(touched.setFileTime(modified.addSecs(-100), QFileDevice::FileModificationTime));
    }
    // A second record of an equal quote returns the same digest and leaves both the bytes and the
    // backdated modification time as they were, which shows the file was not written again.
    K5OfficialResult<QString> second = world.quote(intent).record();
    ASSERT_TRUE(second.ok()) << second.message().toStdString();
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(k5ReadFile(path), bytes);
    EXPECT_EQ(quoteModified(path), modified.addSecs(-100));

    // The recorded quote decodes back equal to the one that was made.
    K5OfficialResult<K5OfficialQuote> verified = world.verify(intent, first.value());
    ASSERT_TRUE(verified.ok()) << verified.message().toStdString();
    EXPECT_EQ(verified.value(), quote);
}

TEST(OfficialQuote, AnOldRecordWithoutDraftFieldsIsTheSameQuote) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    K5OfficialQuote old = world.quote(intent);
    // Writing the quote's encoded bytes with both draft fields cleared gives a record that lacks
    // them.
    old.draftVersionID.reset();
    old.draftRevision.reset();
    QDir().mkpath(K5Ledger::intentDirectory(intent));
    k5WriteFile(K5OfficialQuote::fileURL(intent), old.encoded());
    const QByteArray bytes = k5ReadFile(K5OfficialQuote::fileURL(intent));

    // A fresh quote that still carries the draft fields counts as the same quote. record() keeps
    // the existing bytes and returns their digest instead of writing its own.
    K5OfficialResult<QString> recorded = world.quote(intent).record();
    ASSERT_TRUE(recorded.ok()) << recorded.message().toStdString();
    EXPECT_EQ(recorded.value(), Sha256::hex(bytes));
    EXPECT_EQ(k5ReadFile(K5OfficialQuote::fileURL(intent)), bytes);
    // It reads back without them, and still verifies against the document.
    K5OfficialResult<K5OfficialQuote> verified = world.verify(intent, recorded.value());
    ASSERT_TRUE(verified.ok()) << verified.message().toStdString();
    EXPECT_FALSE(verified.value().draftVersionID);
    EXPECT_FALSE(verified.value().draftRevision);
}

TEST(OfficialQuote, ADifferentQuoteForTheSameIntentIsRefused) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    ASSERT_TRUE(world.quote(intent).record().ok());
    const QByteArray bytes = k5ReadFile(K5OfficialQuote::fileURL(intent));
    // Each change alters one recorded field of an otherwise equal quote. record() must refuse
    // every one with differentQuote, and the check after the loop shows none of them touched the
    // file.
    const std::vector<std::pair<const char *, std::function<void(K5OfficialQuote &)>>> changes{
        {"estimate", [](K5OfficialQuote &q) { q.displayedEstimate = u"¥2.60"_s; }},
        {"price revision", [](K5OfficialQuote &q) { q.priceRevision = u"2026-12-06"_s; }},
        {"prompt", [](K5OfficialQuote &q) { q.prompt += u"。"_s; }},
        {"request", [](K5OfficialQuote &q) { q.request.duration = 7; }},
        {"draft revision", [](K5OfficialQuote &q) { q.draftRevision = u"other"_s; }},
    };
    for (const auto &[name, change] : changes) {
        K5OfficialQuote quote = world.quote(intent);
        change(quote);
        EXPECT_EQ(quote.record().message(), K5QuoteText::differentQuote) << name;
    }
    EXPECT_EQ(k5ReadFile(K5OfficialQuote::fileURL(intent)), bytes);
}

TEST(OfficialQuote, AHeldIntentLockFailsAtOnce) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    // The intent's lock stays held for the rest of the test, so both record() and verify() find it
    // taken.
    K5Result<K5Ledger::IntentLock> held = K5Ledger::requireLock(intent);
    ASSERT_TRUE(held.ok());
    // The lock is per descriptor: a second one in this process is refused as another would be.
    EXPECT_EQ(world.quote(intent).record().message(), u"该任务正由另一个窗口或 Agent 处理。"_s);
    // The lock is checked before the quote is looked up: no quote exists for this intent, yet the
    // lock message comes back rather than noQuote.
    EXPECT_EQ(world.verify(intent, QString(64, u'a')).message(),
              u"该任务正由另一个窗口或 Agent 处理。"_s);
    // A refused record leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(K5OfficialQuote::fileURL(intent)));
}

TEST(OfficialQuote, VerificationRefusals) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    K5OfficialResult<QString> recorded = world.quote(intent).record();
    ASSERT_TRUE(recorded.ok());
    const QString digest = recorded.value();
    const QString path = K5OfficialQuote::fileURL(intent);
    const QByteArray bytes = k5ReadFile(path);

    // Only exactly 64 lowercase hex characters are accepted. Upper case, 63 characters or a
    // trailing newline each give badDigest.
    EXPECT_EQ(world.verify(intent, digest.toUpper()).message(), K5QuoteText::badDigest);
    EXPECT_EQ(world.verify(intent, digest.left(63)).message(), K5QuoteText::badDigest);
    EXPECT_EQ(world.verify(intent, digest + u'\n').message(), K5QuoteText::badDigest);
    // An intent that has no record gives noQuote.
    EXPECT_EQ(world.verify(QUuid::createUuid(), digest).message(), K5QuoteText::noQuote);
    const QUrl wickURL = QUrl::fromLocalFile(world.wick);
    // Another project, another shot or another document path each give targetMismatch.
    EXPECT_EQ(K5OfficialQuote::verify(intent, digest, QUuid::createUuid(), wickURL, world.shot.id)
                  .message(),
              K5QuoteText::targetMismatch);
    EXPECT_EQ(K5OfficialQuote::verify(intent, digest, world.project, wickURL, QUuid::createUuid())
                  .message(),
              K5QuoteText::targetMismatch);
    EXPECT_EQ(K5OfficialQuote::verify(intent, digest, world.project,
                                      QUrl::fromLocalFile(world.work.filePath(u"other.wick"_s)),
                                      world.shot.id)
                  .message(),
              K5QuoteText::targetMismatch);

    // One byte changed on disk.
    QByteArray changed = bytes;
    // Changes the first character of 768P to 5, so the bytes no longer hash to the digest. Writing
    // the original bytes back makes verification pass again.
    changed[changed.indexOf("768P")] = '5';
    k5WriteFile(path, changed);
    EXPECT_EQ(world.verify(intent, digest).message(), K5QuoteText::digestMismatch);
    k5WriteFile(path, bytes);
    ASSERT_TRUE(world.verify(intent, digest).ok());

    // The shot renamed in the saved document after quoting.
    world.shot.title = u"开场（改）"_s;
    // The renamed shot is written into the document, which verification then finds no longer
    // matching the quote.
    world.save();
    EXPECT_EQ(world.verify(intent, digest).message(), K5QuoteText::projectChanged);
    // A document without shots never matches.
    quoteWriteDocument(world.wick, world.project, {});
    EXPECT_EQ(world.verify(intent, digest).message(), K5QuoteText::projectChanged);
}

TEST(OfficialQuote, TheRecordedEstimateMustStillBeTheRulesAnswer) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    K5OfficialQuote quote = world.quote(intent);
    // The estimate is overwritten after make(), and record() still accepts it. Only verify()
    // compares it with the request's own estimate and refuses it with targetMismatch.
    quote.displayedEstimate = u"¥1.00"_s;
    K5OfficialResult<QString> recorded = quote.record();
    ASSERT_TRUE(recorded.ok());
    EXPECT_EQ(world.verify(intent, recorded.value()).message(), K5QuoteText::targetMismatch);
}

TEST(OfficialQuote, EstimatesAndAQuoteMadeUnderAnotherLocale) {
    OfficialQuoteWorld world;
    struct Case {
        int images;
        QString estimate;
    };
    // The default 6-second 768P request costs ¥3.00. The 4.2-second video is charged as five
    // seconds at ¥0.50, which gives ¥5.50. With eight images, the three stills beyond five add
    // ¥0.20 each, which gives ¥6.10.
    for (const Case &c : {Case{3, u"¥5.50"_s}, Case{8, u"¥6.10"_s}}) {
        const QUuid intent = QUuid::createUuid();
        const QLocale before;
        // The string std::setlocale returns may be overwritten by the next call, so the locale
        // name is copied into a std::string before the locale is changed.
        const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
        // The Qt default locale and the C numeric locale are both switched to German, whose
        // decimal comma must reach neither the estimate nor the recorded bytes. Both are restored
        // before the first ASSERT can return early.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        const K5OfficialQuote quote = world.quote(intent, quoteRequest(c.images, 4.2));
        K5OfficialResult<QString> recorded = quote.record();
        QLocale::setDefault(before);
        std::setlocale(LC_NUMERIC, numeric.c_str());
        ASSERT_TRUE(recorded.ok()) << recorded.message().toStdString();
        EXPECT_EQ(quote.displayedEstimate, c.estimate);

        K5OfficialResult<K5OfficialQuote> verified = world.verify(intent, recorded.value());
        ASSERT_TRUE(verified.ok()) << verified.message().toStdString();
        // The images plus the one video.
        EXPECT_EQ(verified.value().request.inputs.size(), c.images + 1);
        const QJsonObject tool = verified.value().toolJSON(recorded.value());
        EXPECT_EQ(tool.value("estimated_charge"_L1).toString(), c.estimate);
        EXPECT_EQ(tool.value("materials"_L1).toArray().size(), c.images + 1);
        // A material is named by its file name alone, without the folder.
        EXPECT_EQ(tool.value("materials"_L1).toArray().first().toObject().value("name"_L1),
                  u"still 0.png"_s);
    }
}

TEST(OfficialQuote, ToolJSON) {
    OfficialQuoteWorld world;
    const QUuid intent = QUuid::createUuid();
    K5OfficialQuote quote = world.quote(intent);
    // toolJSON puts the given digest under quote_sha256 unchanged; here it need not belong to any
    // recorded file.
    const QJsonObject tool = quote.toolJSON(QString(64, u'c'));
    EXPECT_EQ(tool.value("provider"_L1), u"minimax"_s);
    EXPECT_EQ(tool.value("intent_id"_L1), intent.toString(QUuid::WithoutBraces).toUpper());
    // The path is the canonical form of the document URL, given as a local file path.
    EXPECT_EQ(tool.value("wick_path"_L1),
              K5Jobs::canonicalURL(QUrl::fromLocalFile(world.wick)).toLocalFile());
    EXPECT_EQ(tool.value("region"_L1), u"china"_s);
    EXPECT_EQ(tool.value("duration"_L1), 6);
    // Text mode is written with its code T2VA.
    EXPECT_EQ(tool.value("mode"_L1), u"T2VA"_s);
    EXPECT_EQ(tool.value("pricing_as_of"_L1), u"2026-12-05"_s);
    EXPECT_EQ(tool.value("quote_sha256"_L1), QString(64, u'c'));
    EXPECT_EQ(tool.value("requires_explicit_charge_confirmation"_L1), true);
    // Draft fields appear only while they are set. Clearing both removes draft_version_id and
    // draft_revision from the object.
    EXPECT_TRUE(tool.contains("draft_version_id"_L1));
    quote.draftVersionID.reset();
    quote.draftRevision.reset();
    EXPECT_FALSE(quote.toolJSON(QString(64, u'c')).contains("draft_version_id"_L1));
    EXPECT_FALSE(quote.toolJSON(QString(64, u'c')).contains("draft_revision"_L1));
}

TEST(OfficialQuote, AnUnboundPreparationOfTheSameRequestMayReceiveItsQuote) {
    OfficialQuoteWorld world;
    struct Case {
        const char *name;
        std::function<void(K5Job &)> change;
        bool accepted;
    };
    // Before each record() call, a ledger job with the quote's intent ID is saved. Only the job
    // exactly as built below may receive the quote: same project, document, shot, prompt and
    // request, a provider set, and no charge key fingerprint. Every other case changes one thing
    // and must be refused with intentUsed, with no quote file written.
    const QList<Case> cases{
        {"an unbound preparation", [](K5Job &) {}, true},
        {"a key bound already",
         [](K5Job &job) { job.providerSettings->insert(u"charge_key_fingerprint"_s, u"ab"_s); },
         false},
        {"another request",
         [](K5Job &job) {
             K5OfficialRequest other = quoteRequest();
             other.duration = 8;
             // The request is kept in the job settings as compact JSON text. That is why a value
             // such as "{" makes it undecodable.
             job.providerSettings->insert(u"request"_s,
                                          QString::fromUtf8(K5Json::compact(other.toJson())));
         },
         false},
        {"an undecodable request",
         [](K5Job &job) { job.providerSettings->insert(u"request"_s, u"{"_s); }, false},
        {"another prompt", [](K5Job &job) { job.prompt += u"。"_s; }, false},
        {"a member job", [](K5Job &job) { job.provider.reset(); }, false},
        {"past preparing", [](K5Job &job) { job.phase = u"submitting"_s; }, false},
    };
    for (const Case &c : cases) {
        const QUuid intent = QUuid::createUuid();
        // Starts from the member job fixture and fills in every target field, so only c.change
        // makes one case differ from another.
        K5Job job = k5MemberJob(world.wick);
        // The job ID is the intent ID that record() is called with.
        job.id = intent;
        job.projectID = world.project;
        job.wickURL = K5Jobs::canonicalURL(QUrl::fromLocalFile(world.wick));
        job.shotID = world.shot.id;
        job.prompt = world.shot.prompt;
        job.provider = u"minimax"_s;
        job.providerSettings = QMap<QString, QString>{
            {u"request"_s, QString::fromUtf8(K5Json::compact(quoteRequest().toJson()))}};
        c.change(job);
        // The job is saved first, so record() finds it in the ledger.
        K5Result<K5Done> saved = K5Ledger::save(job);
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.message().toStdString();
        K5OfficialResult<QString> recorded = world.quote(intent).record();
        EXPECT_EQ(recorded.ok(), c.accepted) << c.name << ": " << recorded.message().toStdString();
        if (!c.accepted) {
            EXPECT_EQ(recorded.message(), K5QuoteText::intentUsed) << c.name;
            EXPECT_FALSE(QFileInfo::exists(K5OfficialQuote::fileURL(intent))) << c.name;
        }
    }
}
