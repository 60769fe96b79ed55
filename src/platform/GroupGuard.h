// A process group that ends when this program ends, however it ends (a crash, SIGKILL, the
// session closing). A signal to a direct child on our death (PR_SET_PDEATHSIG) reaches only that
// child, not the helpers and native binaries it started; so each group gets a guard: a small
// process forked into the group between fork and exec, which holds the read end of a pipe whose
// only writer is this program. When the pipe closes, the guard kills its whole group. While it
// lives the group's id cannot pass to another group; it leaves once the rest of the group has
// gone. The guard runs the small program `lumo-k5-guard` beside ours, so it holds none of our
// memory; without that program it watches from the forked copy.
#pragma once

#include <sys/types.h>

namespace GroupGuard {

// In the parent, any thread, before starting a child whose group is to be guarded: makes the
// pipe and finds the guard program (once per process).
void prepare();

// In the child between fork and exec, after it made its own group or session: starts its
// guard. Only async-signal-safe calls; does nothing when `prepare()` was not called.
void armInChild();

// The guard's watch over the group of the calling process: `lifeline` is the pipe's read end,
// `program` the guarded child. Kills the group when the pipe closes; returns never.
[[noreturn]] void watch(int lifeline, pid_t program);

} // namespace GroupGuard
