/*
 * Registers the usage_snapshot command, which measures the pane processes' usage and answers it as
 * JSON.
 */
#include "usage/commands.h"

#include "pty/registry.h"
#include "usage/usage.h"

namespace corvane {

Commands usage_commands() {
  return {{"usage_snapshot", Mode::Async, Lane::Shared,
           [](Call& c) -> Result<OJson> { return usage_snapshot_json(take_usage_snapshot(pane_pids(c.ptys()))); }}};
}

}  // namespace corvane
