// Runs of the real program for the tests that drive it from outside: a scratch HOME without the
// user's XDG folders or display, offscreen (or under Xvfb, or with no platform named),
// standard error read line by line, SIGTERM at the end as a script would send it.
#pragma once

#include "FfmpegMedia.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>

enum class ProgramWindow {
    offscreen,
    xvfb,    // a real X server of its own (tools/xvfb-child)
    unnamed, // no platform and no display: the program picks its own
};

// A run of the program under a scratch HOME; it starts at once and is stopped when it goes.
// `extra` is set after the rest; an empty `workingFolder` is the test's own.
class ProgramRun {
  public:
    ProgramRun(const QString &home, const QStringList &arguments,
               ProgramWindow window = ProgramWindow::offscreen,
               const QProcessEnvironment &extra = {}, const QString &workingFolder = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        for (const char *variable :
             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "DISPLAY",
              "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(variable));
        if (window != ProgramWindow::unnamed)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                               window == ProgramWindow::xvfb ? QStringLiteral("xcb")
                                                             : QStringLiteral("offscreen"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        m_process.setProcessEnvironment(environment);
        if (!workingFolder.isEmpty())
            m_process.setWorkingDirectory(workingFolder);
        if (window == ProgramWindow::xvfb)
            m_process.start(QStringLiteral(LUMO_XVFB_CHILD),
                            QStringList{QStringLiteral("-s"),
                                        QStringLiteral("-screen 0 1600x1000x24"),
                                        QStringLiteral(LUMO_PROGRAM)} +
                                arguments);
        else
            m_process.start(QStringLiteral(LUMO_PROGRAM), arguments);
        m_started = m_process.waitForStarted(10000);
    }
    ~ProgramRun() { stop(); }

    bool started() const { return m_started; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // The exit code of a program that ended by itself; -1 while it runs or after a crash.
    int status() const {
        return !running() && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode()
                                                                            : -1;
    }
    const QStringList &lines() const { return m_lines; }
    QString text() const { return m_lines.join(u'\n'); }

    // Reads standard error until `done` holds or `seconds` pass; false on the time limit or
    // when the program ended first.
    bool waitUntil(const std::function<bool()> &done, int seconds) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000 || !running()) {
                read();
                return done();
            }
            m_process.waitForReadyRead(200);
            read();
        }
        return true;
    }
    bool waitForLines(const QString &prefix, int count, int seconds) {
        return waitUntil([&] { return linesStartingWith(prefix).size() >= count; }, seconds);
    }
    // Until the program ends by itself; after `seconds` it is killed and this is false.
    bool waitForEnd(int seconds) {
        if (!waitUntil([this] { return !running(); }, seconds)) {
            m_process.kill();
            m_process.waitForFinished();
            read();
            m_killed = true;
        }
        return !m_killed;
    }
    QStringList linesStartingWith(const QString &prefix) const {
        QStringList found;
        for (const QString &line : m_lines)
            if (line.startsWith(prefix))
                found.append(line);
        return found;
    }

    // SIGTERM to the program (not to xvfb-child, which would leave it behind), then its end.
    void stop() {
        if (!running())
            return;
        const qint64 pid = programPid();
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
        read();
    }

  private:
    qint64 programPid() const {
        const qint64 own = m_process.processId();
        // xvfb-child starts Xvfb and the program; the program is the child running our binary.
        const QString program = QFileInfo(QStringLiteral(LUMO_PROGRAM)).canonicalFilePath();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(own));
        if (!children.open(QIODevice::ReadOnly))
            return own;
        for (const QByteArray &child : children.readAll().split(' ')) {
            if (child.trimmed().isEmpty())
                continue;
            const QString exe =
                QFileInfo(QStringLiteral("/proc/") + QString::fromLatin1(child.trimmed()) +
                          QStringLiteral("/exe"))
                    .canonicalFilePath();
            if (exe == program)
                return child.trimmed().toLongLong();
        }
        return own;
    }
    void read() {
        m_pending += QString::fromUtf8(m_process.readAllStandardError());
        m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf(u'\n')) >= 0) {
            m_lines.append(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
        // The last line of a program that has ended needs no newline.
        if (!running() && !m_pending.isEmpty()) {
            m_lines.append(m_pending);
            m_pending.clear();
        }
    }

    QProcess m_process;
    bool m_started = false;
    bool m_killed = false;
    QString m_pending;
    QStringList m_lines;
};

struct ProgramEnd {
    int status = -1; // -1 after a crash or the time limit
    QStringList lines;
};

// The program run to its end (killed after `seconds`): its status and its standard error
// without blank lines and Qt's notes about the runtime folder.
inline ProgramEnd programRunToEnd(const QString &home, const QStringList &arguments, int seconds,
                                  ProgramWindow window = ProgramWindow::offscreen,
                                  const QProcessEnvironment &extra = {},
                                  const QString &workingFolder = {}) {
    ProgramRun run(home, arguments, window, extra, workingFolder);
    run.waitForEnd(seconds);
    ProgramEnd end{run.status(), {}};
    for (const QString &line : run.lines())
        if (!line.isEmpty() && !line.startsWith(QStringLiteral("QStandardPaths")))
            end.lines.append(line);
    return end;
}
