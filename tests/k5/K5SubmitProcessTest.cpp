// Submissions across processes against the member fake, which logs every created run: a
// cancel written by a second process while the submission waits for its preview, and a
// process killed after its "submitting" save whose intent a new process resumes.
#include "K5SubmitFixtures.h"

#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr const char *jobsChildAct = "LUMO_K5_JOBS_ACT";

// This program again, running one act of K5JobsChild.Act on the same ledger and fake.
class JobsChild {
  public:
    QProcess process;
    JobsChild(const QString &act, const K5SubmitScope &s, const QUuid &intent) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(jobsChildAct), act);
        env.insert(u"LUMO_K5_JOBS_ROOT"_s, s.ledger.dir.path());
        env.insert(u"LUMO_K5_JOBS_INTENT"_s, json::uuidString(intent));
        env.insert(u"LUMO_K5_JOBS_FAKE_PORT"_s, QString::number(K5MemberFake::shared().port));
        env.insert(u"LUMO_K5_JOBS_FAKE_CA"_s, K5MemberFake::shared().dir.filePath(u"ca.pem"_s));
        env.insert(u"TRIVO_API_KEY"_s, u"member-abc"_s);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {u"--gtest_filter=K5JobsChild.Act"_s});
        process.waitForStarted(60000);
    }
    ~JobsChild() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    // The act's report line, or empty when it ended without one.
    QByteArray report() {
        for (;;) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("ACT "))
                    return line;
            }
            if (process.state() != QProcess::Running && !process.waitForReadyRead(0))
                return {};
            process.waitForReadyRead(60000);
        }
    }
    void killHard() {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(60000);
    }
};

// Runs the event loop (the submission under way with it) until `done` holds.
bool k5SpinUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

} // namespace

// The second process of these tests; skipped in a normal run.
TEST(K5JobsChild, Act) {
    const QByteArray act = qgetenv(jobsChildAct);
    if (act.isEmpty())
        GTEST_SKIP() << "runs only as a child of the submission process tests";
    AppPaths::setRootForTesting(qEnvironmentVariable("LUMO_K5_JOBS_ROOT"));
    K5GatewayTesting::setEndpoint(
        QUrl(u"https://127.0.0.1:"_s + qEnvironmentVariable("LUMO_K5_JOBS_FAKE_PORT")),
        QSslCertificate::fromPath(qEnvironmentVariable("LUMO_K5_JOBS_FAKE_CA")));
    const QUuid intent = *json::parseUuid(qEnvironmentVariable("LUMO_K5_JOBS_INTENT"));
    K5Jobs jobs;
    K5Result<K5Done> done = K5Done{};
    if (act == "cancel")
        done = k5Wait(jobs.cancel(intent));
    else if (act == "resume")
        done = k5Wait(jobs.redownload(intent, false));
    else
        ::_exit(2);
    const QByteArray line = "ACT " + (done ? QByteArray("ok") : done.message().toUtf8()) + '\n';
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
    ::_exit(0);
}

TEST(K5SubmitProcess, CancelFromAnotherProcessBeforeTheMark) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    const QString preview =
        u"/v1/workflows/"_s + K5Gateway::quickProfileStandardID + u"/runtime-controls/preview"_s;
    const qsizetype previews = s.count(u"POST"_s, preview);
    s.control(u"hold-preview"_s, {});
    const QUuid intent = QUuid::createUuid();
    std::optional<K5Result<QUuid>> result;
    QEventLoop never;
    QCoro::Task<> submitting =
        k5WaitInto(s.jobs->submitQuickProfile(s.quick(intent)), &result, &never);
    ASSERT_TRUE(k5SpinUntil([&] { return s.count(u"POST"_s, preview) > previews; }));
    // The preview is held at the service: another process records the cancel now.
    JobsChild child(u"cancel"_s, s, intent);
    EXPECT_EQ(child.report(), "ACT ok");
    EXPECT_TRUE(s.stored(intent).localCancellation.value_or(false));
    EXPECT_EQ(s.stored(intent).phase, u"preparing"_s);
    s.control(u"release"_s, {});
    ASSERT_TRUE(k5SpinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result) << qPrintable(result->message());
    const K5Job job = s.stored(intent);
    EXPECT_EQ(job.phase, u"cancelled"_s);
    EXPECT_FALSE(job.runID);
    EXPECT_EQ(s.creates(job), 0);
    EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey()), 0);
}

TEST(K5SubmitProcess, KilledAfterSubmittingResumesByRecovery) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The intent exists in "preparing" (its first preview was not ready).
    s.control(u"preview"_s, {{u"ready"_s, false}});
    const QUuid intent = QUuid::createUuid();
    ASSERT_FALSE(s.submitQuick(s.quick(intent)));
    s.control(u"preview"_s, {{u"ready"_s, true}});
    K5Job job = s.stored(intent);
    ASSERT_EQ(job.phase, u"preparing"_s);

    // A process resumes it; the service records the run and holds the answer; the process dies.
    s.control(u"create"_s, {{u"mode"_s, u"hold"_s}});
    {
        JobsChild first(u"resume"_s, s, intent);
        ASSERT_TRUE(k5SpinUntil([&] { return s.creates(job) == 1; }));
        EXPECT_EQ(s.stored(intent).phase, u"submitting"_s);
        first.killHard();
    }
    s.control(u"create"_s, {{u"mode"_s, u"ok"_s}});
    s.control(u"release"_s, {});
    // A new process resumes: the listing finds the run; nothing is posted again.
    JobsChild second(u"resume"_s, s, intent);
    EXPECT_EQ(second.report(), "ACT ok");
    job = s.stored(intent);
    ASSERT_TRUE(job.runID);
    EXPECT_NE(job.phase, u"submitting"_s);
    EXPECT_NE(job.phase, u"unknown"_s);
    EXPECT_EQ(s.creates(job), 1);
    EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey()), 1);
}
