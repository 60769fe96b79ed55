// The ledger on disk: the scan, the binding and acceptance rules, the staged first publish and
// its guard copy, local cancellation, and the two locks, against real files, `flock -n` and
// this test program run again as a second process.
#include "K5JobFixtures.h"

#include "k5/K5Gateway.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>

#include <csignal>
#include <cstdio>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Environment variable that carries the act to the child; when it is empty, K5LedgerChild.Act only
// skips, which is how a normal run passes over it.
const char *const childAct = "LUMO_K5_LEDGER_CHILD";

// Every file under a folder with its bytes, to show that a refused save touched nothing.
QMap<QString, QByteArray> snapshotOf(const QString &folder) {
    // Keyed by full path, so two snapshots compare equal only when the same entries exist with the
    // same bytes; a folder gets a placeholder value, so a newly made empty folder still counts as
    // a difference.
    QMap<QString, QByteArray> files;
    // Hidden entries are included because staging folders begin with a dot (".v2-…"), so a refused
    // save that left one behind would break the comparison.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, QFileInfo(path).isDir() ? QByteArray("<folder>") : k5ReadFile(path));
    }
    return files;
}

// An empty list means no staging folder was left in the intent's folder after a save.
QStringList stagingLeft(const QUuid &intent) {
    return QDir(K5Ledger::intentDirectory(intent))
        .entryList({u".v2-*"_s}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// This program again, running one act of K5LedgerChild.Act against the same ledger.
class LedgerChild {
  public:
    QProcess process;
    // The act, root and intent go through the environment, and the gtest filter runs only the
    // child test in the second process. Starting is waited on for up to 60 s but not checked here;
    // a child that never started shows up as nextLine returning empty.
    LedgerChild(const QString &act, const QString &root, const QUuid &intent) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childAct), act);
        env.insert(u"LUMO_K5_LEDGER_ROOT"_s, root);
        env.insert(u"LUMO_K5_LEDGER_INTENT"_s, json::uuidString(intent));
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(),
                      {u"--gtest_filter=K5LedgerChild.Act"_s});
        process.waitForStarted(60000);
    }
    // A child still running (a "hold" or "save-loop" act loops forever) is killed and reaped, so a
    // failed assertion in the parent leaves no process behind.
    ~LedgerChild() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    // Waits for the next line the act printed (gtest's own lines are passed over).
    QByteArray nextLine(const QByteArray &prefix) {
        // Buffered complete lines are drained first; the process state is checked only when none
        // of them starts with the prefix.
        for (;;) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            // A process that is no longer running and has no output left can send no matching
            // line, so an empty array ends the wait; the zero-timeout read picks up any last
            // output first.
            if (process.state() != QProcess::Running && !process.waitForReadyRead(0))
                return {};
            // A 60 s timeout just loops back to check the process state again.
            process.waitForReadyRead(60000);
        }
    }
    // SIGKILL goes straight to the pid, so the child runs no cleanup and stops wherever it is, as
    // a crash would.
    void killHard() {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(60000);
    }
};

// The external flock tool tries the lock without waiting, from a separate process, and runs
// "true"; a normal exit with code 0 means the lock was free, and any other outcome counts as not
// free.
bool flockSays(const QString &path) {
    QProcess flock;
    flock.start(u"flock"_s, {u"-n"_s, path, u"true"_s});
    flock.waitForFinished(60000);
    return flock.exitStatus() == QProcess::NormalExit && flock.exitCode() == 0;
}

} // namespace

// The second process of the lock and crash tests; skipped in a normal run.
TEST(K5LedgerChild, Act) {
    // The act comes from the variable LedgerChild sets.
    const QByteArray act = qgetenv(childAct);
    if (act.isEmpty())
        GTEST_SKIP() << "runs only as a child of the ledger tests";
    // Points the ledger at the parent's root, so both processes work on the same files.
    AppPaths::setRootForTesting(qEnvironmentVariable("LUMO_K5_LEDGER_ROOT"));
    const QUuid intent = *json::parseUuid(qEnvironmentVariable("LUMO_K5_LEDGER_INTENT"));
    // Each line is flushed at once because the parent reads the output line by line and may kill
    // the child right after a line appears.
    const auto say = [](const QByteArray &line) {
        std::fputs((line + '\n').constData(), stdout);
        std::fflush(stdout);
    };
    // _exit ends the process straight after the answer, so no destructors or further gtest output
    // run, and the lock goes only with the process.
    if (act == "try-lock") {
        K5Result<K5Ledger::IntentLock> lock = K5Ledger::lock(intent);
        say(lock && lock.value().held() ? "ACT held" : "ACT busy");
        ::_exit(0);
    }
    // pause() keeps the process alive with the lock held until the parent kills it.
    if (act == "hold") {
        K5Result<K5Ledger::IntentLock> lock = K5Ledger::lock(intent);
        say(lock && lock.value().held() ? "ACT locked" : "ACT busy");
        for (;;)
            ::pause();
    }
    // Loads the record the parent prepared, then saves it in an endless loop until the parent
    // kills it.
    if (act == "save-loop") {
        K5Job job = K5Ledger::loadJob(intent).value();
        // A long message makes each write take a while, so kills land inside writes.
        job.message = QString(100000, u'字');
        // The counter starts at 1 and rises by one per save, so the parent can compare the
        // progress it later loads with the last number announced.
        for (qint64 i = 1;; ++i) {
            job.progress = double(i);
            job.queuePosition = i;
            // Said before the save, so the parent's kill lands inside it.
            say("ACT saving " + QByteArray::number(i));
            // A failed save is reported and the loop goes on.
            if (!K5Ledger::save(job))
                say("ACT failed");
        }
    }
    ::_exit(2);
}

// Every entry here except the readable intent and the recordless binding must be left out of both
// the job list and the issue list.
TEST(K5Ledger, ScanSkipsWhatIsNotAnIntent) {
    K5LedgerScope scope;
    const QString root = scope.root();
    ASSERT_TRUE(QDir().mkpath(root + u"official-shot-locks"_s));
    k5WriteFile(root + u"stray.json"_s, "{}");
    k5WriteFile(root + u".hidden"_s, "{}");
    // Only a lock file: nothing to consider.
    ASSERT_TRUE(K5Ledger::lock(QUuid::createUuid()));
    // A binding without a record: an issue that carries the binding.
    const K5Job bound = k5MemberJob();
    // The save leaves the binding in place; removing the record then gives an intent the scan must
    // report as an issue carrying that binding.
    ASSERT_TRUE(K5Ledger::save(bound));
    ASSERT_TRUE(QFile::remove(K5Ledger::jobURL(bound.id)));
    const K5Job readable = k5MemberJob();
    ASSERT_TRUE(K5Ledger::save(readable));
    // Exactly one job and one issue are expected: the lock-only intent, the stray files and the
    // extra folder add nothing.
    const K5Result<K5Ledger::Scan> scan = K5Ledger::loadAll();
    ASSERT_TRUE(scan) << qPrintable(scan.message());
    ASSERT_EQ(scan.value().jobs.size(), 1);
    EXPECT_EQ(scan.value().jobs[0].id, readable.id);
    ASSERT_EQ(scan.value().issues.size(), 1);
    EXPECT_EQ(scan.value().issues[0].id, bound.id);
    EXPECT_EQ(scan.value().issues[0].binding, K5Ledger::Binding::of(bound));
}

// An empty root scans to an empty list rather than an error.
TEST(K5Ledger, ScanOfAnEmptyRootAndNewestFirst) {
    K5LedgerScope scope;
    EXPECT_TRUE(K5Ledger::loadAll().value().jobs.isEmpty());
    // Saved in the order 10, 30, 20 but expected back as 30, 20, 10, so the scan's order follows
    // createdAt and not save or listing order.
    QList<double> created{10, 30, 20};
    for (double at : created) {
        K5Job job = k5MemberJob();
        job.createdAt = at;
        ASSERT_TRUE(K5Ledger::save(job));
    }
    QList<double> order;
    const K5Ledger::Scan scan = K5Ledger::loadAll().value();
    for (const K5Job &job : scan.jobs)
        order.append(job.createdAt);
    EXPECT_EQ(order, (QList<double>{30, 20, 10}));
}

// The copied record names the first intent while lying in another intent's folder, so loading it
// is refused and the scan reports an issue for the other intent without a binding, while the
// original still reads.
TEST(K5Ledger, CopiedRecordIsRefused) {
    K5LedgerScope scope;
    const K5Job job = k5MemberJob();
    ASSERT_TRUE(K5Ledger::save(job));
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(QDir().mkpath(K5Ledger::intentDirectory(other)));
    ASSERT_TRUE(
        QFile::copy(K5Ledger::jobURL(job.id), K5Ledger::intentDirectory(other) + u"job.json"_s));
    EXPECT_EQ(K5Ledger::loadJob(other).message(), u"生成记录身份损坏。"_s);
    const auto scan = K5Ledger::loadAll().value();
    EXPECT_EQ(scan.jobs.size(), 1);
    ASSERT_EQ(scan.issues.size(), 1);
    EXPECT_EQ(scan.issues[0].id, other);
    EXPECT_FALSE(scan.issues[0].binding);
}

TEST(K5Ledger, BindingNeverChanges) {
    K5LedgerScope scope;
    const K5Job job = k5MemberJob();
    ASSERT_TRUE(K5Ledger::save(job));
    // Saving an unchanged job twice must succeed, so an identical binding is never taken as a
    // change.
    ASSERT_TRUE(K5Ledger::save(job)) << "saving again";
    struct Case {
        const char *name;
        std::function<void(K5Job &)> change;
        bool accepted;
    };
    // Shot, project, document and provider are part of the binding and must be refused; spelling
    // the provider out and changing phase or progress must be accepted.
    const Case cases[] = {
        {"another shot", [](K5Job &j) { j.shotID = QUuid::createUuid(); }, false},
        {"another project", [](K5Job &j) { j.projectID = QUuid::createUuid(); }, false},
        {"another document",
         [](K5Job &j) { j.wickURL = QUrl::fromLocalFile(u"/tmp/other.wick"_s); }, false},
        {"provider minimax", [](K5Job &j) { j.provider = u"minimax"_s; }, false},
        {"provider trivo spelled out", [](K5Job &j) { j.provider = u"trivo"_s; }, true},
        {"phase and progress",
         [](K5Job &j) {
             j.phase = u"queued"_s;
             j.progress = 0.5;
         },
         true},
    };
    for (const Case &c : cases) {
        // Taken before each attempt, so the comparison shows only what that refused save wrote.
        const auto before = snapshotOf(K5Ledger::intentDirectory(job.id));
        // Loaded from disk each round, so every case starts from what is stored, including changes
        // accepted earlier.
        K5Job changed = K5Ledger::loadJob(job.id).value();
        c.change(changed);
        const K5Result<K5Done> saved = K5Ledger::save(changed);
        if (c.accepted) {
            EXPECT_TRUE(saved) << c.name << ": " << qPrintable(saved.message());
            continue;
        }
        EXPECT_EQ(saved.message(), u"任务绑定已改变，原记录已保留。"_s) << c.name;
        // A refused save must leave every file and folder in the intent byte for byte as it was.
        EXPECT_EQ(snapshotOf(K5Ledger::intentDirectory(job.id)), before) << c.name;
    }
}

TEST(K5Ledger, AcceptanceIsWrittenOnceAndGuarded) {
    K5LedgerScope scope;
    struct Case {
        const char *name;
        std::function<void(K5Job &)> make;
        bool accepted;
    };
    // Only the plain case, a run id with nothing else, writes no acceptance file; each other case
    // must write v2/accepted.json.
    const Case cases[] = {
        {"plain run id", [](K5Job &) {}, false},
        {"recipe request", [](K5Job &j) { j.orloRequest = k5OrloRequest(); }, true},
        {"recovered version", [](K5Job &j) { j.recoveredWorkflowVersion = u"2.4.0"_s; }, true},
        {"quick profile", [](K5Job &j) { j.workflowID = K5Gateway::quickProfileStandardID; }, true},
        {"paid official", [](K5Job &j) { j.provider = u"minimax"_s; }, true},
    };
    for (const Case &c : cases) {
        K5Job job = k5MemberJob();
        c.make(job);
        job.runID = u"run_a"_s;
        job.phase = u"queued"_s;
        ASSERT_TRUE(K5Ledger::save(job)) << c.name;
        const QString accepted = K5Ledger::intentDirectory(job.id) + u"v2/accepted.json"_s;
        EXPECT_EQ(QFile::exists(accepted), c.accepted) << c.name;
        if (!c.accepted)
            continue;
        const QByteArray first = k5ReadFile(accepted);
        // Saving the same job again must leave the acceptance byte-identical, so it is written
        // only once.
        ASSERT_TRUE(K5Ledger::save(job)) << c.name << ": saved again";
        EXPECT_EQ(k5ReadFile(accepted), first) << c.name;
        const QByteArray record = k5ReadFile(K5Ledger::jobURL(job.id));
        K5Job other = job;
        other.runID = u"run_b"_s;
        other.phase = u"running"_s;
        // A save with another run id is refused with the conflict message, and the record must
        // stay as it was.
        EXPECT_EQ(K5Ledger::save(other).message(), u"已受理的任务编号或配方发生冲突。"_s) << c.name;
        EXPECT_EQ(k5ReadFile(K5Ledger::jobURL(job.id)), record) << c.name << ": job.json kept";
    }
}

TEST(K5Ledger, AcceptanceSuppliesRunAndVersionOnLoad) {
    K5LedgerScope scope;
    K5Job job = k5MemberJob();
    // The quick profile makes the save write an acceptance holding run_q.
    job.workflowID = K5Gateway::quickProfileFineID;
    job.runID = u"run_q"_s;
    ASSERT_TRUE(K5Ledger::save(job));
    // A record written without its run id still reads with the accepted one.
    K5Job bare = job;
    bare.runID.reset();
    // Writing job.json directly, bypassing save, leaves the run id only in the acceptance, from
    // which loading fills in both the run id and the version "1.0.0".
    k5WriteFile(K5Ledger::jobURL(job.id), *bare.encode());
    const K5Job loaded = K5Ledger::loadJob(job.id).value();
    EXPECT_EQ(loaded.runID, u"run_q"_s);
    EXPECT_EQ(loaded.recoveredWorkflowVersion, u"1.0.0"_s);
    // A record naming another run than the acceptance is refused.
    K5Job other = job;
    other.runID = u"run_z"_s;
    // A record whose run id differs from the accepted one is refused on load.
    k5WriteFile(K5Ledger::jobURL(job.id), *other.encode());
    EXPECT_EQ(K5Ledger::loadJob(job.id).message(), u"本地受理凭据与任务记录不符。"_s);
    // A binding that differs from the record is refused on load.
    K5Job moved = job;
    moved.shotID = QUuid::createUuid();
    k5WriteFile(K5Ledger::jobURL(job.id), *moved.encode());
    EXPECT_EQ(K5Ledger::loadJob(job.id).message(), u"任务记录与原始工程绑定不一致。"_s);
}

// The older layout keeps job.json directly in the intent folder; recordDirectory points there
// until the first save, then to v2/.
TEST(K5Ledger, FirstSaveMovesTheOlderLayoutIntoV2) {
    K5LedgerScope scope;
    const K5Job job = k5MemberJob();
    const QString folder = K5Ledger::intentDirectory(job.id);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray legacy = *job.encode();
    k5WriteFile(folder + u"job.json"_s, legacy);
    EXPECT_EQ(K5Ledger::recordDirectory(job.id), folder);
    EXPECT_EQ(K5Ledger::loadJob(job.id).value(), job) << "the older layout reads";
    K5Job queued = job;
    queued.phase = u"queued"_s;
    ASSERT_TRUE(K5Ledger::save(queued));
    EXPECT_EQ(K5Ledger::recordDirectory(job.id), folder + u"v2/"_s);
    // The first save copies the older bytes to v2/legacy-at-copy.json and leaves the older file in
    // place.
    EXPECT_EQ(k5ReadFile(folder + u"v2/legacy-at-copy.json"_s), legacy);
    EXPECT_EQ(k5ReadFile(folder + u"job.json"_s), legacy) << "the older record stays";
    EXPECT_EQ(K5Ledger::loadJob(job.id).value().phase, u"queued"_s);
    EXPECT_TRUE(stagingLeft(job.id).isEmpty());
}

TEST(K5Ledger, FailedSaveLeavesNoStagingButAPaidPublishResumes) {
    K5LedgerScope scope;
    // A folder where the older record should be makes the save fail after staging began.
    K5Job plain = k5MemberJob();
    // A folder named job.json stops the save partway; the staging folder must then be removed, not
    // left behind.
    ASSERT_TRUE(QDir().mkpath(K5Ledger::intentDirectory(plain.id) + u"job.json"_s));
    EXPECT_FALSE(K5Ledger::save(plain));
    EXPECT_TRUE(stagingLeft(plain.id).isEmpty());

    // A paid intent whose older record already advanced: the publish stops and stays pending.
    K5Job paid = k5MemberJob();
    paid.provider = u"minimax"_s;
    const QString folder = K5Ledger::intentDirectory(paid.id);
    ASSERT_TRUE(QDir().mkpath(folder));
    K5Job advanced = paid;
    advanced.phase = u"queued"_s;
    advanced.runID = u"task-1"_s;
    k5WriteFile(folder + u"job.json"_s, *advanced.encode());
    EXPECT_EQ(K5Ledger::save(paid).message(),
              u"旧版已记录终态、受理或待核对意图，请重新读取原记录。"_s);
    EXPECT_EQ(stagingLeft(paid.id), QStringList{u".v2-paid-pending"_s});
    EXPECT_FALSE(QFile::exists(folder + u"v2"_s));

    // The pending publish holds its binding: another shot under the same intent is refused.
    K5Job rebound = paid;
    rebound.shotID = QUuid::createUuid();
    // The pending staging folder holds the binding, so a save with another shot is refused with
    // its own message.
    EXPECT_EQ(K5Ledger::save(rebound).message(), u"待发布记录与原意图绑定不一致。"_s);

    // Once the older record is the same unsent intent, the next save completes the publish.
    k5WriteFile(folder + u"job.json"_s, *paid.encode());
    const K5Result<K5Done> resumed = K5Ledger::save(paid);
    ASSERT_TRUE(resumed) << qPrintable(resumed.message());
    EXPECT_TRUE(stagingLeft(paid.id).isEmpty());
    EXPECT_EQ(K5Ledger::loadJob(paid.id).value(), paid);
}

TEST(K5Ledger, PublishNeverReplacesAFolder) {
    QTemporaryDir dir;
    const QString staged = dir.filePath(u".v2-A"_s), published = dir.filePath(u"v2"_s);
    ASSERT_TRUE(QDir().mkpath(staged));
    k5WriteFile(staged + u"/job.json"_s, "{}");
    // An existing target is refused even when empty, and the source keeps its file; only after the
    // target is removed does the move succeed.
    ASSERT_TRUE(QDir().mkpath(published)); // empty: a plain rename would replace it
    EXPECT_FALSE(K5Ledger::moveWithoutReplacing(staged, published));
    EXPECT_TRUE(QFile::exists(staged + u"/job.json"_s));
    EXPECT_TRUE(QDir(published).isEmpty());
    ASSERT_TRUE(QDir(published).removeRecursively());
    EXPECT_TRUE(K5Ledger::moveWithoutReplacing(staged, published));
    EXPECT_TRUE(QFile::exists(published + u"/job.json"_s));
}

TEST(K5Ledger, PaidIntentLeavesAGuardCopy) {
    K5LedgerScope scope;
    K5Job paid = k5MemberJob();
    paid.provider = u"minimax"_s;
    paid.phase = u"queued"_s;
    paid.runID = u"task-9"_s;
    // A paid intent that is queued with a run id rewrites the older job.json as a guard copy:
    // phase unknown, no run id and a fixed message.
    ASSERT_TRUE(K5Ledger::save(paid));
    const QString legacy = K5Ledger::intentDirectory(paid.id) + u"job.json"_s;
    K5Job guard = K5Job::decode(k5ReadFile(legacy)).value();
    EXPECT_EQ(guard.phase, u"unknown"_s);
    EXPECT_FALSE(guard.runID);
    EXPECT_EQ(guard.message, u"此收费意图由新版 lumo-k5 管理，请在新版核对。"_s);
    paid.phase = u"ready"_s;
    // Once the job reaches ready, the older file holds the job itself, unchanged.
    ASSERT_TRUE(K5Ledger::save(paid));
    EXPECT_EQ(K5Job::decode(k5ReadFile(legacy)).value(), paid) << "a finished job as it is";
    EXPECT_EQ(K5Ledger::loadJob(paid.id).value().recoveredWorkflowVersion, std::nullopt)
        << "official jobs take no recovered version";
}

TEST(K5Ledger, CancelIntent) {
    K5LedgerScope scope;
    K5Job job = k5MemberJob();
    job.memberID = u"member:abc"_s;
    job.phase = u"queued"_s;
    job.localCancellation = true; // the stored flag is never used
    ASSERT_TRUE(K5Ledger::save(job));
    // A flag stored in the record is ignored on load; only the cancel-intent file sets
    // localCancellation.
    EXPECT_FALSE(K5Ledger::loadJob(job.id).value().localCancellation);

    // Another member than the job's, or another shot, is refused and no cancel file is written.
    EXPECT_EQ(K5Ledger::recordCancelIntent(job, u"member:other"_s).message(),
              u"取消请求与投递时的工程或成员不一致。"_s);
    K5Job moved = job;
    moved.shotID = QUuid::createUuid();
    EXPECT_EQ(K5Ledger::recordCancelIntent(moved, u"member:abc"_s).message(),
              u"取消请求与投递时的工程或成员不一致。"_s);
    const QString file = K5Ledger::intentDirectory(job.id) + u"cancel-intent.json"_s;
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_TRUE(K5Ledger::recordCancelIntent(job, u"member:abc"_s));
    EXPECT_EQ(K5Ledger::loadJob(job.id).value().localCancellation, true);
    const QByteArray first = k5ReadFile(file);
    // A second request for the same member succeeds and leaves the file byte-identical.
    ASSERT_TRUE(K5Ledger::recordCancelIntent(job, u"member:abc"_s)) << "already cancelled";
    EXPECT_EQ(k5ReadFile(file), first);

    // A finished job takes no cancellation.
    K5Job done = k5MemberJob();
    done.memberID = u"member:abc"_s;
    done.phase = u"failed"_s;
    ASSERT_TRUE(K5Ledger::save(done));
    // A failed job accepts the request as done but writes no cancel file.
    ASSERT_TRUE(K5Ledger::recordCancelIntent(done, u"member:abc"_s));
    EXPECT_FALSE(QFile::exists(K5Ledger::intentDirectory(done.id) + u"cancel-intent.json"_s));

    // A request that names another member than the job's makes the record unreadable.
    K5Ledger::Cancellation forged{K5Ledger::Binding::of(done), u"member:x"_s, done.workflowID};
    k5WriteFile(K5Ledger::intentDirectory(done.id) + u"cancel-intent.json"_s,
                QJsonDocument(forged.toJson()).toJson());
    EXPECT_EQ(K5Ledger::loadJob(done.id).message(),
              u"本机取消请求与原工程、成员或生成意图不一致。"_s);
}

TEST(K5Ledger, DispatchLockRunsTheActionAndReleases) {
    K5LedgerScope scope;
    const QUuid intent = QUuid::createUuid();
    // The dispatch lock does not create the intent folder, so it fails until lock() below has made
    // it.
    EXPECT_EQ(
        K5Ledger::withDispatchLock(intent, [] { return K5Result<K5Done>(K5Done{}); }).message(),
        u"无法打开提交与取消记录。"_s)
        << "the folder is not made by the dispatch lock";
    ASSERT_TRUE(K5Ledger::lock(intent));
    const QString path = K5Ledger::intentDirectory(intent) + u"dispatch.lock"_s;
    bool heldInside = false;
    ASSERT_TRUE(K5Ledger::withDispatchLock(intent, [&] {
        // flock from another process fails while the action runs, showing dispatch.lock is held
        // inside the action.
        heldInside = !flockSays(path);
        return K5Result<K5Done>(K5Done{});
    }));
    EXPECT_TRUE(heldInside);
    EXPECT_TRUE(flockSays(path)) << "released afterwards";
}

TEST(K5Ledger, IntentLockExcludesEveryOtherHolder) {
    K5LedgerScope scope;
    const QUuid intent = QUuid::createUuid();
    const QString path = K5Ledger::intentDirectory(intent) + u"lock"_s;
    {
        K5Result<K5Ledger::IntentLock> first = K5Ledger::lock(intent);
        ASSERT_TRUE(first && first.value().held());
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The lock file is readable and writable by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second descriptor in this process is refused, and closing it keeps the first.
        K5Result<K5Ledger::IntentLock> second = K5Ledger::lock(intent);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second.value().held());
        // requireLock turns a lock that is not held into the refusal message.
        EXPECT_EQ(K5Ledger::requireLock(intent).message(),
                  u"该任务正由另一个窗口或 Agent 处理。"_s);
        EXPECT_FALSE(flockSays(path)) << "flock -n in another process";
        LedgerChild child(u"try-lock"_s, scope.dir.path(), intent);
        EXPECT_EQ(child.nextLine("ACT"), "ACT busy") << "this program as another process";
    }
    // Leaving the block destroys both locks; the first one's release must free the file for other
    // processes.
    EXPECT_TRUE(flockSays(path)) << "released when the holder goes";
}

TEST(K5Ledger, KilledHolderReleasesTheLock) {
    K5LedgerScope scope;
    const QUuid intent = QUuid::createUuid();
    LedgerChild holder(u"hold"_s, scope.dir.path(), intent);
    ASSERT_EQ(holder.nextLine("ACT"), "ACT locked");
    // While the child sleeps holding the lock, this process gets a lock that is not held.
    EXPECT_FALSE(K5Ledger::lock(intent).value().held());
    holder.killHard();
    // Killing the holder ends its open file description, so the lock is free without any unlock.
    EXPECT_TRUE(K5Ledger::lock(intent).value().held()) << "a crashed holder's lock is gone";
}

TEST(K5Ledger, ChildStartedWhileHoldingKeepsNoLock) {
    K5LedgerScope scope;
    const QUuid intent = QUuid::createUuid();
    const QString path = K5Ledger::intentDirectory(intent) + u"lock"_s;
    K5Result<K5Ledger::IntentLock> held = K5Ledger::lock(intent);
    ASSERT_TRUE(held && held.value().held());
    // A child started now, still running when the holder goes without unlocking (as a crash
    // would): a descriptor it inherited would keep the lock.
    QProcess child;
    child.start(u"sleep"_s, {u"600"_s});
    ASSERT_TRUE(child.waitForStarted(60000));
    ::close(held.value().release());
    EXPECT_TRUE(flockSays(path));
    child.kill();
    child.waitForFinished(60000);
}

// In even rounds the intent starts saved through save (v2); in odd rounds only an older-layout
// job.json exists, so the child's first save is the first publish.
TEST(K5Ledger, KilledSaverLeavesOneWholeRecord) {
    K5LedgerScope scope;
    for (int round = 0; round < 12; ++round) {
        // Half the rounds start from the older layout, so kills also land in the first publish.
        const K5Job job = k5MemberJob();
        if (round % 2 == 0) {
            ASSERT_TRUE(K5Ledger::save(job));
        } else {
            ASSERT_TRUE(QDir().mkpath(K5Ledger::intentDirectory(job.id)));
            k5WriteFile(K5Ledger::intentDirectory(job.id) + u"job.json"_s, *job.encode());
        }
        LedgerChild saver(u"save-loop"_s, scope.dir.path(), job.id);
        QByteArray last;
        // Reads one to three "ACT" lines before the kill: (round / 2) % 3 gives 0, 0, 1, 1, 2, 2,
        // 0, … so, for example, round 5 reads three lines.
        for (int seen = 0; seen <= (round / 2) % 3; ++seen)
            last = saver.nextLine("ACT");
        ASSERT_TRUE(last.startsWith("ACT saving")) << last.constData();
        saver.killHard();
        const K5Result<K5Job> loaded = K5Ledger::loadJob(job.id);
        ASSERT_TRUE(loaded) << "round " << round << ": " << qPrintable(loaded.message());
        // The save that was cut short left its record whole, old or new.
        EXPECT_GE(loaded.value().progress, last.mid(11).toDouble() - 1) << "round " << round;
        K5Job next = loaded.value();
        next.phase = u"queued"_s;
        // A save must succeed straight after the kill, so the crash left nothing that blocks the
        // next writer.
        EXPECT_TRUE(K5Ledger::save(next)) << "round " << round << ": saving after the crash";
    }
    const auto scan = K5Ledger::loadAll().value();
    // All twelve intents still read as jobs after the crashes, with no issues.
    EXPECT_EQ(scan.jobs.size(), 12);
    EXPECT_TRUE(scan.issues.isEmpty());
}
