#include "platform/GroupGuard.h"

#include "platform/ModuleFile.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set once by prepare() and only read afterwards, in forked children too.
int guardLifeline = -1;
char guardProgram[4096] = {};

// Decimal text of `value` into `out` (at least 24 bytes), without the C library's formatting.
void guardNumber(long value, char *out) {
    char digits[24];
    int count = 0;
    unsigned long rest = value < 0 ? 0 : static_cast<unsigned long>(value);
    do {
        digits[count++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest > 0 && count < 23);
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

} // namespace

void GroupGuard::prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const QString &candidate : ModuleFile::candidates("lumo-k5-guard")) {
            const QFileInfo info(candidate);
            const QByteArray path = QFile::encodeName(info.absoluteFilePath());
            if (info.isFile() && info.isExecutable() &&
                path.size() < qsizetype(sizeof guardProgram)) {
                std::memcpy(guardProgram, path.constData(), size_t(path.size()));
                break;
            }
        }
        int ends[2];
        // Both ends close on exec: no child but a guard keeps either.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        guardLifeline = ends[0]; // the write end, ends[1], stays open until we end
    });
}

void GroupGuard::armInChild() {
    if (guardLifeline < 0)
        return;
    const pid_t program = ::getpid();
    // A raw clone: the C library's fork handlers may wait on locks another thread of the parent
    // held when this child was made.
    const long forked = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (forked != 0)
        return; // the child goes on to its exec; without a guard when the clone failed
    if (guardProgram[0]) {
        const int lifeline = 3;
        if (guardLifeline != lifeline)
            ::dup2(guardLifeline, lifeline);
        ::fcntl(lifeline, F_SETFD, 0);
        // Only the lifeline stays: the child's pipes must close when the child ends.
        for (int fd = 0; fd < lifeline; ++fd)
            ::close(fd);
        if (::syscall(SYS_close_range, lifeline + 1, ~0U, 0) != 0)
            for (int fd = lifeline + 1; fd < 65536; ++fd)
                ::close(fd);
        char programText[24];
        guardNumber(program, programText);
        char name[] = "lumo-k5-guard";
        char lifelineText[] = "3";
        char *arguments[] = {name, lifelineText, programText, nullptr};
        char *environment[] = {nullptr};
        ::execve(guardProgram, arguments, environment);
        // No guard program to run: watch from here.
        GroupGuard::watch(lifeline, program);
    }
    GroupGuard::watch(guardLifeline, program);
}
