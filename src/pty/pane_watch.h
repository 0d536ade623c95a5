#pragma once
// What runs in a pane, seen from the terminal's side: the foreground program
// of a shell pane named as a catalog agent ("pane-meta" kind "agent", the
// empty value once the shell has the terminal back), and the conversation a
// running agent writes to or reports ("pane-meta" kind "session").
//
// Checks run on one watcher thread, never on the output path: when a pane's
// output has settled, and on a slow timer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/process_info.h"

namespace corvane {

struct PaneHandle;

struct PaneWatch {
  // The agent a foreground program is; set for shell panes only.
  std::function<std::optional<std::string>(const platform::ProcessCommand&)> identify;
  // The conversation id in the name of a conversation file of the agent's.
  std::function<std::optional<std::string>(const std::filesystem::path&)> session_of_file;
  // With session_of_file: the folder the agent (or a server it shares with
  // other panes' agents) keeps its conversation files in.
  std::filesystem::path conversations;
  // With session_of_file: when the agent was started (ns since the epoch),
  // its folder (none: the shell's) and the conversation it continues.
  int64_t started_ns = 0;
  std::optional<std::filesystem::path> cwd;
  std::string session;
  // The file the agent's integration writes the id of each conversation it
  // starts to; removed once the pane has ended.
  std::filesystem::path reported_file;

  bool active() const { return identify || session_of_file || !reported_file.empty(); }
};

// When a pane last sent output (steady clock, ms); stored by the pump.
using OutputClock = std::atomic<int64_t>;
int64_t output_clock_now();

// Starts watching the pane; its shell is the child started on the terminal.
void watch_pane(uint32_t id, const std::shared_ptr<PaneHandle>& pane, pid_t shell, PaneWatch watch,
                std::shared_ptr<OutputClock> output_at);

// The "pane-meta" payload of what the watcher reports.
OJson watch_meta(uint32_t id, const char* kind, const std::string& value);

// How many rounds of conversation checks have ended. A round that began
// after a change has ended once this is two past its value at the change:
// tests wait for that, not for a time, before they look for what it did.
uint64_t pane_watch_session_rounds();

}  // namespace corvane
