/*
 * Runs small /bin/sh scripts through the child-process launcher and the sandbox argument builder,
 * and checks the results by reading back files the scripts write into a temporary folder.
 * processesWith counts live processes by searching /proc command lines for a unique marker.
 * startScript launches a script and polls for a "ready" file, so stop and destruction are only
 * tested once the script is surely running. The cases check that the child sees exactly the Spec's
 * environment, that stdin is empty, that the child leads its own session, that a failed launch is
 * reported, that stop and destruction end the whole process group, and that the sandbox allows one
 * writable folder and only a loopback network.
 */
#include "platform/sandbox/ChildProcess.h"
#include "platform/sandbox/Sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString shell = u"/bin/sh"_s;

// Processes whose command line holds `needle`, this one aside.
int processesWith(const QString &needle) {
    int count = 0;
    const QByteArray want = needle.toUtf8();
    // Each numeric entry under /proc is a process, and its cmdline holds its arguments, so a byte
    // search finds a marker inside a script argument.
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric || entry == QString::number(QCoreApplication::applicationPid()))
            continue;
        QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
        // A process that ends between the listing and the open fails to open and is simply not
        // counted.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(want))
            ++count;
    }
    return count;
}

// Runs `script` under sh and waits until `ready` exists in `dir`.
bool startScript(ChildProcess &child, const QTemporaryDir &dir, const QString &script) {
    ChildProcess::Spec spec;
    spec.program = shell;
    spec.arguments = {u"-c"_s, script};
    spec.environment = {u"PATH=/usr/bin:/bin"_s};
    spec.workingDirectory = dir.path();
    if (!child.start(spec))
        return false;
    // At most 3000 checks, each waiting up to 10 ms for the child to exit, so waitForExit doubles
    // as the pause between looks for the file.
    for (int i = 0; i < 3000 && !QFile::exists(dir.filePath(u"ready"_s)); ++i)
        child.waitForExit(10);
    // False if the script ended or never made the file within the wait, so callers can assert on
    // it.
    return QFile::exists(dir.filePath(u"ready"_s));
}

} // namespace

// env | sort records the whole environment, and cat copies stdin until it ends, so an empty
// input.txt means stdin was at its end. The shell's pid equals its session id only when it leads
// its own session.
TEST(ChildProcess, SeesOnlyItsEnvironmentNoInputAndASessionOfItsOwn) {
    QTemporaryDir dir;
    // Set in this process just before start, so env.txt would show it if the parent's environment
    // were passed on.
    qputenv("LUMO_CHILD_SECRET", "x");
    ChildProcess child;
    ChildProcess::Spec spec;
    spec.program = shell;
    spec.arguments = {u"-c"_s,
                      u"env | sort > env.txt; cat > input.txt; ps -o sid= -p $$ > sid.txt; "
                      "echo $$ > pid.txt; exit 3"_s};
    spec.environment = {u"PATH=/usr/bin:/bin"_s, u"ONE=1"_s};
    spec.workingDirectory = dir.path();
    ASSERT_TRUE(child.start(spec));
    ASSERT_TRUE(child.waitForExit(30000));
    qunsetenv("LUMO_CHILD_SECRET");
    EXPECT_EQ(child.exitCode(), 3);
    const auto read = [&](const char *name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).trimmed();
    };
    const QStringList env = read("env.txt").split(u'\n');
    EXPECT_TRUE(env.contains(u"ONE=1"_s));
    EXPECT_FALSE(read("env.txt").contains(u"LUMO_CHILD_SECRET"_s));
    EXPECT_TRUE(read("input.txt").isEmpty()) << "stdin is /dev/null";
    EXPECT_EQ(read("sid.txt"), read("pid.txt")) << "it leads a session of its own";
}

TEST(ChildProcess, ALauncherFailureIsReported) {
    ChildProcess child;
    QString error;
    // A launch that cannot start must fill in the error text and leave nothing to wait for, so a
    // zero-timeout wait already succeeds.
    EXPECT_FALSE(child.start({u"/nonexistent/program"_s, {}, {}, {}}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(child.waitForExit(0));
}

TEST(ChildProcess, StopEndsTheWholeGroup) {
    struct Case {
        const char *name;
        const char *script;
        bool killed; // ended by SIGKILL rather than by its own exit
    };
    // A fresh marker for each run keeps processes from other runs out of the count.
    const QString marker =
        u"lumo-child-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The first script ends through its TERM trap with code 7. The second ignores TERM in both the
    // shell and a background grandchild whose command line holds the marker, so only a kill of the
    // whole group can end them.
    const Case cases[] = {
        {"leaves on SIGTERM", "trap 'exit 7' TERM; touch ready; while :; do sleep 0.05; done",
         false},
        {"ignores SIGTERM, with a child that does too",
         "trap '' TERM; sh -c \"trap '' TERM; sleep 1000 # MARK\" & touch ready; "
         "while :; do sleep 0.05; done",
         true},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ChildProcess child;
        ASSERT_TRUE(
            startScript(child, dir, QString::fromLatin1(c.script).replace(u"MARK"_s, marker)))
            << c.name;
        child.stop();
        EXPECT_TRUE(child.waitForExit(0)) << c.name;
        // No exit code means the child was ended by a signal, not by its own exit.
        EXPECT_EQ(!child.exitCode().has_value(), c.killed) << c.name;
        if (!c.killed)
            EXPECT_EQ(child.exitCode(), 7) << c.name;
        // Zero also covers the background grandchild of the second case, so the kill reached the
        // group and not just the shell.
        EXPECT_EQ(processesWith(marker), 0) << c.name << ": no member of the group is left";
    }
}

TEST(ChildProcess, DestroyingARunningChildStopsIt) {
    const QString marker =
        u"lumo-child-gone-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir dir;
    {
        ChildProcess child;
        ASSERT_TRUE(startScript(child, dir, u"touch ready; sleep 1000 # "_s + marker));
        // Checked while the child is alive, so the zero after the scope is not trivially true.
        EXPECT_GT(processesWith(marker), 0);
    }
    EXPECT_EQ(processesWith(marker), 0);
}

TEST(Sandbox, NoNetworkOneWritableFolderAndNothingInherited) {
    if (Sandbox::program().isEmpty())
        GTEST_SKIP() << "bubblewrap is not installed";
    QTemporaryDir work, outside;
    // The outside write has its error hidden and its failure ignored, so the script still exits 0.
    // /proc/net/dev lists one interface per line after two header lines, so keeping the text
    // before each colon leaves only interface names.
    const QString script = u"echo ok > inside.txt; (echo no > '%1/outside.txt') 2>/dev/null; "
                           "tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' > nets.txt; "
                           "env | sort > env.txt"_s.arg(outside.path());
    ChildProcess child;
    ChildProcess::Spec spec;
    spec.program = Sandbox::program();
    spec.arguments = Sandbox::arguments(
        work.path(), {{u"PATH"_s, u"/usr/bin:/bin"_s}, {u"A"_s, u"b"_s}}, shell, {u"-c"_s, script});
    spec.environment = {u"LEAK=1"_s};
    ASSERT_TRUE(child.start(spec));
    ASSERT_TRUE(child.waitForExit(30000));
    EXPECT_EQ(child.exitCode(), 0);
    const auto read = [&](const char *name) {
        QFile f(work.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).trimmed();
    };
    EXPECT_EQ(read("inside.txt"), u"ok"_s);
    EXPECT_FALSE(QFile::exists(outside.filePath(u"outside.txt"_s))) << "the rest is read-only";
    EXPECT_EQ(read("nets.txt"), u"lo"_s) << "only a loopback of its own";
    // The sorted list must be exactly these three lines; PWD is the one the shell adds for its
    // working folder.
    EXPECT_EQ(read("env.txt").split(u'\n'),
              (QStringList{u"A=b"_s, u"PATH=/usr/bin:/bin"_s, u"PWD="_s + work.path()}))
        << read("env.txt").toStdString();
}
