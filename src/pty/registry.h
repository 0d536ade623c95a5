#pragma once
// The pane registry: pane id → the pane's handle, and the operations the
// pane commands and the rest of the host use on it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/process_id.h"
#include "pty/channels.h"
#include "pty/typed_lines.h"

namespace corvane {

namespace platform {
class PtyConsole;
}

// The pause level of a pump (it resumes at a quarter of it).
inline constexpr uint64_t kPauseBytes = 4u << 20;
// The pause level of a pane out of sight. The page parses such a pane's
// output a little at a time; more held for it only makes it show its last
// lines later once its program stops.
inline constexpr uint64_t kHiddenPauseBytes = 512u << 10;

// Output sent to the page and not yet acknowledged.
struct FlowControl {
  std::mutex lock;
  uint64_t unacked = 0;             // under lock
  std::atomic<bool> closed{false};  // set without the lock, never reset
  std::condition_variable wakeup;
  // kPauseBytes, or kHiddenPauseBytes while the pane is out of sight; a
  // pause ends at a quarter of it.
  std::atomic<uint64_t> pause_bytes{kPauseBytes};
  uint64_t resume_bytes() const { return pause_bytes.load(std::memory_order_relaxed) / 4; }
};

struct ExitState {
  std::mutex lock;
  std::optional<uint32_t> code;
};

struct PaneHandle {
  PaneHandle(InputSender w, std::optional<uint32_t> p, std::shared_ptr<FlowControl> f,
             std::unique_ptr<platform::PtyConsole> m, std::function<void()> k);
  ~PaneHandle();

  InputSender writer;
  std::optional<uint32_t> pid;
  std::shared_ptr<FlowControl> flow;
  std::mutex master_lock;
  std::unique_ptr<platform::PtyConsole> master;  // taken out when the child ends
  std::mutex killer_lock;
  std::function<void()> killer;  // kills the child's process tree
  // The lines sent to the pane, fed on the way in.
  std::shared_ptr<TypedLines> typed = new_typed_lines();
};

struct PaneMap {
  std::mutex lock;
  std::unordered_map<uint32_t, std::shared_ptr<PaneHandle>> map;
};

// One per process; copies share the map and the id counter.
struct PtyState {
  std::shared_ptr<PaneMap> panes = std::make_shared<PaneMap>();
  std::shared_ptr<std::atomic<uint32_t>> next_id = std::make_shared<std::atomic<uint32_t>>(0);
  // Acknowledgements the page has sent, for any pane: while it rises the
  // page is alive, however far behind one pane's emulator is.
  std::shared_ptr<std::atomic<uint64_t>> answers = std::make_shared<std::atomic<uint64_t>>(0);
};

// "pane <id> not found".
Result<std::shared_ptr<PaneHandle>> find_pane(PtyState& ptys, uint32_t id);
// "pane <id> not found" or "pane <id> has closed".
Result<void> write_to_pane(PtyState& ptys, uint32_t id, std::string bytes);
// Minimum 10 columns by 2 rows; null when the child has already ended.
Result<void> resize_pane(PtyState& ptys, uint32_t id, uint16_t cols, uint16_t rows);
// Lowers the unacknowledged count (never below 0); unknown ids are ignored.
void ack_pane(PtyState& ptys, uint32_t id, uint64_t bytes);
// Whether the page shows the pane: sets its pause level (kPauseBytes in
// sight, kHiddenPauseBytes out of it); unknown ids are ignored.
void set_pane_in_sight(PtyState& ptys, uint32_t id, bool in_sight);
// Kills the pane's process tree and wakes its pump. The entry stays until
// the pump has sent the last output.
void kill_pane_tree(PaneHandle& pane);
// "pane <id> not found" for an id never given out; a pane that has already
// ended is no error.
Result<void> kill_pane(PtyState& ptys, uint32_t id);
// Kills every pane's process tree (shutdown and before an update).
void kill_all_panes(PtyState& ptys);
// pane_pids().size() before the kill, then kill_all_panes.
uint64_t reset_panes(PtyState& ptys);
// (pane id, process id) of every registered pane with a known process id,
// taken as one snapshot under the registry's lock, in no particular order.
std::vector<std::pair<uint32_t, pid_t>> pane_pids(PtyState& ptys);

}  // namespace corvane
