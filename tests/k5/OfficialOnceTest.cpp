// The paid submission against the loopback official service: one create per intent, the
// locks, the archive of the inputs, the key pinned over uploads and create, every outcome of
// the create call, and a paid task whose record cannot be written.
#include "OfficialSteps.h"

#include "k5/official/K5OfficialTesting.h"
#include "platform/AppPaths.h"
#include "platform/secrets/FileSecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <cstdio>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture for the paid-submission cases, with all setup inherited from OfficialJobTest.
class OfficialOnce : public OfficialJobTest {};

// A control session that runs `after` once the reply to the n-th upload has come.
K5OfficialContext officialAfterUpload(K5OfficialContext context, int n,
                                      std::function<void()> after) {
    // The counter is shared through a pointer because the send function is copied with the
    // context. Every copy then counts the same uploads.
    auto seen = std::make_shared<int>(0);
    // Every control transfer still goes through K5Network::send unchanged. Only uploads,
    // recognised by a path ending in "files/upload", are counted.
    context.api.control.send = [seen, n, after](K5Transfer transfer) -> QCoro::Task<K5Reply> {
        const bool upload = transfer.request.url.path().endsWith(QStringLiteral("files/upload"));
        QCoro::Task<K5Reply> sending = K5Network::send(std::move(transfer));
        // The reply is awaited before `after` runs. A key switch done in `after` therefore lands
        // after the n-th upload has its receipt, but before the submission takes its next step.
        K5Reply reply = co_await std::move(sending);
        // The counter only grows, so `after` fires once, at the n-th upload.
        if (upload && ++*seen == n)
            after();
        co_return reply;
    };
    return context;
}

// Hidden files named ".input-*" in the intent's folder. An empty list means the archiving left no
// partial copies behind.
QStringList officialLeftovers(const QUuid &intent) {
    return QDir(K5Ledger::intentDirectory(intent))
        .entryList({QStringLiteral(".input-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

TEST_F(OfficialOnce, RegistersArchivesUploadsAndCreatesOnce) {
    // The second still has an upper-case extension, which the archive must write in lower case.
    const K5OfficialRequest r = request({still("a.png"), still("b.PNG")});
    const QUuid intent = QUuid::createUuid();
    const K5OfficialResult<QUuid> submitted = submit(submission(r, intent));
    ASSERT_TRUE(submitted.ok()) << submitted.message().toStdString();
    EXPECT_EQ(submitted.value(), intent);

    const K5Job job = record(intent);
    EXPECT_EQ(job.phase, QStringLiteral("queued"));
    ASSERT_TRUE(job.runID);
    // The prefix comes from the ids the fake gives to accepted tasks in the china region.
    EXPECT_TRUE(job.runID->startsWith(QStringLiteral("task_china_")));
    ASSERT_TRUE(job.officialQuerySchedule);
    EXPECT_EQ(job.officialQuerySchedule->receiptTime, now);
    EXPECT_EQ(job.officialQuerySchedule->receiptRegion, QStringLiteral("china"));
    EXPECT_EQ(job.officialQuerySchedule->failures, 0);
    EXPECT_FALSE(job.message);
    EXPECT_EQ(job.provider, QStringLiteral("minimax"));
    EXPECT_EQ(job.workflowID, K5OfficialRequest::modelID);
    EXPECT_EQ(job.wickURL, K5Jobs::canonicalURL(QUrl::fromLocalFile(wick)));
    EXPECT_EQ(job.referenceURL, r.inputs[0].source);
    EXPECT_TRUE(job.draftRevision);
    const QMap<QString, QString> settings = *job.providerSettings;
    // Only the SHA-256 hex of the key is kept, which is what lets the key scan below expect no key
    // in any record.
    EXPECT_EQ(settings.value("charge_key_fingerprint"), K5Gateway::sha256Hex(officialStepKey));
    EXPECT_TRUE(K5OfficialRequest::isValidFileID(settings.value("input.0")));
    EXPECT_TRUE(K5OfficialRequest::isValidFileID(settings.value("input.1")));
    // The expiry is stored as seconds since the epoch. It must lie about 518400 s (6 days) ahead,
    // with 120 s of slack for a slow run.
    const double until = settings.value("input.1.until").toDouble();
    EXPECT_NEAR(until - double(QDateTime::currentSecsSinceEpoch()), 518400, 120);
    // The request stored under "request" decodes back to the confirmed request.
    EXPECT_EQ(K5OfficialTransport::decodedRequest(settings.value("request")).value(), r);

    // The archive: reference-<i>.<lower-case extension>, nothing temporary left.
    const QString folder = K5Ledger::intentDirectory(intent);
    EXPECT_EQ(k5ReadFile(folder + "reference-0.png"), k5ReadFile(r.inputs[0].source.toLocalFile()));
    EXPECT_TRUE(QFile::exists(folder + "reference-1.png"));
    EXPECT_TRUE(officialLeftovers(intent).isEmpty());

    // Two uploads and one create, each with the confirming key; the key is in no record.
    EXPECT_EQ(uploads(), 2);
    EXPECT_EQ(creates(), 1);
    // The fake logged only this test's traffic, so every request in the log, both uploads and the
    // create, must carry the confirming key.
    for (const QJsonValue &sentRequest : OfficialFake::shared().requests())
        EXPECT_EQ(OfficialFake::header(sentRequest.toObject(), "Authorization"),
                  "Bearer " + officialStepKey);
    // Every ledger file is scanned except the archived references, which hold the user's media
    // bytes.
    QDirIterator files(K5Ledger::rootDirectory(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(QStringLiteral("reference-")))
            EXPECT_FALSE(k5ReadFile(path).contains(officialStepKey.toUtf8())) << path.toStdString();
    }

    // The same intent again: nothing sent, the record unchanged.
    const K5OfficialResult<QUuid> again = submit(submission(r, intent));
    // Resubmitting the same intent returns at once, with no traffic and an unchanged record.
    EXPECT_EQ(again.value(), intent);
    EXPECT_EQ(record(intent), job);
    // Another intent for the same shot and request while the first is in flight: the first.
    const QUuid second = QUuid::createUuid();
    // A new intent for the same shot and request gets the first intent's id back and writes no
    // record of its own.
    EXPECT_EQ(submit(submission(r, second)).value(), intent);
    EXPECT_FALSE(hasRecord(second));
    EXPECT_EQ(uploads(), 2);
    EXPECT_EQ(creates(), 1);
    // The record names another shot: refused, untouched.
    const QUuid other = newShot();
    // An existing intent submitted with a different shot is refused, and its record stays as it
    // was.
    EXPECT_EQ(submit(submission(r, intent, other)).message(),
              QStringLiteral("同一投递编号已有其他工程、镜头修订或素材。"));
    EXPECT_EQ(record(intent), job);
}

TEST_F(OfficialOnce, CreateOutcomes) {
    const QString unconfirmed = K5OfficialTransport::unconfirmedMessage;
    // Each row scripts one create answer and states the phase, job message and returned message it
    // must produce. Only 429 ends the job as failed. Redirects, server errors, missing or
    // over-long ids and a timeout leave it "unknown", with the unconfirmed message and no task id.
    const struct {
        const char *name;
        QJsonObject script;
        QString phase;
        QString message; // the job's
        QString thrown;
        bool timeout = false;
    } rows[] = {
        {"429",
         {{"status", 429}, {"raw", R"({"error":{"message":"slow down"}})"}},
         "failed",
         QStringLiteral("MiniMax 官方返回 HTTP 429。"),
         QStringLiteral("MiniMax 官方返回 HTTP 429。")},
        {"500",
         {{"status", 500}, {"raw", "{}"}},
         "unknown",
         unconfirmed,
         QStringLiteral("MiniMax 官方返回 HTTP 500。")},
        {"302",
         {{"status", 302}, {"raw", ""}, {"headers", QJsonObject{{"Location", "/elsewhere"}}}},
         "unknown",
         unconfirmed,
         QStringLiteral("MiniMax 官方返回 HTTP 302。")},
        {"no task_id",
         {{"raw", R"({"base_resp":{"status_code":0}})"}},
         "unknown",
         unconfirmed,
         QStringLiteral("创建回应中没有有效官方任务编号。")},
        {"129-character id",
         {{"raw", "{\"task_id\":\"" + QString(129, u'a') + "\"}"}},
         "unknown",
         unconfirmed,
         QStringLiteral("创建回应中没有有效官方任务编号。")},
        {"time-out",
         {{"raw", R"({"task_id":"late"})"}, {"delay", 8}},
         "unknown",
         unconfirmed,
         QStringLiteral("MiniMax 官方连接中断，未收到可核实的回应。"),
         true},
    };
    for (const auto &row : rows) {
        // use() empties the fake's log and script, so each row's create count starts at zero and
        // must end at exactly one.
        OfficialFake::shared().use();
        OfficialFake::shared().script("POST", "/v2/video_generation", row.script);
        K5OfficialContext c = context();
        // The request timeout is cut to 2 s, below the fake's 8 s delay, so this row sees its
        // connection time out before any answer.
        if (row.timeout)
            c.api.control.send = [](K5Transfer transfer) -> QCoro::Task<K5Reply> {
                transfer.request.timeoutSeconds = 2;
                QCoro::Task<K5Reply> sending = K5Network::send(std::move(transfer));
                co_return co_await std::move(sending);
            };
        const QUuid intent = QUuid::createUuid();
        const K5OfficialResult<QUuid> submitted =
            submit(submission(request(), intent, newShot()), c);
        EXPECT_EQ(submitted.message(), row.thrown) << row.name;
        const K5Job job = record(intent);
        EXPECT_EQ(job.phase, row.phase) << row.name;
        EXPECT_EQ(job.message, row.message) << row.name;
        EXPECT_FALSE(job.runID) << row.name;
        // A finish time is set only for the failed phase.
        EXPECT_EQ(job.finishedAt.has_value(), row.phase == "failed") << row.name;
        EXPECT_EQ(creates(), 1) << row.name;
        // Only the 429 row carries an HTTP error whose code can be read back.
        if (QString(row.name) == "429") {
            ASSERT_TRUE(submitted.error().http());
            EXPECT_EQ(submitted.error().http()->code, 429);
        }
        // Never sent again: a manual step of the same job only records the recovery.
        K5Job again = job;
        // Advancing a copy of the job must succeed without a second create. For the unknown rows
        // the stored record's message then becomes recoveredMessage.
        const K5OfficialResult<K5Done> stepped =
            k5Wait(K5OfficialTransport::advance(&again, true, c));
        EXPECT_TRUE(stepped.ok()) << row.name << ": " << stepped.message().toStdString();
        EXPECT_EQ(creates(), 1) << row.name;
        if (row.phase == "unknown")
            EXPECT_EQ(record(intent).message, K5OfficialTransport::recoveredMessage) << row.name;
    }
}

// An intent whose create got no confirmed answer: a new confirmation of the same shot and
// request sends nothing and says why, the resume says what it did (nothing), and once the user
// marks the intent as not accepted a new request is paid for; the old one is never sent.
TEST_F(OfficialOnce, AnUnconfirmedIntentIsMarkedNotAcceptedBeforeANewOneIsPaid) {
    const K5OfficialRequest r = request();
    const QUuid first = QUuid::createUuid();
    // The create answers 500, so the first intent ends up "unknown".
    OfficialFake::shared().script("POST", "/v2/video_generation", {{"status", 500}, {"raw", "{}"}});
    ASSERT_FALSE(submit(submission(r, first)).ok());
    ASSERT_EQ(record(first).phase, QStringLiteral("unknown"));
    EXPECT_TRUE(record(first).submittedAt) << "the create's start is kept";
    EXPECT_TRUE(K5OfficialTransport::isUnconfirmed(record(first)));
    ASSERT_EQ(creates(), 1);

    // A second confirmation answers the first intent, sends nothing and writes no record.
    const QUuid second = QUuid::createUuid();
    EXPECT_EQ(submit(submission(r, second)).value(), first);
    EXPECT_FALSE(hasRecord(second));
    EXPECT_EQ(creates(), 1);
    // The store is reloaded from the ledger before standingJob looks through its jobs.
    k5Wait(store->reload());
    const std::optional<K5Job> standing = K5OfficialTransport::standingJob(
        store->jobs(), submission(r, second), K5Jobs::canonicalURL(QUrl::fromLocalFile(wick)));
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->id, first);
    // The first 8 characters of the upper-case intent, for example "1B4E28BA", as the reason
    // message quotes them.
    const QString firstShort = first.toString(QUuid::WithoutBraces).toUpper().left(8);
    EXPECT_EQ(K5OfficialTransport::standingReason(*standing),
              QStringLiteral("未发送新的付费请求：同一镜头和设置的上一请求（意图 ") + firstShort +
                  QStringLiteral("）受理结果未确认。请先核对官方控制台；确认未受理后，在其任务卡上"
                                 "标记为未受理，再重新核对用量。"));

    // The user's resume sends nothing and says so.
    K5OfficialTransport::installHook();
    const K5Result<K5Done> resumed = k5Wait(store->redownload(first, false));
    K5Jobs::officialHandler = {};
    EXPECT_EQ(resumed.message(), K5OfficialTransport::nothingSentOnResume);
    EXPECT_EQ(record(first).phase, QStringLiteral("unknown"));
    EXPECT_EQ(creates(), 1);

    // Marking needs the intent's lock and an unconfirmed official job.
    {
        // Holding the intent's lock in this process makes markNotAccepted refuse. The lock is
        // released when this scope ends.
        K5Result<K5Ledger::IntentLock> held = K5Ledger::lock(first);
        ASSERT_TRUE(held && held.value().held());
        EXPECT_EQ(k5Wait(K5OfficialTransport::markNotAccepted(store.get(), first)).message(),
                  QStringLiteral("该任务正由另一个窗口或 Agent 处理。"));
    }
    // An accepted job, one with a task id, cannot be marked. Its record must stay unchanged.
    const K5Job accepted = this->accepted();
    ASSERT_TRUE(accepted.runID);
    EXPECT_EQ(k5Wait(K5OfficialTransport::markNotAccepted(store.get(), accepted.id)).message(),
              QStringLiteral("只有受理结果未确认的官方意图可以标记为未受理。"));
    EXPECT_EQ(record(accepted.id), accepted);
    // Counted here because preparing the accepted job may already have sent a create.
    const int before = creates();

    const K5OfficialResult<K5Done> marked =
        k5Wait(K5OfficialTransport::markNotAccepted(store.get(), first));
    ASSERT_TRUE(marked.ok()) << marked.message().toStdString();
    const K5Job ended = record(first);
    EXPECT_EQ(ended.phase, QStringLiteral("failed"));
    EXPECT_EQ(ended.message, K5OfficialTransport::notAcceptedMessage);
    EXPECT_TRUE(ended.finishedAt);
    EXPECT_FALSE(ended.runID);
    // Never sent again, whatever looks at it.
    K5Job again = ended;
    // Advancing a job marked not accepted succeeds, changes nothing and sends nothing.
    EXPECT_TRUE(k5Wait(K5OfficialTransport::advance(&again, true, context())).ok());
    EXPECT_EQ(again, ended);
    EXPECT_EQ(creates(), before);

    // Now a new confirmation of the same shot and request is registered and paid for once.
    const K5OfficialResult<QUuid> paid = submit(submission(r, second));
    ASSERT_TRUE(paid.ok()) << paid.message().toStdString();
    EXPECT_EQ(paid.value(), second);
    EXPECT_EQ(record(second).phase, QStringLiteral("queued"));
    EXPECT_EQ(creates(), before + 1);
    EXPECT_EQ(record(first), ended);
}

TEST_F(OfficialOnce, AcceptedInTheInternationalRegion) {
    // A request of the international region answered with a fixed id.
    K5OfficialRequest r = request();
    r.region = K5OfficialRegion::international;
    // The international region needs its own saved key before the submission.
    ASSERT_TRUE(K5OfficialKeys::save(officialStepKey, K5OfficialRegion::international).ok());
    OfficialFake::shared().script("POST", "/v2/video_generation",
                                  {{"raw", R"({"task_id":"abc_123"})"}});
    const QUuid intent = QUuid::createUuid();
    ASSERT_TRUE(submit(submission(r, intent)).ok());
    const K5Job job = record(intent);
    EXPECT_EQ(job.runID, QStringLiteral("abc_123"));
    EXPECT_EQ(job.phase, QStringLiteral("queued"));
    EXPECT_EQ(job.officialQuerySchedule->receiptRegion, QStringLiteral("international"));
    EXPECT_EQ(job.referenceURL, std::nullopt);
    // The fake logs the region of each request, and the create is the last request logged.
    const QJsonObject create = OfficialFake::shared().requests().last().toObject();
    EXPECT_EQ(create.value("region").toString(), "international");
    EXPECT_EQ(QJsonDocument::fromJson(create.value("body").toString().toUtf8())
                  .object()
                  .value("duration"),
              QJsonValue(6));
}

TEST_F(OfficialOnce, KeySwitchedBetweenOrAfterUploads) {
    const K5OfficialRequest r = request({still("a.png"), still("b.png")});
    // The ASSERT inside this void lambda returns only from the lambda, not from the test.
    const auto switchKey = [] {
        ASSERT_TRUE(
            K5OfficialKeys::save(QStringLiteral("sk-another-account"), K5OfficialRegion::china)
                .ok());
    };
    // Between the first and the second upload.
    const QUuid intent = QUuid::createUuid();
    // The key switches once the first upload's receipt has come back, so the second upload is
    // never sent. The job keeps the first receipt and its expiry, stays "preparing" and sends no
    // create.
    const K5OfficialResult<QUuid> between =
        submit(submission(r, intent), officialAfterUpload(context(), 1, switchKey));
    EXPECT_EQ(between.message(), QStringLiteral("官方账号已切换，暂停上传剩余素材。"));
    K5Job job = record(intent);
    EXPECT_EQ(job.phase, QStringLiteral("preparing"));
    EXPECT_EQ(job.message, QStringLiteral("官方账号已切换，暂停上传剩余素材。"));
    EXPECT_TRUE(job.providerSettings->contains("input.0"));
    EXPECT_TRUE(job.providerSettings->contains("input.0.until"));
    EXPECT_FALSE(job.providerSettings->contains("input.1"));
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(creates(), 0);

    // The same intent again is bound to the other key, and a step refuses to go on with it.
    EXPECT_EQ(submit(submission(r, intent)).message(),
              QStringLiteral("此意图属于确认时的官方 Key。"));
    EXPECT_EQ(k5Wait(K5OfficialTransport::advance(&job, true, context())).message(),
              QStringLiteral("此付费意图已绑定确认时的官方 Key，请切回原 Key。"));
    // With the confirming key back, a re-check reuses the first receipt.
    ASSERT_TRUE(K5OfficialKeys::save(officialStepKey, K5OfficialRegion::china).ok());
    // With the key restored, a resubmission only returns the id. The following step uploads the
    // missing input, reuses the kept receipt and sends the one create.
    EXPECT_EQ(submit(submission(r, intent)).value(), intent) << "returned, not advanced";
    EXPECT_EQ(uploads(), 1);
    const K5OfficialResult<K5Done> resumed =
        k5Wait(K5OfficialTransport::advance(&job, true, context()));
    ASSERT_TRUE(resumed.ok()) << resumed.message().toStdString();
    EXPECT_EQ(job.phase, QStringLiteral("queued"));
    EXPECT_EQ(uploads(), 2);
    EXPECT_EQ(creates(), 1);

    // After the last upload: no create call.
    OfficialFake::shared().use();
    const QUuid late = QUuid::createUuid();
    // Here the key switches after the second and last upload. No create is sent and the job stays
    // "preparing".
    const K5OfficialResult<QUuid> after =
        submit(submission(r, late, newShot()), officialAfterUpload(context(), 2, switchKey));
    EXPECT_EQ(after.message(), QStringLiteral("官方账号在准备期间已切换，未发起付费生成。"));
    EXPECT_EQ(record(late).phase, QStringLiteral("preparing"));
    EXPECT_EQ(uploads(), 2);
    EXPECT_EQ(creates(), 0);
}

TEST_F(OfficialOnce, ReceiptsAreReusedOnlyWhileValid) {
    const K5OfficialRequest r = request({still("a.png"), still("b.png"), still("c.png")});
    const QUuid intent = QUuid::createUuid();
    // An upload refused: the job stays "preparing" with the error's text, bound to the key.
    OfficialFake::shared().script("POST", "/v1/files/upload", {{"status", 503}, {"raw", "{}"}});
    EXPECT_EQ(submit(submission(r, intent)).message(),
              QStringLiteral("MiniMax 官方返回 HTTP 503。"));
    K5Job job = record(intent);
    EXPECT_EQ(job.phase, QStringLiteral("preparing"));
    EXPECT_EQ(job.message, QStringLiteral("MiniMax 官方返回 HTTP 503。"));

    // 100 s ahead. Seventeen significant digits let the double read back exactly, so the valid row
    // only fails if parsing is wrong.
    const double later = double(QDateTime::currentSecsSinceEpoch()) + 100;
    const QString valid = QString::number(later, 'g', 17);
    const struct {
        const char *name;
        QString id;
        std::optional<QString> until;
        bool reused;
    } rows[] = {
        {"100 s ahead", "111", valid, true},
        {"expired", "111", QString::number(later - 200, 'g', 17), false},
        {"missing expiry", "111", std::nullopt, false},
        {"leading space", "111", " " + valid, false},
        {"trailing text", "111", valid + "s", false},
        {"a letter in the id", "11a", valid, false},
    };
    for (const auto &row : rows) {
        // Each row starts from an empty log and script, so the upload count belongs to that row
        // alone.
        OfficialFake::shared().use();
        K5Job step = job;
        step.providerSettings->remove("input.1");
        step.providerSettings->remove("input.2");
        step.providerSettings->insert("input.0", row.id);
        if (row.until)
            step.providerSettings->insert("input.0.until", *row.until);
        else
            step.providerSettings->remove("input.0.until");
        // The middle one expired: the first and last are reused while valid.
        step.providerSettings->insert("input.1", "222");
        step.providerSettings->insert("input.1.until", QString::number(later - 200, 'g', 17));
        step.providerSettings->insert("input.2", "333");
        step.providerSettings->insert("input.2.until", valid);
        // A 400 on the create ends each row's job as failed after its one create, so the rows stay
        // independent.
        OfficialFake::shared().scriptJson("POST", "/v2/video_generation", 400, QJsonObject{});
        k5Wait(K5OfficialTransport::advance(&step, true, context()));
        EXPECT_EQ(uploads(), row.reused ? 1 : 2) << row.name;
        const QJsonObject create = OfficialFake::shared().requests().last().toObject();
        const QJsonArray content = QJsonDocument::fromJson(create.value("body").toString().toUtf8())
                                       .object()
                                       .value("content")
                                       .toArray();
        // Entries 1 to 3 carry the three images in input order.
        ASSERT_EQ(content.size(), 4) << row.name;
        const auto idAt = [&](int i) {
            return content[i].toObject().value("image_url").toObject().value("url");
        };
        if (row.reused)
            EXPECT_EQ(idAt(1), QJsonValue("mm_file://111")) << row.name;
        EXPECT_NE(idAt(2), QJsonValue("mm_file://222")) << row.name;
        EXPECT_EQ(idAt(3), QJsonValue("mm_file://333")) << row.name;
        EXPECT_EQ(step.phase, QStringLiteral("failed")) << row.name;
        // The job of this row is finished; the next row starts from the same "preparing" copy.
    }
}

TEST_F(OfficialOnce, ShotLockIsNeverWaitedFor) {
    // While this lock is held, nothing else in the process can register the shot.
    const K5OfficialResult<K5Ledger::IntentLock> held = K5OfficialTransport::lockShot(shot);
    ASSERT_TRUE(held.ok());
    const QString locks = K5Ledger::rootDirectory() + QStringLiteral("official-shot-locks");
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(locks).constData(), &info), 0);
    // The locks folder must be private to the user, 0700, and each lock file 0600. Each file is
    // named by the upper-case shot id.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QString file = locks + "/" + shot.toString(QUuid::WithoutBraces).toUpper();
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second descriptor, even in this process, is refused at once.
    const QUuid intent = QUuid::createUuid();
    // The refusal comes at once rather than waiting for the lock. It leaves no record and sends no
    // request.
    EXPECT_EQ(submit(submission(request({still("a.png")}), intent)).message(),
              QStringLiteral("镜头正在另一窗口登记，请稍后查看原任务。"));
    EXPECT_FALSE(hasRecord(intent));
    EXPECT_EQ(OfficialFake::shared().requests().size(), 0);
    // Both locks were released: the intent's lock is free and the shot's too once ours goes.
    EXPECT_TRUE(K5Ledger::requireLock(intent).ok());
    // A lock file that is a link is not followed.
    const QUuid linked = QUuid::createUuid();
    // A symbolic link sits where a lock file would go. lockShot refuses it instead of locking
    // through it.
    ASSERT_EQ(
        ::symlink("/dev/null",
                  QFile::encodeName(locks + "/" + linked.toString(QUuid::WithoutBraces).toUpper())
                      .constData()),
        0);
    EXPECT_EQ(K5OfficialTransport::lockShot(linked).message(),
              QStringLiteral("无法登记官方投递意图。"));
}

TEST_F(OfficialOnce, ArchiveRefusalsLeaveNoRecord) {
    const QString a = still("a.png");
    const K5OfficialRequest r = request({a});
    // Edited after the confirmation.
    k5WriteFile(a, "edited");
    const QUuid edited = QUuid::createUuid();
    EXPECT_EQ(submit(submission(r, edited)).message(),
              QStringLiteral("素材在确认后已更改，请重新核对。"));
    EXPECT_FALSE(hasRecord(edited));
    EXPECT_TRUE(officialLeftovers(edited).isEmpty());

    // A FIFO put in the file's place is refused at once, not waited on.
    QFile::remove(a);
    // A FIFO at the still's path must fail with a platform error at once, not block while
    // archiving.
    ASSERT_EQ(::mkfifo(QFile::encodeName(a).constData(), 0600), 0);
    const QUuid fifo = QUuid::createUuid();
    const K5OfficialResult<QUuid> refused = submit(submission(r, fifo));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().platform()) << refused.message().toStdString();
    EXPECT_FALSE(hasRecord(fifo));

    // An archived file already in place: kept when it is the same, refused when it differs.
    QFile::remove(a);
    // A fresh still replaces the FIFO, and its request is the one archived below.
    const K5OfficialRequest fresh = request({still("a.png")});
    const QUuid intent = QUuid::createUuid();
    ASSERT_TRUE(QDir().mkpath(K5Ledger::intentDirectory(intent)));
    const QString archived = K5Ledger::intentDirectory(intent) + "reference-0.png";
    // A different file already at the archive path is refused and left untouched. An identical
    // copy is accepted and left in place.
    k5WriteFile(archived, "other bytes");
    EXPECT_EQ(K5OfficialTransport::archiveInputsNow(fresh, intent).message(),
              QStringLiteral("此意图已有不同的归档素材。"));
    EXPECT_EQ(k5ReadFile(archived), "other bytes");
    QFile::remove(archived);
    QFile::copy(a, archived);
    EXPECT_TRUE(K5OfficialTransport::archiveInputsNow(fresh, intent).ok());
    EXPECT_TRUE(officialLeftovers(intent).isEmpty());
}

TEST_F(OfficialOnce, AnAcceptedTaskWhoseRecordCannotBeSavedKeepsItsID) {
    // Every save of an accepted job fails, as on a full disk.
    K5OfficialContext c = context();
    const auto save = c.save;
    // Saves fail only for jobs carrying a task id, so the create succeeds but its result cannot be
    // recorded.
    c.save = [save](K5Job job) -> QCoro::Task<K5Result<K5Done>> {
        if (job.runID)
            co_return K5PlatformError{QStringLiteral("No space left on device")};
        QCoro::Task<K5Result<K5Done>> saving = save(std::move(job));
        co_return co_await std::move(saving);
    };
    OfficialFake::shared().script("POST", "/v2/video_generation",
                                  {{"raw", R"({"task_id":"paid_7"})"}});
    const QUuid intent = QUuid::createUuid();
    // The accepted task must be reported on stderr as one line holding the intent and the task id,
    // without the key.
    testing::internal::CaptureStderr();
    const K5OfficialResult<QUuid> submitted = submit(submission(request(), intent), c);
    const std::string said = testing::internal::GetCapturedStderr();
    // The returned message joins the save error with the task id.
    EXPECT_EQ(submitted.message(), QStringLiteral("No space left on device。官方任务编号：paid_7"));
    const QString intentText = intent.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_NE(said.find(intentText.toStdString()), std::string::npos) << said;
    EXPECT_NE(said.find("paid_7"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.find(officialStepKey.toStdString()), std::string::npos);
    // What reached the ledger is "submitting", which a later step turns into "unknown".
    K5Job job = record(intent);
    // The last record written is "submitting". A later step turns it into "unknown" and sends no
    // second create.
    EXPECT_EQ(job.phase, QStringLiteral("submitting"));
    ASSERT_TRUE(k5Wait(K5OfficialTransport::advance(&job, false, context())).ok());
    EXPECT_EQ(record(intent).phase, QStringLiteral("unknown"));
    EXPECT_EQ(creates(), 1);
}

TEST_F(OfficialOnce, ALegacyIntentIsBoundToTheKeyAndUploadsAgain) {
    const K5OfficialRequest r = request({still("a.png")});
    const QUuid intent = QUuid::createUuid();
    {
        K5Result<K5Ledger::IntentLock> lock = K5Ledger::requireLock(intent);
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(K5OfficialTransport::archiveInputsNow(r, intent).ok());
    }
    // A "preparing" job of an older version: no fingerprint, an upload receipt still valid.
    K5Job legacy;
    legacy.id = intent;
    legacy.projectID = project;
    legacy.wickURL = K5Jobs::canonicalURL(QUrl::fromLocalFile(wick));
    legacy.shotID = shot;
    legacy.prompt = QStringLiteral("a");
    legacy.duration = r.duration;
    legacy.workflowID = K5OfficialRequest::modelID;
    legacy.createdAt = now;
    legacy.phase = QStringLiteral("preparing");
    legacy.provider = QStringLiteral("minimax");
    const QString future = QString::number(double(QDateTime::currentSecsSinceEpoch()) + 100000);
    // A receipt valid far ahead but without a key fingerprint. Binding the key drops it, so the
    // input is uploaded again.
    legacy.providerSettings = QMap<QString, QString>{
        {"request", QString::fromUtf8(QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact))},
        {"input.0", "999"},
        {"input.0.until", future}};
    ASSERT_TRUE(K5Ledger::save(legacy).ok());

    const K5OfficialResult<QUuid> bound = submit(submission(r, intent));
    ASSERT_TRUE(bound.ok()) << bound.message().toStdString();
    EXPECT_EQ(bound.value(), intent);
    const K5Job job = record(intent);
    EXPECT_EQ(job.phase, QStringLiteral("queued"));
    EXPECT_EQ(job.providerSettings->value("charge_key_fingerprint"),
              K5Gateway::sha256Hex(officialStepKey));
    EXPECT_NE(job.providerSettings->value("input.0"), QStringLiteral("999"));
    EXPECT_EQ(uploads(), 1) << "the old receipt was dropped with the binding";
    EXPECT_EQ(creates(), 1);
    // A finished job no longer stands for the request: a new intent registers anew.
    K5Job failed = job;
    failed.phase = QStringLiteral("failed");
    ASSERT_TRUE(K5Ledger::save(failed).ok());
    const QUuid next = QUuid::createUuid();
    EXPECT_EQ(submit(submission(r, next)).value(), next);
    EXPECT_EQ(creates(), 2);
}

TEST(OfficialOnceGuard, IssuesThatCouldHideAJobForTheShot) {
    const QUuid project = QUuid::createUuid(), shot = QUuid::createUuid();
    const QUrl wick = QUrl::fromLocalFile(QStringLiteral("/p/film.wick"));
    const auto bound = [&](const QString &provider, QUuid p, QUrl w, QUuid s) {
        return K5Ledger::Issue{QUuid::createUuid(),
                               K5Ledger::Binding{QUuid::createUuid(), p, s, w, provider}};
    };
    const QString blocked = QStringLiteral("存在无法核对的历史任务，请先检查账本再付费提交。");
    // Only issues that could hide an official job for this shot block submission. That means an
    // issue with no binding, or one bound to "minimax" with the same project, document and shot. A
    // different provider, project, document or shot does not block.
    const struct {
        const char *name;
        K5Ledger::Issue issue;
        bool blocks;
    } rows[] = {
        {"no binding", {QUuid::createUuid(), std::nullopt}, true},
        {"the same official shot", bound("minimax", project, wick, shot), true},
        {"a member job", bound("trivo", project, wick, shot), false},
        {"another project", bound("minimax", QUuid::createUuid(), wick, shot), false},
        {"another document", bound("minimax", project, QUrl::fromLocalFile("/p/other.wick"), shot),
         false},
        {"another shot", bound("minimax", project, wick, QUuid::createUuid()), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(
            K5OfficialTransport::guardLedgerIssues({row.issue}, project, wick, shot).message(),
            row.blocks ? blocked : QString())
            << row.name;
}

// ---- Real processes: a child killed inside its create call, and two racing for one shot ----

namespace {

// When set, this variable holds the path of the child's JSON config. Its presence is what makes
// OfficialOnceChild.Act run.
const char *const officialChildConfig = "LUMO_K5_OFFICIAL_CHILD";

// Flushed at once because the parent reads these lines from a pipe. The child leaves by _exit,
// which does not flush stdio buffers.
void officialChildSay(const QString &line) {
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// A child of this test program acting on the same ledger, secrets and service.
class OfficialChild {
  public:
    // Runs this same test program filtered to OfficialOnceChild.Act. The child shares this
    // process's ledger root, secrets file, fake endpoints and certificate authority through a
    // config file. The config is named after the intent and act, so concurrent children do not
    // overwrite each other's.
    OfficialChild(const OfficialJobWorld &w, const QString &act, const QUuid &intent,
                  const K5OfficialRequest &request) {
        const QJsonObject config{
            {"act", act},
            {"root", w.ledger.dir.path()},
            {"secrets", w.credentials.dir.filePath(QStringLiteral("Secrets"))},
            {"china", OfficialFake::shared().china().toString()},
            {"international", OfficialFake::shared().international().toString()},
            {"ca", OfficialFake::shared().dir.filePath(QStringLiteral("ca.pem"))},
            {"project", json::uuidString(w.project)},
            {"wick", w.wick},
            {"shot", json::uuidString(w.shot)},
            {"intent", json::uuidString(intent)},
            {"request", request.toJson()}};
        const QString path = w.work.filePath(json::uuidString(intent) + act + ".json");
        k5WriteFile(path, QJsonDocument(config).toJson());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(officialChildConfig), path);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=OfficialOnceChild.Act")});
    }
    // A child still running, for example after a failed check, is killed so it cannot outlive the
    // test.
    ~OfficialChild() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    // The child's "ACT …" answer, without the prefix; empty when it ended without one.
    QString answer() {
        for (;;) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("ACT ")))
                    return line.mid(4);
            }
            if (process.state() == QProcess::NotRunning || !process.waitForReadyRead(120000))
                return {};
        }
    }

    QProcess process;
};

} // namespace

// The child's side; skipped in a normal run.
TEST(OfficialOnceChild, Act) {
    // Unset in a normal run, so the test skips.
    const QString configPath = qEnvironmentVariable(officialChildConfig);
    if (configPath.isEmpty())
        GTEST_SKIP() << "runs only as a child of the paid submission tests";
    const QJsonObject c = QJsonDocument::fromJson(k5ReadFile(configPath)).object();
    // The ledger root, secrets, endpoints and certificate authority are all pointed at the
    // parent's, so the child acts on the same state.
    AppPaths::setRootForTesting(c.value("root").toString());
    FileSecretStore secrets(c.value("secrets").toString());
    SecretStore::setSharedForTesting(&secrets);
    K5OfficialTesting::setEndpoints(QUrl(c.value("china").toString()),
                                    QUrl(c.value("international").toString()),
                                    QSslCertificate::fromPath(c.value("ca").toString()));
    const QUuid intent = *json::parseUuid(c.value("intent").toString());
    K5Jobs store;
    if (c.value("act") == "submit") {
        const K5OfficialSubmission submission{
            *json::parseUuid(c.value("project").toString()),
            QUrl::fromLocalFile(c.value("wick").toString()),
            *json::parseUuid(c.value("shot").toString()),
            QStringLiteral("a"),
            K5OfficialRequest::fromJson(c.value("request")).value(),
            intent};
        // Said before the submission, so the parent knows the child got that far.
        officialChildSay(QStringLiteral("STARTED"));
        const K5OfficialResult<QUuid> done = k5Wait(K5OfficialTransport::submitOfficial(
            &store, submission, K5OfficialContext::of(K5OfficialAPI::shared(), store)));
        officialChildSay(done ? QStringLiteral("ACT ok ") + json::uuidString(done.value())
                              : QStringLiteral("ACT error ") + done.message());
    } else if (c.value("act") == "poll") {
        // As a restarted program's polling pass: the hook, under the intent's lock.
        K5OfficialTransport::installHook();
        // As in a restarted program's polling, the job is handled under its intent's lock and
        // saved only when handling changed it.
        K5Result<K5Ledger::IntentLock> lock = K5Ledger::requireLock(intent);
        const K5Job job = K5Ledger::loadJob(intent).value();
        const K5Result<K5Job> handled = k5Wait(K5Jobs::continueOfficial(job, false));
        if (handled && !(handled.value() == job))
            K5Ledger::save(handled.value());
        // The reply is "ACT " followed by the phase, or by "error" and the message. The child then
        // leaves by _exit(0), which skips static destructors and test teardown.
        officialChildSay(
            QStringLiteral("ACT ") +
            (handled ? handled.value().phase : QStringLiteral("error ") + handled.message()));
    }
    ::_exit(0);
}

TEST_F(OfficialOnce, AChildKilledInsideItsCreateCallIsNeverSentAgain) {
    // The service logs the create and holds its answer; the child is killed meanwhile.
    OfficialFake::shared().script("POST", "/v2/video_generation",
                                  {{"raw", R"({"task_id":"late_1"})"}, {"delay", 30}});
    const QUuid intent = QUuid::createUuid();
    {
        OfficialChild child(*this, "submit", intent, request());
        QElapsedTimer waited;
        waited.start();
        // Polls every 50 ms until the create is logged, giving up after 120 s or when the child
        // exits on its own.
        while (creates() == 0 && waited.elapsed() < 120000 &&
               child.process.state() != QProcess::NotRunning)
            QThread::msleep(50);
        ASSERT_EQ(creates(), 1) << "the child never sent its create call";
        child.process.kill();
        ASSERT_TRUE(child.process.waitForFinished(30000));
        // A kill shows as a crash exit.
        EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
    }
    const K5Job stopped = record(intent);
    // Killed mid-call, the ledger holds "submitting" with no task id.
    EXPECT_EQ(stopped.phase, QStringLiteral("submitting"));
    EXPECT_FALSE(stopped.runID);

    // A restarted program: "unknown", nothing sent.
    OfficialChild restarted(*this, "poll", intent, request());
    EXPECT_EQ(restarted.answer(), QStringLiteral("unknown"));
    const K5Job unknown = record(intent);
    EXPECT_EQ(unknown.phase, QStringLiteral("unknown"));
    EXPECT_EQ(unknown.message, K5OfficialTransport::recoveredMessage);
    // The same intent submitted again by another process: its id, nothing sent.
    OfficialChild again(*this, "submit", intent, request());
    EXPECT_EQ(again.answer(), QStringLiteral("ok ") + json::uuidString(intent));
    EXPECT_EQ(creates(), 1);
    EXPECT_EQ(uploads(), 0);
}

TEST_F(OfficialOnce, TwoProcessesRaceOneShot) {
    const K5OfficialRequest r = request({still("a.png")});
    const QString busy = QStringLiteral("镜头正在另一窗口登记，请稍后查看原任务。");
    // This process is registering the shot: the child fails at once and leaves no record.
    {
        // While this process holds the shot lock, a child's submission fails at once with the busy
        // message and leaves no record or request. The lock is released at the end of the scope.
        const K5OfficialResult<K5Ledger::IntentLock> held = K5OfficialTransport::lockShot(shot);
        ASSERT_TRUE(held.ok());
        const QUuid intent = QUuid::createUuid();
        OfficialChild child(*this, "submit", intent, r);
        EXPECT_EQ(child.answer(), QStringLiteral("error ") + busy);
        EXPECT_FALSE(hasRecord(intent));
        EXPECT_EQ(OfficialFake::shared().requests().size(), 0);
    }
    // Two children at once, each with its own intent: one job, one create.
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    OfficialChild a(*this, "submit", first, r);
    OfficialChild b(*this, "submit", second, r);
    // Both children submit at once with different intents. Exactly one record must exist, and it
    // must be queued.
    const QString answers[] = {a.answer(), b.answer()};
    ASSERT_NE(hasRecord(first), hasRecord(second))
        << answers[0].toStdString() << " / " << answers[1].toStdString();
    const QUuid registered = hasRecord(first) ? first : second;
    EXPECT_EQ(record(registered).phase, QStringLiteral("queued"));
    // Each child answers either with the winner's id or with the busy message.
    for (const QString &answer : answers)
        EXPECT_TRUE(answer == QStringLiteral("ok ") + json::uuidString(registered) ||
                    answer == QStringLiteral("error ") + busy)
            << answer.toStdString();
    EXPECT_EQ(creates(), 1);
    EXPECT_EQ(uploads(), 1);
}
