#include "platform/BackgroundShare.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The kernel's sched_attr, first version: glibc has neither the call nor the structure.
struct SchedAttr {
    std::uint32_t size = sizeof(SchedAttr);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0; // for the fair class: the thread's turn (slice), in nanoseconds
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

// A turn of 0.1 ms, the shortest the kernel takes; a kernel without custom turns ignores it.
constexpr std::uint64_t backgroundTurnNs = 100'000;

bool setShare(int nice, std::uint64_t turnNs) {
    SchedAttr attr;
    attr.nice = nice;
    attr.runtime = turnNs;
    return ::syscall(SYS_sched_setattr, ::gettid(), &attr, 0u) == 0;
}

} // namespace

namespace BackgroundShare {

void enter() {
    if (!setShare(nice, backgroundTurnNs))
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), nice);
}

void leave() {
    if (!setShare(0, 0))
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), 0);
}

} // namespace BackgroundShare
