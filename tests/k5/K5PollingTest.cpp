// The polling passes, cancellation and re-download against the member fake's run state
// machine, real ledger files and real locks; the pause between passes on a ManualMainLoop.
#include "K5SubmitFixtures.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>

namespace {

// A file's identity and time: an unchanged stamp means the file was not written.
QString fileStamp(const QString &path) {
    // Combines the inode number with the modification time to the nanosecond, so both an in-place
    // write and a replacement by a new file change the stamp. A file that cannot be stat'ed gives
    // an empty string.
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QString::number(info.st_ino) + u':' + QString::number(info.st_mtim.tv_sec) + u'.' +
           QString::number(info.st_mtim.tv_nsec);
}

// Builds the run states the fake reports in turn, one per query. The four-second test shows this
// when queued, running and succeeded arrive on three passes.
QJsonArray statuses(std::initializer_list<const char16_t *> names) {
    QJsonArray list;
    for (const char16_t *name : names)
        list.append(QJsonObject{{u"status"_s, QString::fromUtf16(name)}});
    return list;
}

// Holds the shared main loop on a manual one for one test.
class ManualLoopScope {
  public:
    // The member is built before the constructor body runs, so its address is valid when
    // installed. The destructor clears the shared pointer so that no later test reaches this loop
    // after it is destroyed.
    ManualMainLoop loop;
    ManualLoopScope() { MainLoop::setShared(&loop); }
    ~ManualLoopScope() { MainLoop::setShared(nullptr); }
};

} // namespace

// One pass over five jobs, each taking a different branch of the pass.
TEST(K5Polling, PassTable) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // A running job, one whose run has succeeded, one left "submitting" without a run, the
    // same held by its submission, and a finished one.
    const K5Job running = s.runningJob(k5UniqueRun(), statuses({u"running"}));
    const K5Job done = s.runningJob(k5UniqueRun(), statuses({u"succeeded"}));
    // A job left "submitting" with no run id and no lock. The pass cannot tell whether the service
    // received it, so it marks it unknown and asks the user to recover by the original intent.
    K5Job lost = k5MemberJob(s.document);
    lost.projectID = s.project;
    lost.memberID = u"member:abc"_s;
    lost.phase = u"submitting"_s;
    ASSERT_TRUE(K5Ledger::save(lost));
    K5Job held = lost;
    held.id = QUuid::createUuid();
    ASSERT_TRUE(K5Ledger::save(held));
    // Holding the intent lock on held shows that the pass skips a job another holder is working
    // on, leaving its phase and message untouched.
    K5Result<K5Ledger::IntentLock> holding = K5Ledger::lock(held.id);
    ASSERT_TRUE(holding && holding.value().held());
    K5Job finished = s.runningJob(k5UniqueRun(), statuses({u"running"}));
    finished.phase = u"failed"_s;
    ASSERT_TRUE(K5Ledger::save(finished));

    // Credentials are looked up once for the whole pass, not once per job.
    const quint64 reads = K5Credentials::lookupCount();
    k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(K5Credentials::lookupCount() - reads, 1u);
    EXPECT_EQ(s.stored(running.id).phase, u"running"_s);
    EXPECT_EQ(s.stored(done.id).phase, u"ready"_s);
    // The succeeded run's take is downloaded in the same pass, so ready comes with a file on disk.
    EXPECT_TRUE(QFileInfo(s.stored(done.id).fileURL->toLocalFile()).isFile());
    EXPECT_EQ(s.stored(lost.id).phase, u"unknown"_s);
    EXPECT_EQ(s.stored(lost.id).message, u"生成响应未确认。请按原意图恢复。"_s);
    EXPECT_EQ(s.stored(held.id).phase, u"submitting"_s);
    EXPECT_FALSE(s.stored(held.id).message);
    EXPECT_EQ(s.stored(finished.id).phase, u"failed"_s);
    // A failed job is not queried again.
    EXPECT_EQ(s.count(u"GET"_s, u"/v1/runs/"_s + *finished.runID), 0);

    // A second pass over unchanged runs writes nothing.
    const QString stamp = fileStamp(K5Ledger::jobURL(running.id));
    k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(fileStamp(K5Ledger::jobURL(running.id)), stamp);
    // Released only at the end so that both passes see the lock held.
    holding.value().unlock();
}

// A run whose reported workflow differs from the job's is recorded as a mismatch and the phase is
// kept. The same mismatch on the next pass causes no second write.
TEST(K5Polling, FailureRecordedOnce) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    K5Job job = s.runningJob(k5UniqueRun(), statuses({u"running"}));
    // The service names another recipe for the run.
    QJsonObject wrong = K5SubmitScope::runObject(job);
    wrong.insert(u"workflow_id"_s, u"other"_s);
    s.control(u"run"_s,
              {{u"id"_s, *job.runID}, {u"run"_s, wrong}, {u"states"_s, statuses({u"running"})}});
    k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(s.stored(job.id).message, u"任务身份或状态不匹配。"_s);
    EXPECT_EQ(s.stored(job.id).phase, u"queued"_s);
    const QString stamp = fileStamp(K5Ledger::jobURL(job.id));
    k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(fileStamp(K5Ledger::jobURL(job.id)), stamp);
}

// Without the API key the member service is not connected, so member jobs stay queued.
// Official-provider jobs are still handed to the handler, and one returned unchanged is not saved.
TEST(K5Polling, NotConnectedLeavesMemberJobs) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    const K5Job job = s.runningJob(k5UniqueRun(), statuses({u"succeeded"}));
    K5Job official = k5MemberJob(s.document);
    official.provider = u"minimax"_s;
    official.runID = u"task-1"_s;
    official.phase = u"queued"_s;
    ASSERT_TRUE(K5Ledger::save(official));
    int handed = 0;
    // Counts the hand-overs and checks that the pass passes jobs as automatic, not manual.
    K5Jobs::officialHandler = [&handed](K5Job job, bool manual) -> QCoro::Task<K5Result<K5Job>> {
        ++handed;
        EXPECT_FALSE(manual);
        co_return job;
    };
    qunsetenv("TRIVO_API_KEY");
    const QString stamp = fileStamp(K5Ledger::jobURL(official.id));
    k5Wait(s.jobs->pollOnce());
    EXPECT_FALSE(s.jobs->connected());
    EXPECT_EQ(s.stored(job.id).phase, u"queued"_s);
    EXPECT_EQ(handed, 1);
    // Handed back unchanged: not saved.
    EXPECT_EQ(fileStamp(K5Ledger::jobURL(official.id)), stamp);
}

// The pass hands an official job to the handler only when its query schedule allows it. Paused
// jobs and jobs before retryAt are skipped; jobs at retryAt or with no retry time are handed over.
TEST(K5Polling, OfficialSchedule) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    ManualLoopScope manual;
    // now comes from the manual loop, so time does not move between cases and "retry now" sits
    // exactly at retryAt.
    const double now = k5ReferenceSeconds(manual.loop.now());
    struct Case {
        const char *name;
        bool paused;
        std::optional<double> retryAt;
        bool handed;
    };
    const Case cases[] = {
        {"paused", true, std::nullopt, false},
        {"retry later", false, now + 10, false},
        {"retry now", false, now, true},
        {"no retry time", false, std::nullopt, true},
    };
    for (const Case &c : cases) {
        K5Job official = k5MemberJob(s.document);
        official.provider = u"minimax"_s;
        official.runID = u"task-1"_s;
        official.phase = u"queued"_s;
        K5OfficialQuerySchedule schedule;
        schedule.paused = c.paused;
        schedule.retryAt = c.retryAt;
        official.officialQuerySchedule = schedule;
        ASSERT_TRUE(K5Ledger::save(official));
        int handed = 0;
        // handed counts only this case's job, so an earlier case's job does not count. The message
        // stamp shows that the handler's result was saved.
        K5Jobs::officialHandler = [&](K5Job job, bool) -> QCoro::Task<K5Result<K5Job>> {
            handed += job.id == official.id;
            job.message = u"查询过"_s;
            co_return job;
        };
        k5Wait(s.jobs->pollOnce());
        EXPECT_EQ(handed == 1, c.handed) << c.name;
        EXPECT_EQ(s.stored(official.id).message == u"查询过"_s, c.handed) << c.name;
        // Out of the way of the next case.
        official.phase = u"ready"_s;
        ASSERT_TRUE(K5Ledger::save(official));
    }
    // Without a handler the job says so.
    K5Jobs::officialHandler = {};
    K5Job official = k5MemberJob(s.document);
    official.provider = u"minimax"_s;
    official.runID = u"task-2"_s;
    official.phase = u"queued"_s;
    ASSERT_TRUE(K5Ledger::save(official));
    k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(s.stored(official.id).message, u"官方连接尚未就绪。"_s);
}

// The first pass starts at once and each later one waits four seconds on the shared loop. The fake
// advances one state per pass, so queued, running and ready appear over three passes.
TEST(K5Polling, PassesFourSecondsApart) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    ManualLoopScope manual;
    const K5Job job = s.runningJob(k5UniqueRun(), statuses({u"queued", u"running", u"succeeded"}));
    QSignalSpy passes(s.jobs.get(), &K5Jobs::pollPassFinished);
    s.jobs->startPolling();
    // A second start must not add a second timer; the pendingCount of 1 below confirms it.
    s.jobs->startPolling(); // once per store
    ASSERT_TRUE(passes.wait(60000));
    EXPECT_EQ(s.stored(job.id).phase, u"queued"_s);
    EXPECT_EQ(manual.loop.pendingCount(), 1u);
    // Nothing runs before the pause has passed.
    manual.loop.advance(3.9);
    QCoreApplication::processEvents();
    EXPECT_EQ(passes.size(), 1);
    manual.loop.advance(0.1);
    ASSERT_TRUE(passes.wait(60000));
    EXPECT_EQ(s.stored(job.id).phase, u"running"_s);
    manual.loop.advance(4);
    ASSERT_TRUE(passes.wait(60000));
    EXPECT_EQ(s.stored(job.id).phase, u"ready"_s);
    EXPECT_EQ(passes.size(), 3);
    // The store is destroyed with a timer pending; the advance below checks that the timer then
    // finds nothing to poll.
    s.jobs.reset(); // the pending timer finds the store gone
    manual.loop.advance(4);
}

TEST(K5Cancel, LocalAndRefused) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // "preparing" without a run: stopped here, nothing asked of the service.
    K5Job preparing = k5MemberJob(s.document);
    preparing.projectID = s.project;
    preparing.memberID = u"member:abc"_s;
    ASSERT_TRUE(K5Ledger::save(preparing));
    // Comparing the listing count before and after proves that a job without a run asks nothing of
    // the service.
    const qsizetype listings = s.count(u"GET"_s, u"/v1/runs"_s);
    ASSERT_TRUE(k5Wait(s.jobs->cancel(preparing.id)));
    const K5Job stopped = s.stored(preparing.id);
    EXPECT_EQ(stopped.phase, u"cancelled"_s);
    EXPECT_EQ(stopped.message, u"已在本机停止，生成请求尚未发出。"_s);
    EXPECT_EQ(stopped.cancellationStage(), u"stopped_before_submission"_s);
    EXPECT_EQ(s.count(u"GET"_s, u"/v1/runs"_s), listings);

    // Another provider: refused, no cancel intent written.
    K5Job official = preparing;
    official.id = QUuid::createUuid();
    official.provider = u"minimax"_s;
    ASSERT_TRUE(K5Ledger::save(official));
    // A provider with no remote cancel is refused and leaves no cancel-intent file in the job's
    // intent directory.
    EXPECT_EQ(k5Wait(s.jobs->cancel(official.id)).message(), u"该提供方没有可用的远端取消操作。"_s);
    EXPECT_FALSE(
        QFileInfo::exists(K5Ledger::intentDirectory(official.id) + u"cancel-intent.json"_s));

    // Finished: nothing written.
    K5Job ready = preparing;
    ready.id = QUuid::createUuid();
    ready.phase = u"ready"_s;
    ASSERT_TRUE(K5Ledger::save(ready));
    // A finished job cancels successfully but writes no intent.
    ASSERT_TRUE(k5Wait(s.jobs->cancel(ready.id)));
    EXPECT_FALSE(QFileInfo::exists(K5Ledger::intentDirectory(ready.id) + u"cancel-intent.json"_s));

    // Another member: refused, no cancel intent.
    K5Job theirs = preparing;
    theirs.id = QUuid::createUuid();
    theirs.memberID = u"member:zzz"_s;
    ASSERT_TRUE(K5Ledger::save(theirs));
    EXPECT_EQ(k5Wait(s.jobs->cancel(theirs.id)).message(), u"请使用投递时的成员身份取消。"_s);
    // A different member is refused and no local cancellation is recorded.
    EXPECT_FALSE(s.stored(theirs.id).localCancellation.value_or(false));

    // Busy: recorded and left to the holder.
    K5Job busy = preparing;
    busy.id = QUuid::createUuid();
    ASSERT_TRUE(K5Ledger::save(busy));
    // While another holder has the lock, cancel only records localCancellation and succeeds. The
    // phase stays preparing until the next pass, after the unlock, turns it into cancelled.
    K5Result<K5Ledger::IntentLock> holding = K5Ledger::lock(busy.id);
    ASSERT_TRUE(k5Wait(s.jobs->cancel(busy.id)));
    EXPECT_EQ(s.stored(busy.id).phase, u"preparing"_s);
    EXPECT_TRUE(s.stored(busy.id).localCancellation.value_or(false));
    holding.value().unlock();
    // The next pass applies it.
    k5Wait(s.jobs->pollOnce());
    EXPECT_EQ(s.stored(busy.id).phase, u"cancelled"_s);
}

// Remote cancel of a job that has a run. Each row sets how the service reports the run, its states
// and its cancel reply, then checks whether a cancel POST went out, the resulting phase and the
// failure sentence.
TEST(K5Cancel, RemoteTable) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    const QString unverified = u"原任务编号、配方或幂等回执无法核实。"_s;
    const QString noReceipt = u"尚无可核实的服务端取消回执。"_s;
    struct Case {
        const char *name;
        std::function<QJsonObject(QJsonObject)> run; // the run as the service reports it
        QJsonArray states;
        QJsonValue cancelReply; // null: the fake's own
        QString phase;
        QString failure; // empty: succeeds
        bool posted;
    };
    // same keeps the run as reported, while without drops one key, so a row can test a run missing
    // its idempotency key or version.
    const auto same = [](QJsonObject run) { return run; };
    const auto without = [](const char16_t *key) {
        return [key](QJsonObject run) {
            run.remove(QString::fromUtf16(key));
            return run;
        };
    };
    // A queued run takes the cancel POST, and a run already marked cancel_requested or already
    // succeeded needs none. A missing key or an unknown status is refused as unverified before any
    // POST. A cancel reply still showing running means the POST went out but no receipt proves the
    // cancel.
    const Case cases[] = {
        {"queued, cancel accepted",
         same,
         statuses({u"queued"}),
         QJsonValue(),
         u"running"_s,
         {},
         true},
        {"already asked",
         same,
         QJsonArray{QJsonObject{{u"status"_s, u"queued"_s}, {u"cancel_requested"_s, true}}},
         QJsonValue(),
         u"queued"_s,
         {},
         false},
        {"succeeded", same, statuses({u"succeeded"}), QJsonValue(), u"ready"_s, {}, false},
        {"no idempotency key", without(u"idempotency_key"), statuses({u"queued"}), QJsonValue(),
         u"queued"_s, unverified, false},
        {"no version", without(u"workflow_version"), statuses({u"queued"}), QJsonValue(),
         u"queued"_s, unverified, false},
        {"unknown status", same, statuses({u"paused"}), QJsonValue(), u"queued"_s, unverified,
         false},
        {"cancel reply still running", same, statuses({u"running"}), QJsonValue(u"running"_s),
         u"queued"_s, noReceipt, true},
    };
    for (const Case &c : cases) {
        const QString run = k5UniqueRun();
        K5Job job = s.runningJob(run, c.states);
        s.control(u"run"_s,
                  {{u"id"_s, run},
                   {u"run"_s, c.run(K5SubmitScope::runObject(job))},
                   {u"states"_s, c.states},
                   {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                           {u"node_id"_s, u"214"_s},
                                                           {u"sha256"_s, u"$video"_s}}}}});
        // A string cancelReply becomes the run object with that status as the fake's reply;
        // otherwise the null value leaves the fake's own reply.
        QJsonValue reply;
        if (c.cancelReply.isString()) {
            QJsonObject object = K5SubmitScope::runObject(job);
            object.insert(u"status"_s, c.cancelReply);
            reply = object;
        }
        s.control(u"cancel"_s, {{u"reply"_s, reply}});
        // Counting POSTs before and after isolates this row's cancel from earlier rows on the same
        // fake.
        const qsizetype posts = s.count(u"POST"_s, u"/v1/runs/"_s + run + u"/cancel"_s);
        const K5Result<K5Done> cancelled = k5Wait(s.jobs->cancel(job.id));
        const K5Job after = s.stored(job.id);
        EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs/"_s + run + u"/cancel"_s) - posts, c.posted ? 1 : 0)
            << c.name;
        // Every row, success or failure, records the local cancellation.
        EXPECT_TRUE(after.localCancellation.value_or(false)) << c.name;
        if (c.failure.isEmpty()) {
            EXPECT_TRUE(cancelled) << c.name << ": " << qPrintable(cancelled.message());
            EXPECT_FALSE(after.cancellationNeedsCheck) << c.name;
            EXPECT_EQ(after.phase, c.phase) << c.name;
        } else {
            EXPECT_EQ(cancelled.message(), c.failure) << c.name;
            // A failure is stored as the fixed local-record sentence followed by the failure
            // sentence.
            EXPECT_EQ(after.message, u"本机已记录取消，可手动核对原任务。"_s + c.failure) << c.name;
            EXPECT_TRUE(after.cancellationNeedsCheck.value_or(false)) << c.name;
            // The pass leaves a cancellation that waits for the user alone.
            const QString stamp = fileStamp(K5Ledger::jobURL(job.id));
            k5Wait(s.jobs->pollOnce());
            EXPECT_EQ(fileStamp(K5Ledger::jobURL(job.id)), stamp) << c.name;
        }
    }
}

// A cancel refused for an unverifiable run can be retried. Once the run proves itself, the second
// cancel clears the check flag and records acceptance.
TEST(K5Cancel, SecondCancelAppliesAgain) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    const QString run = k5UniqueRun();
    K5Job job = s.runningJob(run, statuses({u"queued"}));
    QJsonObject broken = K5SubmitScope::runObject(job);
    broken.remove(u"idempotency_key"_s);
    s.control(u"run"_s, {{u"id"_s, run}, {u"run"_s, broken}, {u"states"_s, statuses({u"queued"})}});
    ASSERT_FALSE(k5Wait(s.jobs->cancel(job.id)));
    EXPECT_TRUE(s.stored(job.id).cancellationNeedsCheck.value_or(false));
    // The service now proves the run: the user's second cancel goes all the way.
    s.control(u"run"_s, {{u"id"_s, run},
                         {u"run"_s, K5SubmitScope::runObject(job)},
                         {u"states"_s, statuses({u"queued"})}});
    const K5Result<K5Done> again = k5Wait(s.jobs->cancel(job.id));
    ASSERT_TRUE(again) << qPrintable(again.message());
    const K5Job after = s.stored(job.id);
    EXPECT_FALSE(after.cancellationNeedsCheck);
    EXPECT_TRUE(after.cancelRequested.value_or(false));
    EXPECT_EQ(after.cancellationStage(), u"accepted"_s);
}

// An unknown job whose run does not appear in an empty listing keeps its phase and is flagged for
// a manual check.
TEST(K5Cancel, UnsubmittedRunNotListed) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    K5Job job = k5MemberJob(s.document);
    job.projectID = s.project;
    job.memberID = u"member:abc"_s;
    job.phase = u"unknown"_s;
    ASSERT_TRUE(K5Ledger::save(job));
    s.control(u"listing"_s, {{u"data"_s, QJsonArray{}}});
    ASSERT_TRUE(k5Wait(s.jobs->cancel(job.id)));
    const K5Job after = s.stored(job.id);
    EXPECT_EQ(after.phase, u"unknown"_s);
    EXPECT_EQ(after.message, u"尚未查到原任务。可手动核对取消进度。"_s);
    EXPECT_TRUE(after.cancellationNeedsCheck.value_or(false));
}

TEST(K5Redownload, Table) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // A take fetched once by the pass.
    const K5Job job = s.runningJob(k5UniqueRun(), statuses({u"succeeded"}));
    k5Wait(s.jobs->pollOnce());
    K5Job ready = s.stored(job.id);
    ASSERT_EQ(ready.phase, u"ready"_s);
    const QString take = ready.fileURL->toLocalFile();

    // Intact: no request, no write.
    const qsizetype seen = K5MemberFake::shared().requests().size();
    const QString stamp = fileStamp(K5Ledger::jobURL(job.id));
    ASSERT_TRUE(k5Wait(s.jobs->redownload(job.id, false)));
    EXPECT_EQ(K5MemberFake::shared().requests().size(), seen);
    EXPECT_EQ(fileStamp(K5Ledger::jobURL(job.id)), stamp);

    // Replaced by other bytes: refused, both kept.
    const QByteArray original = k5ReadFile(take);
    // Replaced bytes are refused, and both the altered file and the phase stay as they are.
    k5WriteFile(take, "other bytes");
    EXPECT_EQ(k5Wait(s.jobs->redownload(job.id, false)).message(),
              u"归档文件已被修改。请先保留或移走冲突文件，再补下载。"_s);
    EXPECT_EQ(k5ReadFile(take), "other bytes");
    EXPECT_EQ(s.stored(job.id).phase, u"ready"_s);

    // A FIFO at the take's place is a file error at once, never a wait.
    ASSERT_TRUE(QFile::remove(take));
    ASSERT_EQ(::mkfifo(QFile::encodeName(take).constData(), 0600), 0);
    const K5Result<K5Done> fifo = k5Wait(s.jobs->redownload(job.id, false));
    ASSERT_FALSE(fifo);
    EXPECT_TRUE(fifo.error().platform()) << qPrintable(fifo.message());
    EXPECT_EQ(s.stored(job.id).phase, u"ready"_s);

    // So is a device.
    K5Job device = s.stored(job.id);
    device.id = QUuid::createUuid();
    // Reading /dev/zero never reaches an end, so it too must give a platform error.
    device.fileURL = QUrl::fromLocalFile(u"/dev/zero"_s);
    ASSERT_TRUE(K5Ledger::save(device));
    const K5Result<K5Done> zero = k5Wait(s.jobs->redownload(device.id, false));
    ASSERT_FALSE(zero);
    EXPECT_TRUE(zero.error().platform()) << qPrintable(zero.message());

    // Missing: fetched again from the run, no new run.
    ASSERT_TRUE(QFile::remove(take));
    const K5Result<K5Done> fetched = k5Wait(s.jobs->redownload(job.id, false));
    ASSERT_TRUE(fetched) << qPrintable(fetched.message());
    EXPECT_EQ(s.stored(job.id).phase, u"ready"_s);
    EXPECT_EQ(k5ReadFile(take), original);
    EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey()), 0);

    // Missing without a run id: refused, still "ready".
    K5Job orphan = s.stored(job.id);
    orphan.id = QUuid::createUuid();
    orphan.runID.reset();
    orphan.fileURL = QUrl::fromLocalFile(s.documents.filePath(u"gone.mp4"_s));
    ASSERT_TRUE(K5Ledger::save(orphan));
    EXPECT_EQ(k5Wait(s.jobs->redownload(orphan.id, false)).message(),
              u"缺少可恢复的服务端任务编号。"_s);
    EXPECT_EQ(s.stored(orphan.id).phase, u"ready"_s);

    // Without a digest record.
    K5Job unrecorded = orphan;
    unrecorded.id = QUuid::createUuid();
    unrecorded.sha256.reset();
    ASSERT_TRUE(K5Ledger::save(unrecorded));
    EXPECT_EQ(k5Wait(s.jobs->redownload(unrecorded.id, false)).message(),
              u"已完成任务缺少原片校验记录。"_s);

    // Busy: quiet returns, otherwise refused.
    K5Result<K5Ledger::IntentLock> holding = K5Ledger::lock(job.id);
    ASSERT_TRUE(holding && holding.value().held());
    EXPECT_TRUE(k5Wait(s.jobs->redownload(job.id, true)));
    EXPECT_EQ(k5Wait(s.jobs->redownload(job.id, false)).message(),
              u"该任务正由另一个窗口或 Agent 处理。"_s);
    holding.value().unlock();

    // Failed and cancelled jobs are left alone.
    for (const char16_t *phase : {u"failed", u"cancelled"}) {
        K5Job ended = s.stored(job.id);
        ended.id = QUuid::createUuid();
        ended.phase = QString::fromUtf16(phase);
        ASSERT_TRUE(K5Ledger::save(ended));
        const QString before = fileStamp(K5Ledger::jobURL(ended.id));
        EXPECT_TRUE(k5Wait(s.jobs->redownload(ended.id, false)));
        EXPECT_EQ(fileStamp(K5Ledger::jobURL(ended.id)), before);
    }
}

// Quiet re-download with a recorded cancel intent. Before the service accepts it, nothing is
// asked; once cancelRequested is set, a quiet call refreshes the run. A non-quiet call applies the
// cancellation and queries the run again.
TEST(K5Redownload, QuietCancellation) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    const QString run = k5UniqueRun();
    K5Job job = s.runningJob(run, statuses({u"running"}));
    ASSERT_TRUE(K5Ledger::recordCancelIntent(job, u"member:abc"_s));
    // Quiet, not yet accepted by the service: nothing asked.
    ASSERT_TRUE(k5Wait(s.jobs->redownload(job.id, true)));
    EXPECT_EQ(s.count(u"GET"_s, u"/v1/runs/"_s + run), 0);
    // Accepted: the quiet call refreshes the run.
    job = s.stored(job.id);
    job.cancelRequested = true;
    ASSERT_TRUE(K5Ledger::save(job));
    ASSERT_TRUE(k5Wait(s.jobs->redownload(job.id, true)));
    EXPECT_EQ(s.count(u"GET"_s, u"/v1/runs/"_s + run), 1);
    // Not quiet: the cancellation is applied.
    ASSERT_TRUE(k5Wait(s.jobs->redownload(job.id, false)));
    EXPECT_EQ(s.count(u"GET"_s, u"/v1/runs/"_s + run), 2);
}
