// The single-instance socket, over a real local socket and with the real program as the
// second invocation.
#include "app/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

TEST(InstanceChannel, AcceptsOnlyAbsolutePathsOfExistingRegularFiles) {
    QTemporaryDir dir;
    const QString file = touch(dir, QStringLiteral("a.wick"));
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QStringList given{file,
                            dir.filePath(QStringLiteral("missing.wick")),
                            dir.filePath(QStringLiteral("folder")),
                            QStringLiteral("relative.wick"),
                            QString(),
                            QStringLiteral("/dev/null"),
                            dir.filePath(QStringLiteral("folder/../a.wick"))};
    EXPECT_EQ(InstanceChannel::acceptedPaths(given), (QStringList{file, file}));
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
    EXPECT_EQ(files[0][0].toStringList(), QStringList{file});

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
