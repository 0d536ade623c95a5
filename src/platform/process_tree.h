#pragma once
// Process trees read from /proc.
#include <sys/types.h>

#include <vector>

namespace corvane::platform {

// root and its descendants, root first, each child after its parent.
std::vector<pid_t> process_tree(pid_t root);

// SIGKILL to root's tree, descendants before their parents. Never signals
// pid <= 1, ourselves or a member of our own process group.
void kill_process_tree(pid_t root);

}  // namespace corvane::platform
