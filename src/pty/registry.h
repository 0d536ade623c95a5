#pragma once
// The pane registry as the rest of the host sees it.
#include <sys/types.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane {

struct PtyState;

// Kills every pane's process tree (shutdown and before an update).
void kill_all_panes(PtyState& ptys);
// (pane id, process id) of every live pane.
std::vector<std::pair<uint32_t, pid_t>> pane_pids(PtyState& ptys);

}  // namespace corvane
