#pragma once
// Process trees read from /proc.
#include <sys/types.h>

#include <chrono>
#include <vector>

namespace corvane::platform {

// Whether a process with that id may still run (it exists, or we may not
// look).
bool process_exists(pid_t pid);

// root and its descendants, root first, each child after its parent.
std::vector<pid_t> process_tree(pid_t root);

// SIGKILL to root's tree, descendants before their parents. Never signals
// pid <= 1, ourselves or a member of our own process group.
void kill_process_tree(pid_t root);

// The live processes of session sid, its leader left out. Never pid <= 1,
// ourselves, our own group or our own session.
std::vector<pid_t> session_members(pid_t sid);

// How long a pane's session gets between the hang-up and SIGKILL.
inline constexpr std::chrono::milliseconds kSessionGrace{300};

// Ends the processes still attached to a terminal whose session leader was
// sid: SIGHUP, up to `grace` for them to go, then SIGKILL. A process that
// made a session of its own is no member and stays.
void end_session(pid_t sid, std::chrono::milliseconds grace);

}  // namespace corvane::platform
