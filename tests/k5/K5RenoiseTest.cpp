/*
 * Tests K5RenoiseClient's command lines, child environment, key checks, reply handling, time
 * limits, cancellation and tool lookup. Most tests run the client against a fake tool script
 * through FakeRenoise, which points the client's static testing hooks at private folders and a
 * fixed environment and resets them when destroyed. The fake reads its behaviour for each
 * operation from a mode file and appends one JSON line per run to a log, recording the operation,
 * environment, argv and working folder; the tests read this log back. The process checks read
 * /proc, so those tests depend on Linux.
 */
#include "K5ReferenceFixtures.h"

#include "k5/reference/K5ReferenceIdentity.h"
#include "k5/renoise/K5RenoiseClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString renoiseFakeTool = QStringLiteral(LUMO_K5_TESTS_DIR "/fake_renoise.py");

// A fake tool with its own config folder (mode and log), a private temporary folder for the
// run folders and an environment of its own (one name that must not pass, an inherited key).
struct FakeRenoise {
    QTemporaryDir config;
    QTemporaryDir temporary;
    // The second argument gives the client an explicit base URL, which then appears in every
    // command line.
    K5RenoiseClient client{renoiseFakeTool, u"https://renoise.test/api/public/v1"_s};

    FakeRenoise() {
        QDir(config.path()).mkpath(u"fake-renoise"_s);
        K5RenoiseClient::setTemporaryForTesting(temporary.path());
        // The environment mixes names the client must pass, LUMO_SECRET which it must drop, and an
        // inherited API key that a check without a typed key forwards.
        K5RenoiseClient::setEnvironmentForTesting(
            {u"PATH=/usr/bin:/bin"_s, u"HOME="_s + config.path(),
             u"XDG_CONFIG_HOME="_s + config.path(), u"LUMO_SECRET=do-not-pass"_s,
             u"RENOISE_API_KEY=inherited"_s, u"LANG=C.UTF-8"_s});
    }
    // Resets every static hook, time limits included, so that one test's settings never reach the
    // next.
    ~FakeRenoise() {
        K5RenoiseClient::setTemporaryForTesting({});
        K5RenoiseClient::setEnvironmentForTesting({});
        K5RenoiseClient::setTimeLimitsForTesting(0, 0);
    }
    QString file(const QString &name) const { return config.filePath(u"fake-renoise/"_s + name); }
    // Truncate makes sure a shorter mode does not keep the tail of an earlier one. An ASSERT in a
    // void helper returns only from the helper, so the caller carries on.
    void setMode(const QString &lines) const {
        QFile f(file(u"mode"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.toUtf8());
    }
    // Returns an empty list when no log exists, which is how the tests show that the tool never
    // ran. A malformed line parses to an empty object instead of being skipped.
    QList<QJsonObject> log() const {
        QList<QJsonObject> runs;
        QFile f(file(u"log.jsonl"_s));
        if (!f.open(QIODevice::ReadOnly))
            return runs;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                runs << QJsonDocument::fromJson(line).object();
        return runs;
    }
    // Everything the runs left in the temporary folder.
    QStringList leftovers() const {
        // Hidden is included so that dot-files left by a run also count as leftovers.
        return QDir(temporary.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Waits (without a fixed sleep racing the tool) until the tool has written `name`.
    qint64 waitForPid(const QString &name) const {
        // The pid file may exist before its content is written, so an empty or zero read is
        // retried every 20 ms. A result of 0 after 60 s means the tool never reported a pid.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            QFile f(file(name));
            if (f.open(QIODevice::ReadOnly)) {
                const qint64 pid = f.readAll().trimmed().toLongLong();
                if (pid > 0)
                    return pid;
            }
            QThread::msleep(20);
        }
        return 0;
    }
};

bool renoiseGone(qint64 pid) {
    // A zombie no one reaped yet counts as gone: it runs nothing.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // close > 0 guards against a file with no ')'. Apart from that, only the state Z counts as
    // gone while the process entry remains.
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

// No running process of the group `group` is left (zombies run nothing).
bool renoiseGroupGone(qint64 group) {
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        // Only numeric entries under /proc are processes.
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        // A process may exit between the listing and the open; such entries are skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // After the name: state, parent, group.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            return false;
    }
    return true;
}

bool renoiseWaitGroupGone(qint64 group) {
    // Polls for up to 10 s and then checks once more, so a group that disappears right at the
    // deadline still counts as gone.
    QDeadlineTimer deadline(10000);
    while (!renoiseGroupGone(group) && !deadline.hasExpired())
        QThread::msleep(20);
    return renoiseGroupGone(group);
}

bool renoiseWaitGone(qint64 pid) {
    // Same pattern as the group wait: up to 10 s of polling every 20 ms, followed by a final
    // check.
    QDeadlineTimer deadline(10000);
    while (!renoiseGone(pid) && !deadline.hasExpired())
        QThread::msleep(20);
    return renoiseGone(pid);
}

} // namespace

TEST(K5RenoiseClient, CommandLinesAreExact) {
    const K5RenoiseClient client(u"/x/renoise"_s);
    EXPECT_TRUE(client.base().startsWith(u"https://"_s));
    EXPECT_TRUE(client.base().endsWith(u"/api/public/v1"_s));
    // The analyze command line is compared word for word: the four global words, then the
    // operation, the clip path, and fixed mode, target, language and timeout options.
    EXPECT_EQ(
        client.arguments(K5RenoiseClient::Operation::analyze, u"/w/selected-clip.mp4"_s),
        (QStringList{u"--base-url"_s, client.base(), u"--json"_s, u"--no-color"_s, u"analyze"_s,
                     u"/w/selected-clip.mp4"_s, u"--mode"_s, u"template"_s, u"--target"_s,
                     u"video"_s, u"--language"_s, u"zh"_s, u"--timeout"_s, u"4m"_s}));
    // mid(4) skips the four global words: --base-url, its value, --json and --no-color.
    EXPECT_EQ(client.arguments(K5RenoiseClient::Operation::contract).mid(4),
              QStringList{u"contract"_s});
    EXPECT_EQ(client.arguments(K5RenoiseClient::Operation::account).mid(4),
              (QStringList{u"auth"_s, u"status"_s}));
    // analyze is allowed 250 s, which is 10 s more than the 4m timeout the tool itself is given
    // above.
    EXPECT_EQ(K5RenoiseClient::timeLimit(K5RenoiseClient::Operation::analyze), 250);
    EXPECT_EQ(K5RenoiseClient::timeLimit(K5RenoiseClient::Operation::account), 20);
}

TEST(K5RenoiseClient, OnlyTheNineNamesPassAndTheKeyStaysOffTheCommandLine) {
    FakeRenoise fake;
    fake.setMode(u"account=signed-in\n"_s);
    // One check makes two runs, contract first and then account, as the order in the log shows.
    const auto checked = fake.client.check(u"typed-KEY-123"_s);
    ASSERT_TRUE(checked.ok()) << checked.message().toStdString();
    EXPECT_TRUE(checked.value());
    const QList<QJsonObject> runs = fake.log();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].value("operation"_L1).toString(), u"contract"_s);
    EXPECT_EQ(runs[1].value("operation"_L1).toString(), u"account"_s);
    for (const QJsonObject &run : runs) {
        const QJsonObject env = run.value("env"_L1).toObject();
        // Every name that reaches the tool must be one of passedEnvironmentNames, with LC_CTYPE as
        // the only exception.
        for (const QString &name : env.keys())
            EXPECT_TRUE(K5RenoiseClient::passedEnvironmentNames.contains(name) ||
                        name == u"LC_CTYPE"_s) // python's own locale coercion
                << name.toStdString();
        EXPECT_FALSE(env.contains("LUMO_SECRET"_L1));
        // The typed key must not appear in any argv word; it reaches the tool only through
        // RENOISE_API_KEY in the environment.
        for (const QJsonValue &word : run.value("argv"_L1).toArray())
            EXPECT_FALSE(word.toString().contains(u"typed-KEY"_s));
        // The run's own private folder, gone afterwards.
        EXPECT_TRUE(run.value("cwd"_L1).toString().contains(u"lumo-k5-renoise-io-"_s));
    }
    // The contract gets no typed key (the inherited one passes); the account gets the typed one.
    EXPECT_EQ(runs[0].value("env"_L1).toObject().value("RENOISE_API_KEY"_L1).toString(),
              u"inherited"_s);
    EXPECT_EQ(runs[1].value("env"_L1).toObject().value("RENOISE_API_KEY"_L1).toString(),
              u"typed-KEY-123"_s);
    // The leftover names are joined into the failure text so that a failure lists them.
    EXPECT_TRUE(fake.leftovers().isEmpty()) << fake.leftovers().join(u' ').toStdString();

    // Without a key the inherited one passes unchanged.
    const QStringList env = K5RenoiseClient::childEnvironment(
        {u"RENOISE_API_KEY=inherited"_s, u"HOME=/h"_s, u"OTHER=1"_s}, std::nullopt);
    EXPECT_EQ(env, (QStringList{u"RENOISE_API_KEY=inherited"_s, u"HOME=/h"_s}));
    // An empty key counts as no key, so the inherited value stays.
    EXPECT_EQ(K5RenoiseClient::childEnvironment({u"RENOISE_API_KEY=inherited"_s}, u""_s),
              QStringList{u"RENOISE_API_KEY=inherited"_s});
}

TEST(K5RenoiseClient, KeysOfTheWrongFormAreRefusedBeforeAnyRun) {
    FakeRenoise fake;
    // Refused keys: one with a space, one with a tab, one with non-ASCII letters, one ending in
    // DEL (0x7f), and one of 4097 characters, which is one more than the 4096 accepted at the end
    // of this test.
    const QStringList refused{u"ab cd"_s, u"ab\tcd"_s, u"ключ"_s, u"ab\x7f"_s, QString(4097, u'a')};
    for (const QString &key : refused) {
        const auto checked = fake.client.check(key);
        // Only the size is printed, so the failure text never contains the key itself.
        EXPECT_EQ(checked.message(), K5RenoiseClient::badKey) << key.size();
    }
    // No refused key started a run, so the key is judged before any launch.
    EXPECT_TRUE(fake.log().isEmpty());
    // ~ is the last printable ASCII character, and 4096 of them are not refused.
    EXPECT_FALSE(K5RenoiseClient::keyRefused(QString(4096, u'~')));
    EXPECT_FALSE(K5RenoiseClient::keyHasInvalidCharacters({}));
    fake.setMode(u"account=signed-in\n"_s);
    EXPECT_TRUE(fake.client.check(QString(4096, u'a')).ok());
}

TEST(K5RenoiseClient, RepliesAreJudgedByStatusAndForm) {
    FakeRenoise fake;
    struct Case {
        QString mode;
        QString message; // empty: a success
        // Compared only when the case expects success and the check actually succeeded.
        bool authenticated = false;
    };
    const QList<Case> cases{
        {u"account=error-exit0-402"_s, K5RenoiseClient::noCredits},
        {u"account=status-401"_s, K5RenoiseClient::unauthorized},
        {u"account=status-403"_s, K5RenoiseClient::unauthorized},
        {u"account=status-429"_s, K5RenoiseClient::rateLimited},
        {u"account=status-500"_s, K5RenoiseClient::failed},
        {u"account=exit1-clean"_s, K5RenoiseClient::failed},
        {u"account=error-string"_s, K5RenoiseClient::failed},
        {u"account=empty"_s, K5RenoiseClient::replyInvalid},
        {u"account=array"_s, K5RenoiseClient::replyInvalid},
        {u"account=bytes-4194304"_s, {}, true},
        {u"account=bytes-4194305"_s, K5RenoiseClient::replyTooLarge},
        {u"account=no-authenticated"_s, {}, false},
        {u"contract=contract-2"_s, K5RenoiseClient::badContract},
        {u"contract=no-machine-io"_s, K5RenoiseClient::badContract},
    };
    for (const Case &c : cases) {
        fake.setMode(c.mode);
        // The log is removed for each case, so the size check below counts only this case's runs.
        QFile::remove(fake.file(u"log.jsonl"_s));
        const auto checked = fake.client.check(std::nullopt);
        EXPECT_EQ(checked.message(), c.message) << c.mode.toStdString();
        if (c.message.isEmpty() && checked.ok()) {
            EXPECT_EQ(checked.value(), c.authenticated) << c.mode.toStdString();
        }
        if (c.message == K5RenoiseClient::badContract) {
            // A bad contract stops the check before the account operation runs.
            EXPECT_EQ(fake.log().size(), 1) << "the account is not asked";
        }
    }
    EXPECT_TRUE(fake.leftovers().isEmpty());
}

TEST(K5RenoiseClient, AToolThatNeverEndsIsStoppedTermThenKill) {
    FakeRenoise fake;
    // Long enough for the tool to start and say so under load.
    K5RenoiseClient::setTimeLimitsForTesting(4, 4);
    for (const QString &mode : {u"hang"_s, u"hang-stubborn"_s}) {
        fake.setMode(u"contract="_s + mode);
        // The old pid file is removed so that waitForPid reads the pid of this run.
        QFile::remove(fake.file(u"pid-contract"_s));
        const auto checked = fake.client.check(std::nullopt);
        // A tool stopped at its time limit is reported as replyInvalid, the same message the cases
        // above give for an empty reply.
        EXPECT_EQ(checked.message(), K5RenoiseClient::replyInvalid) << mode.toStdString();
        const qint64 pid = fake.waitForPid(u"pid-contract"_s);
        ASSERT_GT(pid, 0);
        // The process must disappear, or become a zombie, within 10 s of the check returning.
        EXPECT_TRUE(renoiseWaitGone(pid)) << mode.toStdString();
    }
    EXPECT_TRUE(fake.leftovers().isEmpty());
}

TEST(K5RenoiseClient, CancelLeavesNoFolderAndNoProcessEvenAGrandchildThatKeepsWriting) {
    FakeRenoise fake;
    fake.setMode(u"contract=grandchild\n"_s);
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    // The cancel is sent only after the tool has written its pid, so it interrupts the running
    // process rather than the launch.
    std::thread stopper([&] {
        fake.waitForPid(u"pid-contract"_s);
        cancel->cancel();
    });
    const auto checked = fake.client.check(std::nullopt, cancel);
    stopper.join();
    EXPECT_TRUE(checked.isCancelled()) << checked.message().toStdString();
    const qint64 leader = fake.waitForPid(u"pid-contract"_s);
    // The grandchild writes its own pid file; its id is needed to confirm that it was stopped too.
    const qint64 grandchild = fake.waitForPid(u"grandchild"_s);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(renoiseWaitGone(leader));
    EXPECT_TRUE(renoiseWaitGone(grandchild)) << grandchild;
    // The tool runs in a session of its own: its group is its own id.
    EXPECT_TRUE(renoiseWaitGroupGone(leader));
    EXPECT_TRUE(fake.leftovers().isEmpty()) << fake.leftovers().join(u' ').toStdString();

    // A cancel before the launch launches nothing.
    QFile::remove(fake.file(u"log.jsonl"_s));
    const auto early = std::make_shared<K5ReferenceCancel>();
    // The token is cancelled before check is even called.
    early->cancel();
    EXPECT_TRUE(fake.client.check(std::nullopt, early).isCancelled());
    EXPECT_TRUE(fake.log().isEmpty());
}

TEST(K5RenoiseClient, LocateOrder) {
    QTemporaryDir root;
    // Writes a shell stub named renoise into the given folder under root, with owner execute
    // rights unless executable is false.
    const auto tool = [&](const QString &folder, bool executable = true) {
        QDir().mkpath(root.filePath(folder));
        const QString path = root.filePath(folder + u"/renoise"_s);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                    : QFileDevice::ReadOwner);
        return path;
    };
    const QString inTools = tool(u"Tools"_s);
    const QString inLocal = tool(u"home/.local/bin"_s);
    const QString inPath = tool(u"bin"_s);
    tool(u"plain"_s, false);
    // The three places are a tools folder, a home folder and a PATH value. The PATH holds the
    // relative entry bin, an empty entry, the plain folder whose stub cannot be executed, and the
    // absolute bin folder.
    K5RenoiseClient::Places places{root.filePath(u"Tools"_s), root.filePath(u"home"_s),
                                   QFile::encodeName(u"bin::"_s + root.filePath(u"plain"_s) +
                                                     u":"_s + root.filePath(u"bin"_s))};
    // The order shown is the tools folder first, then home/.local/bin, then the PATH entries.
    EXPECT_EQ(K5RenoiseClient::locate(places), inTools);
    QFile::remove(inTools);
    EXPECT_EQ(K5RenoiseClient::locate(places), inLocal);
    QFile::remove(inLocal);
    // The relative entry "bin" and the empty one are dropped; the one without execute rights
    // is skipped.
    EXPECT_EQ(K5RenoiseClient::locate(places), inPath);
    QStringList folders = K5RenoiseClient::candidateFolders(places);
    EXPECT_FALSE(folders.contains(u"bin"_s));
    // After the tools folder come home/.local/bin, /opt/homebrew/bin and /usr/local/bin, followed
    // by the PATH entries.
    EXPECT_EQ(folders.mid(1, 3), (QStringList{root.filePath(u"home"_s) + u"/.local/bin"_s,
                                              u"/opt/homebrew/bin"_s, u"/usr/local/bin"_s}));
    places.path = QByteArray();
    // With an empty PATH, only the four fixed folders remain.
    EXPECT_EQ(K5RenoiseClient::candidateFolders(places).size(), 4);
}
