// The single-instance socket, over a real local socket and with the real program as the
// second invocation.
#include "app/InstanceChannel.h"

#include "ChildInstance.h"
#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

namespace {

QString touch(const QTemporaryDir &dir, const QString &name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{}");
    return path;
}

} // namespace

TEST(InstanceChannel, AcceptsAbsolutePathsWhateverTheyName) {
    QTemporaryDir dir;
    const QString file = touch(dir, QStringLiteral("a.wick"));
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // What is there is the open path's to judge, so it can say why it can't open it; only
    // names that are no path at all are left out.
    const QStringList given{file,
                            dir.filePath(QStringLiteral("missing.wick")),
                            dir.filePath(QStringLiteral("folder")),
                            QStringLiteral("relative.wick"),
                            QString(),
                            QStringLiteral("/dev/null"),
                            dir.filePath(QStringLiteral("folder/../a.wick")),
                            dir.filePath(QStringLiteral("bad\uFFFD.mov")),
                            QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b")};
    EXPECT_EQ(InstanceChannel::acceptedPaths(given),
              (QStringList{file, dir.filePath(QStringLiteral("missing.wick")),
                           dir.filePath(QStringLiteral("folder")), QStringLiteral("/dev/null"),
                           file, dir.filePath(QStringLiteral("bad\uFFFD.mov"))}));
}

TEST(InstanceChannel, SocketFolderIsOwnerOnly) {
    const QString socket = InstanceChannel::socketPath();
    ASSERT_FALSE(socket.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(socket).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstanceChannel, SecondListenerDefersToTheFirst) {
    InstanceChannel first;
    ASSERT_TRUE(first.listen());
    InstanceChannel second;
    EXPECT_FALSE(second.listen());
}

TEST(InstanceChannel, ForwardsFilesOverTheSocket) {
    QTemporaryDir dir;
    const QString file = touch(dir, QStringLiteral("Trip.wick"));
    InstanceChannel channel;
    ASSERT_TRUE(channel.listen());
    QSignalSpy files(&channel, &InstanceChannel::filesReceived);
    QSignalSpy raise(&channel, &InstanceChannel::raiseRequested);

    auto sent = std::async(std::launch::async, [&] {
        return InstanceChannel::forward({file, dir.filePath(QStringLiteral("gone.wick"))});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !files.isEmpty(); }, 5000));
    EXPECT_TRUE(sent.get());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][0].toStringList(),
              (QStringList{file, dir.filePath(QStringLiteral("gone.wick"))}));

    auto empty = std::async(std::launch::async, [] { return InstanceChannel::forward({}); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !raise.isEmpty(); }, 5000));
    EXPECT_TRUE(empty.get());
}

TEST(InstanceChannel, ForwardWithoutListenerFails) {
    EXPECT_FALSE(InstanceChannel::forward({}, 200));
}

TEST(InstanceChannel, SecondProgramHandsItsFileToTheFirstAndExits) {
    QTemporaryDir dir;
    const QString file = touch(dir, QStringLiteral("Trip.wick"));
    InstanceChannel channel;
    ASSERT_TRUE(channel.listen());
    QSignalSpy files(&channel, &InstanceChannel::filesReceived);

    QProcess second;
    second.setWorkingDirectory(dir.path());
    // A relative name is made absolute by the program before it is sent.
    second.start(QStringLiteral(LUMO_PROGRAM), {QStringLiteral("Trip.wick")});
    ASSERT_TRUE(second.waitForStarted(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !files.isEmpty(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][0].toStringList(), QStringList{file});
}

namespace {

const QString waitingLine = QStringLiteral("waiting for it");

// The process recorded in the instance lock; 0 when none is.
qint64 lockHolder() {
    qint64 pid = 0;
    QString host;
    QString app;
    QLockFile(InstanceChannel::lockPath()).getLockInfo(&pid, &host, &app);
    return pid;
}

} // namespace

// A running instance that does not answer (stopped here, as a long task would hold it) is waited
// for: the second start says so, opens no window of its own, and hands its file over once the
// first answers; the file opens there.
TEST(InstanceChannel, ASecondStartWaitsForABusyInstanceAndHandsItsFileOver) {
    ChildFolders folders;
    const QString trip = folders.path(QStringLiteral("Trip.wick"));
    SavedDocument document;
    ASSERT_TRUE(document.write(trip, SavedDocument::Layout::pretty));
    ChildInstance first(folders, {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(ChildInstance::waitUntilAnswering()) << first.errors().toStdString();
    ASSERT_EQ(lockHolder(), first.pid());
    first.signal(SIGSTOP);

    ChildInstance second(folders, {trip});
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.waitForErrorLine(waitingLine)) << second.errors().toStdString();
    EXPECT_TRUE(second.running());
    EXPECT_EQ(lockHolder(), first.pid()) << "the waiting start holds nothing";

    first.signal(SIGCONT);
    ASSERT_TRUE(second.waitForExit()) << second.errors().toStdString();
    EXPECT_TRUE(second.endedCleanly()) << second.errors().toStdString();
    EXPECT_EQ(lockHolder(), first.pid());

    // The first instance opened the file in its tab.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return folders.settings().value(QStringLiteral("lastSession")).toString() == trip; },
        30000));
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit()) << first.errors().toStdString();
    EXPECT_TRUE(first.endedCleanly()) << first.errors().toStdString();
}

// The lock, not the socket, decides: a start waits while a live process holds it, even one that
// does not listen, and starts as soon as it is let go; a lock left by an instance that was
// killed holds nobody back.
TEST(InstanceChannel, NoWindowStartsWhileALiveProcessHoldsTheLock) {
    for (const bool holderDies : {false, true}) {
        SCOPED_TRACE(holderDies ? "holder killed" : "holder alive");
        ChildFolders folders;
        std::unique_ptr<ChildInstance> killed;
        QLockFile held(InstanceChannel::lockPath());
        if (holderDies) {
            killed = std::make_unique<ChildInstance>(folders, QStringList{});
            ASSERT_TRUE(killed->started());
            ASSERT_TRUE(ChildInstance::waitUntilAnswering());
            killed->signal(SIGKILL);
            ASSERT_TRUE(killed->waitForExit());
            ASSERT_TRUE(QFileInfo::exists(InstanceChannel::lockPath())) << "left behind";
        } else {
            ASSERT_TRUE(held.tryLock(0));
        }

        ChildInstance next(folders, {});
        ASSERT_TRUE(next.started());
        if (!holderDies) {
            ASSERT_TRUE(next.waitForErrorLine(waitingLine)) << next.errors().toStdString();
            EXPECT_TRUE(next.running());
            EXPECT_FALSE(InstanceChannel::forward({}, 500)) << "no window, no listener";
            held.unlock();
        }
        ASSERT_TRUE(ChildInstance::waitUntilAnswering()) << next.errors().toStdString();
        EXPECT_EQ(lockHolder(), next.pid());
        if (holderDies) {
            EXPECT_FALSE(next.errors().contains(waitingLine)) << next.errors().toStdString();
        }
        next.signal(SIGTERM);
        ASSERT_TRUE(next.waitForExit()) << next.errors().toStdString();
        EXPECT_TRUE(next.endedCleanly()) << next.errors().toStdString();
        EXPECT_FALSE(QFileInfo::exists(InstanceChannel::lockPath())) << "let go at the end";
    }
}
