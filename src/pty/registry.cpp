#include "pty/registry.h"

namespace corvane {

// Panes are not built yet: there is nothing to kill or list.
struct PtyState {};

void kill_all_panes(PtyState&) {}
std::vector<std::pair<uint32_t, pid_t>> pane_pids(PtyState&) { return {}; }

}  // namespace corvane
