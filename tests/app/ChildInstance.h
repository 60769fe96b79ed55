// The real lumo-k5 as a child process, offscreen, with XDG folders of its own, for the tests of
// what a running instance owns: the instance lock, the hand-over of files and the end of a run.
#pragma once

#include "app/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

// A throw-away set of XDG folders. While it lives, this process's runtime folder is the
// children's too, so InstanceChannel here reaches their socket and lock.
struct ChildFolders {
    QTemporaryDir root;
    QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");

    ChildFolders() {
        for (const char *name : {"config", "state", "data", "cache", "run"})
            QDir().mkpath(path(QString::fromLatin1(name)));
        QFile::setPermissions(path(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", path(QStringLiteral("run")).toUtf8());
    }
    ~ChildFolders() { qputenv("XDG_RUNTIME_DIR", previousRuntime); }

    QString path(const QString &name) const { return root.filePath(name); }
    QString settingsFile() const { return path(QStringLiteral("config/lumo-k5/lumo-k5.json")); }
    QString recoveryFile(const QString &name) const {
        return path(QStringLiteral("state/lumo-k5/Recovery/")) + name;
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        return env;
    }

    void writeSettings(const QJsonObject &values) const {
        QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(values).toJson());
    }
    QJsonObject settings() const {
        QFile file(settingsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
};

// One run of the program. The process is stopped (by its id) when the test ends early.
class ChildInstance {
  public:
    // `beforeExec` runs in the child between fork and exec (async-signal-safe calls only).
    ChildInstance(const ChildFolders &folders, const QStringList &arguments,
                  const std::function<void()> &beforeExec = {}) {
        m_process.setProcessEnvironment(folders.environment());
        if (beforeExec)
            m_process.setChildProcessModifier(beforeExec);
        m_process.setWorkingDirectory(folders.path(QString()));
        m_process.start(QStringLiteral(LUMO_PROGRAM), arguments);
    }
    ~ChildInstance() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool started() { return m_process.waitForStarted(10000); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    // Whatever it wrote on standard error so far.
    QString errors() {
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_errors;
    }
    bool waitForErrorLine(const QString &part, int timeoutMs = 30000) {
        return QTest::qWaitFor([&] { return errors().contains(part); }, timeoutMs);
    }
    // The instance answers on its socket (asking it to come to the front).
    static bool waitUntilAnswering(int timeoutMs = 30000) {
        return QTest::qWaitFor([] { return InstanceChannel::forward({}, 500); }, timeoutMs);
    }
    bool waitForExit(int timeoutMs = 30000) {
        return QTest::qWaitFor([&] { return !running(); }, timeoutMs);
    }
    bool endedCleanly() const {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }

  private:
    QProcess m_process;
    QString m_errors;
};
