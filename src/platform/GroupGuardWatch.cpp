// The guard's watch, shared by `lumo-k5-guard` and the forked copy that stands in for it: no Qt
// and no allocation, since the copy may run between a threaded program's fork and exec.
#include "platform/GroupGuard.h"

#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Reads "pid (name) state ppid pgrp ..." of /proc/<pid>/stat: the state letter and the group.
bool guardMemberState(const char *pid, char *state, long *group) {
    char path[64] = "/proc/";
    int at = 6;
    for (const char *c = pid; *c && at < 50; ++c)
        path[at++] = *c;
    const char tail[] = "/stat";
    for (const char *c = tail; *c; ++c)
        path[at++] = *c;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[1024];
    const ssize_t got = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    line[got] = '\0';
    // The name may hold spaces and parentheses: the fields start after the last ')'.
    const char *close = nullptr;
    for (const char *c = line; *c; ++c)
        if (*c == ')')
            close = c;
    if (!close || close[1] != ' ' || !close[2] || close[3] != ' ')
        return false;
    *state = close[2];
    const char *c = close + 4;
    while (*c && *c != ' ') // the parent
        ++c;
    if (*c != ' ')
        return false;
    ++c;
    long value = 0;
    bool any = false;
    while (*c >= '0' && *c <= '9') {
        value = value * 10 + (*c++ - '0');
        any = true;
    }
    *group = value;
    return any;
}

// Whether a live process other than the guard is in the guard's group.
bool guardOthersInGroup() {
    const long group = ::getpgrp();
    const long self = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return true; // can't tell: keep watching
    alignas(8) char entries[8192];
    bool found = false;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (got <= 0)
            break;
        for (long at = 0; at < got && !found;) {
            struct Entry {
                unsigned long long inode;
                long long offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto *entry = reinterpret_cast<const Entry *>(entries + at);
            at += entry->length;
            long pid = 0;
            const char *c = entry->name;
            if (*c < '0' || *c > '9')
                continue;
            while (*c >= '0' && *c <= '9')
                pid = pid * 10 + (*c++ - '0');
            if (*c || pid == self)
                continue;
            char state = '?';
            long memberGroup = 0;
            if (guardMemberState(entry->name, &state, &memberGroup) && memberGroup == group &&
                state != 'Z' && state != 'X')
                found = true;
        }
        if (found)
            break;
    }
    ::close(proc);
    return found;
}

} // namespace

void GroupGuard::watch(int lifeline, pid_t program) {
    // SIGTERM, SIGINT and SIGHUP to the group ask it to stop: the guard then leaves as soon as
    // the rest has gone. SIGUSR1 says the guarded child has ended.
    sigset_t watched;
    sigemptyset(&watched);
    const int numbers[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    for (const int number : numbers) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(number, &action, nullptr);
        sigaddset(&watched, number);
    }
    ::sigprocmask(SIG_SETMASK, &watched, nullptr);
    const int stopSignals = ::signalfd(-1, &watched, SFD_CLOEXEC);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (::chdir("/") != 0) {
        // The working folder stays held; nothing else depends on it.
    }
    bool programGone = ::getppid() != program;
    bool stopping = false;
    for (;;) {
        if ((programGone || stopping) && !guardOthersInGroup())
            ::_exit(0);
        const int timeout = stopping ? 50 : programGone ? 250 : -1;
        pollfd fds[2] = {{lifeline, POLLIN, 0}, {stopSignals, POLLIN, 0}};
        const int ready = ::poll(fds, stopSignals >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR && errno != EAGAIN)
            ::_exit(1);
        if (ready <= 0)
            continue;
        if (fds[0].revents) {
            char byte = 0;
            const ssize_t got = ::read(lifeline, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                // Our program has ended: so does everything of this group, the guard too.
                ::kill(0, SIGKILL);
                ::_exit(0);
            }
        }
        if (stopSignals >= 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info;
            if (::read(stopSignals, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGUSR1)
                    programGone = true;
                else
                    stopping = true;
            }
        }
    }
}
