// The job store: its reload publishes only what changed, counts unreadable intents, keeps its
// list when the root cannot be listed and reads only changed intents again; its member identity
// is confirmed through "/auth/me" at most once a minute per credential; a large ledger is rescanned
// intent by intent on several threads.
#include "K5JobFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/jobs/K5LedgerScan.h"
#include "platform/MainLoop.h"

#include <QSignalSpy>

namespace {

// A store of the test's own over the test's ledger, its first reload done.
struct StoreScope {
    K5LedgerScope ledger;
    K5CredentialScope credentials;
    std::unique_ptr<K5Jobs> jobs;
    StoreScope() {
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
    }
};

int authCalls() {
    int calls = 0;
    for (const QJsonValue &request : K5MemberFake::shared().requests())
        if (request.toObject().value(u"path"_s).toString() == u"/auth/me"_s)
            ++calls;
    return calls;
}

} // namespace

TEST(K5JobStore, UnchangedReloadPublishesNothing) {
    StoreScope s;
    const K5Job job = k5MemberJob();
    ASSERT_TRUE(K5Ledger::save(job));
    QSignalSpy jobsSpy(s.jobs.get(), &K5Jobs::jobsChanged);
    QSignalSpy warningSpy(s.jobs.get(), &K5Jobs::ledgerWarningChanged);
    k5Wait(s.jobs->reload());
    ASSERT_EQ(s.jobs->jobs().size(), 1);
    EXPECT_EQ(s.jobs->jobs()[0], job);
    EXPECT_EQ(jobsSpy.count(), 1);
    k5Wait(s.jobs->reload());
    EXPECT_EQ(jobsSpy.count(), 1) << "nothing changed, nothing announced";
    EXPECT_EQ(warningSpy.count(), 0);
    EXPECT_EQ(s.jobs->canonicalWickPath(job.id), job.wickURL.toLocalFile());
}

TEST(K5JobStore, WarningsCountUnreadableIntentsAndKeepTheList) {
    StoreScope s;
    const K5Job good = k5MemberJob();
    ASSERT_TRUE(K5Ledger::save(good));
    for (int i = 0; i < 3; ++i) {
        const K5Job broken = k5MemberJob();
        ASSERT_TRUE(K5Ledger::save(broken));
        k5WriteFile(K5Ledger::jobURL(broken.id), "{\"id\":");
    }
    k5Wait(s.jobs->reload());
    EXPECT_EQ(s.jobs->jobs().size(), 1);
    EXPECT_EQ(s.jobs->ledgerWarning(),
              u"有 3 条本地任务记录无法读取，文件已保留，可在任务账本核对。"_s);

    // The root becomes a file: the list stays and the warning says the folder is unreadable,
    // announced on every failed reload.
    QSignalSpy warningSpy(s.jobs.get(), &K5Jobs::ledgerWarningChanged);
    const QString root = s.ledger.root().chopped(1);
    ASSERT_TRUE(QDir().rename(root, root + u".aside"_s));
    k5WriteFile(root, "not a folder");
    for (int i = 0; i < 2; ++i)
        k5Wait(s.jobs->reload());
    EXPECT_EQ(s.jobs->ledgerWarning(), u"暂时无法读取本机任务目录，保留上次读数。"_s);
    EXPECT_EQ(warningSpy.count(), 2);
    EXPECT_EQ(s.jobs->jobs().size(), 1) << "the last list is kept";

    ASSERT_TRUE(QFile::remove(root));
    ASSERT_TRUE(QDir().rename(root + u".aside"_s, root));
    k5Wait(s.jobs->reload());
    EXPECT_EQ(s.jobs->ledgerWarning(),
              u"有 3 条本地任务记录无法读取，文件已保留，可在任务账本核对。"_s);
}

TEST(K5JobStore, ScanReadsOnlyChangedIntents) {
    K5LedgerScope scope;
    QList<K5Job> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.append(k5MemberJob());
        ASSERT_TRUE(K5Ledger::save(jobs.last()));
    }
    K5LedgerScanner scanner;
    ASSERT_EQ(scanner.scan().value().jobs.size(), 5);
    EXPECT_EQ(scanner.lastReads(), 5);
    ASSERT_EQ(scanner.scan().value().jobs.size(), 5);
    EXPECT_EQ(scanner.lastReads(), 0) << "nothing changed";
    K5Job changed = jobs[2];
    changed.phase = u"queued"_s;
    ASSERT_TRUE(K5Ledger::save(changed));
    K5Job cancelled = jobs[3];
    cancelled.memberID = u"member:a"_s;
    ASSERT_TRUE(K5Ledger::save(cancelled));
    ASSERT_TRUE(K5Ledger::recordCancelIntent(cancelled, u"member:a"_s));
    ASSERT_TRUE(QDir(K5Ledger::intentDirectory(jobs[4].id)).removeRecursively());
    const K5Ledger::Scan scan = scanner.scan().value();
    EXPECT_EQ(scanner.lastReads(), 2);
    ASSERT_EQ(scan.jobs.size(), 4);
    for (const K5Job &job : scan.jobs) {
        if (job.id == changed.id)
            EXPECT_EQ(job.phase, u"queued"_s);
        if (job.id == cancelled.id)
            EXPECT_EQ(job.localCancellation, true);
    }

    // An intent in the older layout: its record is rewritten in place and read again.
    K5Job older = k5MemberJob();
    const QString folder = K5Ledger::intentDirectory(older.id);
    ASSERT_TRUE(QDir().mkpath(folder));
    k5WriteFile(folder + u"job.json"_s, *older.encode());
    ASSERT_EQ(scanner.scan().value().jobs.size(), 5);
    EXPECT_EQ(scanner.lastReads(), 1);
    older.phase = u"failed"_s;
    k5WriteFile(folder + u"job.json"_s, *older.encode());
    const K5Ledger::Scan again = scanner.scan().value();
    EXPECT_EQ(scanner.lastReads(), 1);
    EXPECT_TRUE(std::any_of(again.jobs.begin(), again.jobs.end(), [&](const K5Job &j) {
        return j.id == older.id && j.phase == u"failed"_s;
    }));

    // Nothing changed hands the last result back; one intent gone, alone, still shows, and so
    // does an unreadable record that appears.
    EXPECT_EQ(scanner.scan().value().jobs, again.jobs);
    EXPECT_EQ(scanner.lastReads(), 0);
    ASSERT_TRUE(QDir(K5Ledger::intentDirectory(changed.id)).removeRecursively());
    EXPECT_EQ(scanner.scan().value().jobs.size(), again.jobs.size() - 1);
    const QString broken = K5Ledger::intentDirectory(QUuid::createUuid());
    ASSERT_TRUE(QDir().mkpath(broken + u"v2"_s));
    k5WriteFile(broken + u"v2/job.json"_s, "{");
    EXPECT_EQ(scanner.scan().value().issues.size(), 1);
}

TEST(K5JobStore, MemberIdentity) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5MemberFake::shared().use();
    StoreScope s;
    ManualMainLoop loop;
    MainLoop::setShared(&loop);
    struct Case {
        const char *credential;
        QString identity; // empty: refused with the sentence
    };
    const Case cases[] = {
        {"member-abc", u"member:abc"_s},
        {"principal-42", u"principal:42"_s},
        {"stringid", u""_s},
        {"nouser", u""_s},
    };
    for (const Case &c : cases) {
        const QString credential = QString::fromLatin1(c.credential);
        const K5Result<QString> member =
            k5Wait(s.jobs->confirmMember(K5Gateway(credential), credential));
        if (c.identity.isEmpty())
            EXPECT_EQ(member.message(), u"无法确认 TRIVO 成员身份。"_s) << c.credential;
        else
            EXPECT_EQ(member.value(), c.identity) << c.credential;
    }

    const QString key = u"member-cached"_s;
    const int before = authCalls();
    EXPECT_EQ(k5Wait(s.jobs->confirmMember(K5Gateway(key), key)).value(), u"member:cached"_s);
    loop.advance(59);
    EXPECT_EQ(k5Wait(s.jobs->confirmMember(K5Gateway(key), key)).value(), u"member:cached"_s);
    EXPECT_EQ(authCalls() - before, 1) << "59 s later: from the cache";
    loop.advance(1);
    EXPECT_EQ(k5Wait(s.jobs->confirmMember(K5Gateway(key), key)).value(), u"member:cached"_s);
    EXPECT_EQ(authCalls() - before, 2) << "60 s later: asked again";
    MainLoop::setShared(nullptr);
    K5GatewayTesting::setEndpoint({}, {});
}

TEST(K5JobStore, OfficialJobsWaitForTheirHandler) {
    K5Jobs::officialHandler = {};
    const K5Result<K5Job> refused = k5Wait(K5Jobs::continueOfficial(k5MemberJob(), false));
    EXPECT_EQ(refused.message(), u"官方连接尚未就绪。"_s);
    K5Jobs::officialHandler = [](K5Job job, bool manual) -> QCoro::Task<K5Result<K5Job>> {
        job.phase = manual ? u"running"_s : u"queued"_s;
        co_return job;
    };
    EXPECT_EQ(k5Wait(K5Jobs::continueOfficial(k5MemberJob(), true)).value().phase, u"running"_s);
    K5Jobs::officialHandler = {};
}

TEST(K5JobStore, LockAndSaveRunOnTheLedgerWorker) {
    StoreScope s;
    const K5Job job = k5MemberJob();
    K5Result<K5Ledger::IntentLock> held = k5Wait(s.jobs->requireLock(job.id));
    ASSERT_TRUE(held && held.value().held());
    EXPECT_EQ(k5Wait(s.jobs->requireLock(job.id)).message(),
              u"该任务正由另一个窗口或 Agent 处理。"_s);
    ASSERT_TRUE(k5Wait(s.jobs->save(job)));
    EXPECT_EQ(k5Wait(s.jobs->loadJob(job.id)).value(), job);
    held.value().unlock();
    EXPECT_TRUE(k5Wait(s.jobs->lock(job.id)).value().held());
}

// A ledger large enough that its files are looked at on several threads: every intent is read
// once, a rescan reads none, and changes spread over the listing are each seen.
TEST(K5JobStore, ALargeLedgerIsRescannedIntentByIntent) {
    K5LedgerScope scope;
    constexpr int count = 1100;
    QList<K5Job> jobs;
    for (int i = 0; i < count; ++i) {
        jobs.append(k5MemberJob());
        const QString v2 = K5Ledger::intentDirectory(jobs.last().id) + u"v2"_s;
        ASSERT_TRUE(QDir().mkpath(v2));
        k5WriteFile(v2 + u"/job.json"_s, *jobs.last().encode());
    }
    K5LedgerScanner scanner;
    ASSERT_EQ(scanner.scan().value().jobs.size(), count);
    EXPECT_EQ(scanner.lastReads(), count);
    ASSERT_EQ(scanner.scan().value().jobs.size(), count);
    EXPECT_EQ(scanner.lastReads(), 0) << "nothing changed";

    // Neighbours in the listing fall to different threads.
    QSet<QUuid> changed;
    for (int i : {0, 1, 2, 3, 549, count - 1}) {
        K5Job job = jobs[i];
        job.phase = u"queued"_s;
        ASSERT_TRUE(K5Ledger::save(job));
        changed.insert(job.id);
    }
    const K5Ledger::Scan scan = scanner.scan().value();
    EXPECT_EQ(scanner.lastReads(), changed.size());
    ASSERT_EQ(scan.jobs.size(), count);
    for (const K5Job &job : scan.jobs)
        EXPECT_EQ(job.phase == u"queued"_s, changed.contains(job.id))
            << job.id.toString().toStdString();
}
