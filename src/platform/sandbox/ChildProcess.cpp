/*
 * Runs one program through a QProcess that is only touched on the object's own serial queue, so
 * callers on any thread poll it with short synchronous hops onto that queue. The child gets null
 * standard streams and only the given environment, and it leads a new session and group whose id
 * is its pid. m_exited caches the first sign of exit, so later waits skip the queue. stop asks the
 * group to end with SIGTERM, then SIGKILL, and then kills each descendant recorded before the
 * first signal, matched by pid and start time. The destructor stops a child that is still running
 * before it drops the QProcess on the queue.
 */
#include "ChildProcess.h"

#include "ProcessGroup.h"
#include "platform/GroupGuard.h"

#include <QHash>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <cerrno>
#include <csignal>

#include <unistd.h>

ChildProcess::ChildProcess() : m_queue("child-process") {}

ChildProcess::~ChildProcess() {
    // m_pid is set only by a start that succeeded, so an object that never started a child skips
    // stop.
    if (m_pid > 0 && !m_exited)
        stop();
    // m_process is only touched on m_queue, so it is destroyed there too.
    m_queue.sync([this] { m_process.reset(); });
}

bool ChildProcess::start(const Spec &spec, QString *error) {
    bool started = false;
    m_queue.sync([&] {
        // Each start replaces any earlier QProcess.
        m_process = std::make_unique<QProcess>();
        QProcess &p = *m_process;
        // A default QProcessEnvironment is empty, so the child sees only the spec's entries.
        QProcessEnvironment environment;
        for (const QString &entry : spec.environment) {
            // The split is at the first '=': "A=b=c" gives name "A" and value "b=c". An entry with
            // no '=' (-1), or one that starts with '=' (0), is dropped.
            const qsizetype equals = entry.indexOf(u'=');
            if (equals > 0)
                environment.insert(entry.left(equals), entry.mid(equals + 1));
        }
        p.setProcessEnvironment(environment);
        p.setProgram(spec.program);
        p.setArguments(spec.arguments);
        if (!spec.workingDirectory.isEmpty())
            p.setWorkingDirectory(spec.workingDirectory);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        // A session (and so a group) of its own, away from the terminal's, that ends with us.
        GroupGuard::prepare();
        // The modifier runs in the child after the fork and before exec. setsid makes the child
        // lead a new group whose id is its pid, which signalGroup relies on. GroupGuard::prepare
        // runs in the parent first, and armInChild runs in the child.
        p.setChildProcessModifier([] {
            ::setsid();
            GroupGuard::armInChild();
        });
        p.start();
        // -1 waits without a limit until the launch succeeds or fails.
        started = p.waitForStarted(-1);
        if (started) {
            // On failure m_pid stays 0, so signalGroup and stop then do nothing.
            m_pid = p.processId();
        } else if (error) {
            *error = p.errorString();
        }
    });
    // A failed start counts as exited, so waitForExit returns true at once.
    m_exited = !started;
    return started;
}

bool ChildProcess::waitForExit(int milliseconds) {
    if (m_exited)
        return true;
    bool exited = false;
    m_queue.sync([&] {
        // With no QProcess there is nothing to wait for, so that counts as exited.
        exited = !m_process || m_process->state() == QProcess::NotRunning ||
                 m_process->waitForFinished(milliseconds);
    });
    m_exited = exited;
    return exited;
}

std::optional<int> ChildProcess::exitCode() {
    std::optional<int> code;
    m_queue.sync([&] {
        // Stays empty while the child runs, and also after a crash or a signal.
        if (m_process && m_process->state() == QProcess::NotRunning &&
            m_process->exitStatus() == QProcess::NormalExit)
            code = m_process->exitCode();
    });
    return code;
}

void ChildProcess::signalGroup(int signal) {
    // The group outlives a reaped leader while any member lives; its id is the leader's pid.
    // A child that left its group (or never led one) still gets the signal itself.
    if (m_pid > 0 && ::kill(-pid_t(m_pid), signal) != 0 && errno == ESRCH && !m_exited)
        ::kill(pid_t(m_pid), signal);
}

QList<ChildProcess::Mark> ChildProcess::descendants(qint64 pid) {
    // One /proc snapshot maps each parent pid to its children.
    QHash<qint64, QList<Mark>> children;
    for (const ProcessGroup::Status &process : ProcessGroup::all())
        children[process.parent].append({process.pid, process.started});
    QList<Mark> found;
    // Breadth-first: takeFirst together with append lists children before grandchildren.
    QList<qint64> open{pid};
    while (!open.isEmpty()) {
        const qint64 next = open.takeFirst();
        for (const Mark &child : children.value(next)) {
            found.append(child);
            open.append(child.pid);
        }
    }
    return found;
}

bool ChildProcess::isAlive(const Mark &mark) {
    const auto status = ProcessGroup::status(pid_t(mark.pid));
    // Fails when /proc has no entry or the start time differs, so a reused pid is not taken for
    // the process. 'Z' and 'X' count as gone.
    return status && status->started == mark.started && status->state != 'Z' &&
           status->state != 'X';
}

void ChildProcess::stop() {
    if (m_pid <= 0)
        return;
    // The tree is taken before any signal, while the leader is still the parent that links it
    // together. Once the leader exits, orphans get a new parent and this walk would no longer find
    // them.
    const QList<Mark> tree = descendants(m_pid);
    if (!waitForExit(0))
        signalGroup(SIGTERM);
    bool leftEarly = false;
    // 15 looks of up to 100 ms each give the group about 1.5 s after SIGTERM.
    for (int check = 0; check < stopChecks; ++check) {
        if (waitForExit(0)) {
            leftEarly = true;
            break;
        }
        waitForExit(stopCheckMilliseconds);
    }
    if (!leftEarly)
        signalGroup(SIGKILL);
    // The wait for the leader has no limit.
    waitForExit(-1);
    // A descendant in a session of its own is not reached by the group signal, so it is killed by
    // pid.
    for (const Mark &mark : tree)
        if (isAlive(mark))
            ::kill(pid_t(mark.pid), SIGKILL);
    // SIGKILL cannot be ignored: they go at once, unless stuck in the kernel for a moment.
    for (int i = 0; i < 500; ++i) {
        bool any = false;
        for (const Mark &mark : tree)
            any = any || isAlive(mark);
        if (!any)
            break;
        // 500 polls of 10 ms cap this wait at about 5 s.
        QThread::msleep(10);
    }
}
