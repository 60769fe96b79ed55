// Runs of the real program for the launch tests: a scratch HOME, offscreen or under xvfb-run,
// standard error read line by line, SIGTERM at the end as a script would send it.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>

inline bool launchProgramMakeMedia(const QStringList &arguments) {
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")} +
            arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A run of the program under a scratch HOME; under xvfb-run when `realWindow`.
class LaunchProgramRun {
  public:
    LaunchProgramRun(const QString &home, const QStringList &arguments, bool realWindow = false,
                     const QProcessEnvironment &extra = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                     "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(variable));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           realWindow ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        m_process.setProcessEnvironment(environment);
        if (realWindow)
            m_process.start(QStringLiteral("xvfb-run"),
                            QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                        QStringLiteral("-screen 0 1600x1000x24"),
                                        QStringLiteral(LUMO_PROGRAM)} +
                                arguments);
        else
            m_process.start(QStringLiteral(LUMO_PROGRAM), arguments);
        m_started = m_process.waitForStarted(10000);
    }
    ~LaunchProgramRun() { stop(); }

    bool started() const { return m_started; }
    const QStringList &lines() const { return m_lines; }
    QString text() const { return m_lines.join(u'\n'); }

    // Reads standard error until `done` holds or `seconds` pass; false on the time limit or
    // when the program ended first.
    bool waitUntil(const std::function<bool()> &done, int seconds) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000 || m_process.state() == QProcess::NotRunning) {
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
    QStringList linesStartingWith(const QString &prefix) const {
        QStringList found;
        for (const QString &line : m_lines)
            if (line.startsWith(prefix))
                found.append(line);
        return found;
    }

    // SIGTERM to the program (not to xvfb-run, which would leave it behind), then its end.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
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
        // xvfb-run starts Xvfb and the program; the program is the child running our binary.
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
    }

    QProcess m_process;
    bool m_started = false;
    QString m_pending;
    QStringList m_lines;
};
