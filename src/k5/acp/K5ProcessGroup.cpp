#include "k5/acp/K5ProcessGroup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <thread>

QList<pid_t> K5ProcessGroup::liveMembers(pid_t group) {
    QList<pid_t> members;
    if (group <= 0)
        return members;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        if (fields[2].toInt() == group && fields[0] != "Z" && fields[0] != "X")
            members.append(pid);
    }
    return members;
}

void K5ProcessGroup::stop(pid_t group) {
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
