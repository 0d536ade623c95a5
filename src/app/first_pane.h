#pragma once
// What the page will ask for first at start-up, worked out from the same
// documents it reads (settings, the saved session, the launch request), so
// that pane's shell can start while the window and the page come up.
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/result.h"
#include "explorer/launch_request.h"
#include "pty/registry.h"
#include "pty/spawn_request.h"

namespace corvane {

struct FirstPaneInputs {
  std::optional<LaunchRequest> launch;
  std::optional<Json> settings;
  std::optional<Json> session;
  std::string home;
  std::vector<std::string> shell_ids;  // the detected shells, in the catalog's order
  bool (*is_folder)(const std::string&) = nullptr;
};

// The page's first pty_spawn when it is a plain shell it can be told in
// advance; nothing when it is an agent or cannot be told.
std::optional<SpawnRequest> expected_first_request(const FirstPaneInputs& in);

// Reads the documents and starts that pane (on the calling thread; run it
// on a worker).
// spawns_before: spawns_so_far() when the start was decided on.
void start_expected_first_pane(std::optional<LaunchRequest> launch, PtyState& ptys, Catalog& catalog,
                               uint64_t spawns_before);

}  // namespace corvane
