#include "ProcessGroup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <thread>

namespace ProcessGroup {

std::optional<Status> status(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // state is field 3 of the whole line, ppid 4, pgrp 5, starttime 22.
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    return Status{pid, pid_t(fields[1].toInt()), pid_t(fields[2].toInt()), fields[19].toULongLong(),
                  fields[0][0]};
}

QList<Status> all() {
    QList<Status> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        if (const auto one = status(pid))
            found.append(*one);
    }
    return found;
}

QList<pid_t> liveMembers(pid_t group) {
    QList<pid_t> members;
    if (group <= 0)
        return members;
    for (const Status &process : all())
        if (process.group == group && process.state != 'Z' && process.state != 'X')
            members.append(process.pid);
    return members;
}

void stop(pid_t group) {
    if (group <= 0)
        return;
    if (::kill(-group, SIGTERM) != 0)
        return; // no process left in the group
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(1);
    while (steady_clock::now() < deadline) {
        if (liveMembers(group).isEmpty())
            return;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ::kill(-group, SIGKILL);
    // A killed process lingers a moment before it is gone; callers count on it being gone.
    const auto killed = steady_clock::now() + seconds(5);
    while (!liveMembers(group).isEmpty() && steady_clock::now() < killed)
        std::this_thread::sleep_for(milliseconds(5));
}

} // namespace ProcessGroup
