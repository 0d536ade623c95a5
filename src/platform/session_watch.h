#pragma once
// When the host ends without its exit steps (SIGKILL, out of memory), the
// processes of its panes still go, as a closed console takes its processes
// with it: a small process forked before any other holds one end of a
// socket pair, is told each pane's session, and ends those sessions as a
// normal close does once the host's end closes, then every pane's group
// (where the system gives them), which also holds what left its session.
#include <sys/types.h>

namespace corvane::platform {

// Starts the watcher. Call before any thread starts; a later call does
// nothing. Without a watcher the calls below do nothing.
void start_session_watcher();
// A pane's session (its leader's pid) from its start until its leader is
// reaped, so that a recycled pid is never taken for it.
void watch_session(pid_t sid);
void unwatch_session(pid_t sid);

}  // namespace corvane::platform
