// A child program run in a session of its own, so it and everything it starts form one
// process group that every stop signals as a whole. Its standard input is /dev/null, its
// output goes to the null device, and it sees exactly the environment it is given.
//
// The QProcess lives on a serial queue of the object's own: callers on any thread drive it
// with short waits. Destroying a running child stops it first.
#pragma once

#include "platform/SerialQueue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;

class ChildProcess {
  public:
    struct Spec {
        QString program; // absolute
        QStringList arguments;
        QStringList environment; // "NAME=value", all the child sees
        QString workingDirectory;
    };

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // False with the launcher's sentence in `error`.
    bool start(const Spec &spec, QString *error = nullptr);
    qint64 pid() const { return m_pid; }
    // Waits at most `milliseconds` (0: just looks); true once the child has exited.
    bool waitForExit(int milliseconds);
    // After exit: the status, or none when a signal ended it.
    std::optional<int> exitCode();

    // Signals the whole group.
    void signalGroup(int signal);
    // Asks the group to stop (SIGTERM), looks up to 15 times 0.1 s apart, and when the
    // leader is still there after the last look kills the whole group, then waits for it. A
    // leader gone within the looks gets no SIGKILL. Descendants the group signal cannot reach
    // (a sandbox runs its program in a session of its own) are killed once the leader is gone,
    // and waited for. Returns once all of them have gone.
    void stop();

    // A process as /proc shows it: its id and start time, so a reused id is not taken for it.
    struct Mark {
        qint64 pid = 0;
        quint64 started = 0;
    };
    // Every descendant of `pid` now, children before their own.
    static QList<Mark> descendants(qint64 pid);
    // Still running (a zombie is not).
    static bool isAlive(const Mark &mark);

    static constexpr int stopChecks = 15;
    static constexpr int stopCheckMilliseconds = 100;

  private:
    SerialQueue m_queue;
    std::unique_ptr<QProcess> m_process; // touched on m_queue only
    qint64 m_pid = 0;
    bool m_exited = false;
};
