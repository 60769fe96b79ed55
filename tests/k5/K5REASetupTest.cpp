/*
 * Covers K5REASetup's quoting and its setup command. shellQuoted wraps a path in single quotes and
 * writes each quote inside it as '\''. command gives no value for an empty path or for a folder
 * without the setup script. The second test feeds the command to /bin/sh with only HOME and PATH
 * set, then checks that the runtime's Python under that home imports NumPy and OpenCV. That test
 * is skipped when the system Python lacks either module.
 */
#include "k5/rea/K5REASetup.h"
#include "k5/rea/K5REARun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// This is true only if the system Python exits normally with code 0 within 60 seconds after
// importing both modules. A timeout, a crash or a failed import all count as missing.
bool setupSystemHasRules() {
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {u"-c"_s, u"import numpy, cv2"_s});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

} // namespace

TEST(K5REASetup, QuotesForAPosixShell) {
    EXPECT_EQ(K5REASetup::shellQuoted(u"/a b/Team's Apps/x.sh"_s),
              u"'/a b/Team'\\''s Apps/x.sh'"_s);
    EXPECT_FALSE(K5REASetup::command(QString()));
    QTemporaryDir empty;
    EXPECT_FALSE(K5REASetup::command(empty.path()));
}

// The command as the sheet copies it, pasted into sh with a scratch home, makes a runtime whose
// Python imports NumPy and OpenCV, also from a folder whose name holds a quote and a blank.
TEST(K5REASetup, TheCopiedCommandMakesTheRuntime) {
    if (!setupSystemHasRules())
        GTEST_SKIP() << "/usr/bin/python3 lacks NumPy or OpenCV (python3-numpy python3-opencv)";
    QTemporaryDir root;
    // The blank and the quote in the folder name make the pasted command work only if the path is
    // quoted correctly.
    const QString core = root.filePath(u"Team's Apps/K5REACore"_s);
    ASSERT_TRUE(QDir().mkpath(core));
    ASSERT_TRUE(QFile::copy(K5REABook::coreFolder() + u"/setup-rea-local.sh"_s,
                            core + u"/setup-rea-local.sh"_s));
    const std::optional<QString> command = K5REASetup::command(core);
    ASSERT_TRUE(command);
    // The quote in "Team's" must appear escaped as '\'' in the command the sheet copies.
    EXPECT_TRUE(command->contains(u"'\\''"_s));
    const QString home = root.filePath(u"home"_s);
    ASSERT_TRUE(QDir().mkpath(home));
    QProcess shell;
    // The environment starts empty apart from these two variables, so the runtime is built in the
    // scratch home and not the real one.
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, home);
    environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    shell.setProcessEnvironment(environment);
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(u"/bin/sh"_s, {});
    // Writing the command to standard input and then closing it makes sh read it as pasted text
    // and exit at end of input.
    shell.write(command->toUtf8() + "\n");
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(300000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardOutput().toStdString();
    const QString python = home + u"/.local/share/lumo-k5/rea-runtime/bin/python"_s;
    QProcess check;
    // With -I, Python ignores user site packages and PYTHON* variables, so the imports must
    // succeed from the runtime alone.
    check.start(python, {u"-I"_s, u"-c"_s, u"import numpy, cv2; print('ready')"_s});
    ASSERT_TRUE(check.waitForFinished(120000));
    EXPECT_EQ(check.readAllStandardOutput().trimmed(), "ready");
}
