/*
 * Tests the shortcut store self-check. Run in this process, it must report OK and put back
 * whatever value was stored under the shortcuts key, or leave the key absent. A second test starts
 * this same test binary again as a child, filtered to ChildStopsMidway, and steers it through an
 * environment variable. It then compares the user's settings file byte for byte before and after,
 * both when the child finishes and when it is killed partway through the check. The child test
 * does its work only when that variable is set, so in a normal run it skips.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ShortcutStoreCheck.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char *shortcutsChildVariable = "LUMO_SHORTCUTS_CHECK_CHILD";

// Returns a marker rather than empty bytes when the file can't be opened, so an absent file never
// compares equal to an empty one.
QByteArray shortcutsFileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// The check prints OK, and puts back the stored value it found, byte for byte, or no key.
TEST(ShortcutStoreCheck, PassesAndPutsTheStoredValueBack) {
    const PrivateRun privateRun;
    const QString key = QString::fromLatin1(ShortcutStore::defaultsKey);
    const QString seeded = u"{\"loop\":[{\"command\":false,\"control\":false,\"key\":\"j\","
                           "\"option\":true,\"shift\":false}]}"_s;
    // The first pass has the key removed and the second a seeded value, so both "no key" and "a
    // value" must survive the check.
    for (const std::optional<QString> &value : {std::optional<QString>(), std::optional(seeded)}) {
        if (value)
            UserDefaults::setValue(key, *value);
        else
            UserDefaults::remove(key);
        const SelfTest::CheckLine result = SelfTest::shortcutsCheck();
        EXPECT_EQ(result.line,
                  u"SHORTCUTS OK find=true move=true steal=true saved=true reset=true menu=true"_s);
        // An absent key must read back as an invalid QVariant, not as an empty string.
        EXPECT_EQ(UserDefaults::value(key), value ? QVariant(*value) : QVariant());
    }
}

// Run by the test below in a child process: the check under a private run, stopped midway.
TEST(ShortcutStoreCheck, ChildStopsMidway) {
    if (!qEnvironmentVariableIsSet(shortcutsChildVariable))
        GTEST_SKIP() << "runs only as the child of KillInsideLeavesTheUsersShortcutsAlone";
    const PrivateRun privateRun;
    ASSERT_TRUE(privateRun.isValid());
    // Any other value, such as "finish", lets the check run to its end.
    const bool stop = qgetenv(shortcutsChildVariable) == "kill";
    const SelfTest::CheckLine result = SelfTest::shortcutsCheck([stop] {
        if (!stop)
            return;
        // Flushed before announcing "midway", so the half-made changes are on disk when the kill
        // lands; the parent then shows they never reached the user's file.
        UserDefaults::flush(); // the changes are on disk in the private folder
        std::fputs("midway\n", stdout);
        std::fflush(stdout);
        // Blocks forever, so the parent's SIGKILL ends the child rather than a normal exit.
        for (;;)
            QThread::sleep(1);
    });
    // The parent's finish branch looks for "passed" on stdout.
    std::fputs(result.passed ? "passed\n" : "failed\n", stdout);
}

// The user's seeded "shortcuts" stays byte-identical when a run ends and when it is killed
// with SIGKILL inside the check.
TEST(ShortcutStoreCheck, KillInsideLeavesTheUsersShortcutsAlone) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(u"config"_s), tmp = home.filePath(u"tmp"_s);
    QDir().mkpath(tmp);
    // The file compared before and after each child; the child gets the config folder as
    // XDG_CONFIG_HOME below.
    const QString userFile = config + u"/lumo-k5/lumo-k5.json"_s;
    UserDefaults::setFileForTesting(userFile);
    UserDefaults::setValue(QString::fromLatin1(ShortcutStore::defaultsKey),
                           u"{\"split\":[{\"command\":true,\"control\":false,\"key\":\"k\","
                           "\"option\":false,\"shift\":true}]}"_s);
    UserDefaults::flush();
    // Drops the override so this process no longer writes to that file while the children run.
    UserDefaults::setFileForTesting(QString());
    const QByteArray before = shortcutsFileBytes(userFile);
    ASSERT_TRUE(before.contains("split"));

    for (const char *mode : {"kill", "finish"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(shortcutsChildVariable), QString::fromLatin1(mode));
        env.insert(u"XDG_CONFIG_HOME"_s, config);
        env.insert(u"TMPDIR"_s, tmp);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_filter=ShortcutStoreCheck.ChildStopsMidway"_s});
        ASSERT_TRUE(child.waitForStarted());
        if (qstrcmp(mode, "kill") == 0) {
            QByteArray out;
            // Reads until the child prints "midway" or a wait passes 60 s with nothing to read, so
            // the kill lands inside the check.
            while (!out.contains("midway") && child.waitForReadyRead(60000))
                out += child.readAllStandardOutput();
            ASSERT_TRUE(out.contains("midway")) << out.constData();
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished(60000);
            // SIGKILL gives the child no chance to tidy up, so QProcess reports a crash exit.
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        } else {
            ASSERT_TRUE(child.waitForFinished(60000));
            EXPECT_EQ(child.exitCode(), 0);
            EXPECT_TRUE(child.readAllStandardOutput().contains("passed"));
        }
        // Checked after each mode; "kill" runs first, so "finish" also starts from the file the
        // killed child left.
        EXPECT_EQ(shortcutsFileBytes(userFile), before) << mode;
    }
}

} // namespace
