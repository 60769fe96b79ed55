// Stopping an agent and everything it started. An agent runs as the leader of its own process
// group; a signal to its pid alone leaves the children it launched (a launcher script and its
// native binary) running. Any thread.
#pragma once

#include <QList>

#include <sys/types.h>

namespace K5ProcessGroup {

// The processes of the group that are still alive (zombies left out), from /proc.
QList<pid_t> liveMembers(pid_t group);
// SIGTERM to the group, then SIGKILL to it when anything of it is still alive after 1 s.
// Blocks until then at most.
void stop(pid_t group);

} // namespace K5ProcessGroup
