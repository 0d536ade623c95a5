#pragma once
// The first pane, started while the window and its page come up: the
// request the page is expected to make first, and the pane started for it.
// The page's first pty_spawn takes it when it asks for exactly that, and
// ends it otherwise.
#include <chrono>
#include <cstdint>
#include <optional>

#include "pty/spawn.h"
#include "pty/spawn_request.h"

namespace corvane {

// How many pty_spawn calls have come so far.
uint64_t spawns_so_far();

// Starts the pane for the expected request (resolved as pty_spawn resolves
// it) and holds it until the next spawn, or until `limit` passes. When a
// spawn came after `spawns_before` was read (the page asked while the pane
// started), the pane is ended at once. Answers whether one is held.
bool start_first_pane(PtyState& ptys, Catalog& catalog, const SpawnRequest& expected, uint64_t spawns_before,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

// At each pty_spawn: the held pane when this is the first spawn since it was
// started and it asks for the same thing; otherwise the held pane is ended.
std::optional<StartedPane> take_first_pane(const SpawnRequest& req);

// Ends a held pane (the program's exit).
void end_first_pane();

// Whether two requests ask for the same plain shell.
bool same_shell_request(const SpawnRequest& a, const SpawnRequest& b);

}  // namespace corvane
