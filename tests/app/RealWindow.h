// Cases that need a real X window (the window manager's full screen, popups placed on a screen,
// keys travelling through the window system) run in a child of this test program under
// Xvfb: a parent test starts the child with a filter, the cases skip anywhere else.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace RealWindow {

inline const char *childVariable = "LUMO_REAL_WINDOW_CHILD";

inline bool isChild() { return qgetenv(childVariable) == "1"; }

inline QString screensFolder() {
    const QString dir = QStringLiteral(LUMO_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    return dir;
}

// Runs the cases matching `filter` in a child under Xvfb on a screen of `screen` (1600×1000
// unless a case needs more) and expects `count` of them to pass.
inline void runCases(const QString &filter, int count, QSize screen = {1600, 1000}) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(LUMO_XVFB_CHILD),
                {QStringLiteral("-s"),
                 QStringLiteral("-screen 0 %1x%2x24").arg(screen.width()).arg(screen.height()),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(count)))
        << output.toStdString();
}

} // namespace RealWindow

// A case of a real X window: skipped unless this is the child under Xvfb.
#define LUMO_REAL_WINDOW_ONLY()                                                                    \
    if (!RealWindow::isChild())                                                                    \
    GTEST_SKIP() << "runs in a real X window, started by its parent test"
