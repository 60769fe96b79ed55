// Processes as /proc shows them, and stopping a process group as a whole. A child that leads a
// group of its own leaves what it started (a launcher script and the binary it runs) in that
// group, where a signal to its pid alone does not reach. Any thread.
#pragma once

#include <QList>

#include <optional>

#include <sys/types.h>

namespace ProcessGroup {

struct Status {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    quint64 started = 0; // clock ticks after boot: tells a reused pid from the process it was
    char state = '?';    // 'Z' and 'X' have exited
};

// One process now, or none once it is gone.
std::optional<Status> status(pid_t pid);
// Every process now.
QList<Status> all();
// The processes of `group` still alive (zombies left out).
QList<pid_t> liveMembers(pid_t group);
// SIGTERM to the group, then SIGKILL to it when anything of it is still alive after 1 s; returns
// once all of it has gone (5 s more at most, for a process stuck in the kernel).
void stop(pid_t group);

} // namespace ProcessGroup
