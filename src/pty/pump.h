#pragma once
// The output pump of a pane: batches console reads, turns BEL and OSC
// sequences into "pane-meta" events, holds output back while the page has
// too much unacknowledged, forwards every batch (an OSC payload cut at
// kOscLimit, osc_cut.h), and reports the end of the pane with "pane-exit".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "osc/osc.h"
#include "pty/channels.h"
#include "pty/pane_watch.h"
#include "pty/registry.h"

namespace corvane {

inline constexpr size_t kBatchBytes = 1u << 20;
// One read of a pane's terminal brings at most about this much.
inline constexpr size_t kCoalesceBytes = 4u << 10;
inline constexpr size_t kOscLimit = 8192;
// Titles a program may push (CSI 22 t) and pop again (CSI 23 t), as xterm keeps.
inline constexpr size_t kTitleStackDepth = 10;
// A control sequence's parameters longer than this are nothing we act on.
inline constexpr size_t kCsiLimit = 16;

// Time as the pump sees it; tests replace it with a clock they advance.
struct PumpClock {
  std::function<PumpInstant()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // One flow-control wait slice on the pane's wakeup.
  std::function<void(std::unique_lock<std::mutex>&, std::condition_variable&, std::chrono::milliseconds)> wait;
};
PumpClock steady_pump_clock();

enum class ScanState { Ground, Escape, Osc, OscEscape, Csi };

// BEL and OSC sequences found in the output, across batch boundaries, and
// the title stack: a pop reports the title pushed before as set again.
struct OutputScanner {
  ScanState state = ScanState::Ground;
  std::string payload;  // the OSC being collected, at most kOscLimit bytes
  std::string csi;      // the parameters of the control sequence being read
  bool csi_overflow = false;
  std::string title;                // the title as the program last set it
  std::vector<std::string> titles;  // pushed titles, oldest first

  void scan(std::string_view bytes, std::vector<OscEvent>& events);

 private:
  void osc_end(std::vector<OscEvent>& events);
  void csi_end(char final, std::vector<OscEvent>& events);
};

// Drops repeated and too frequent events; remembers across batches.
struct MetaFilter {
  std::string last_title;
  std::string last_cwd;
  std::optional<PumpInstant> last_notify_at;
  std::optional<std::pair<std::string, PumpInstant>> last_agent_state;
  std::optional<std::pair<std::string, PumpInstant>> last_prompt;
  std::optional<PumpInstant> last_bell_at;

  // The events of one batch that are to be emitted, in order: at most 32,
  // then the last progress report.
  std::vector<OscEvent> filter(std::vector<OscEvent>& events, PumpInstant now);
};

// The "pane-meta" payload of an event.
OJson pane_meta(uint32_t id, const OscEvent& event);

struct EmitArgs {
  uint32_t id = 0;
  std::shared_ptr<ChunkSource> chunks;
  std::shared_ptr<FlowControl> flow;
  std::shared_ptr<ByteChannel> output;
  PtyState ptys;
  std::shared_ptr<ExitState> exit;
  PumpClock clock = steady_pump_clock();
  std::shared_ptr<OutputClock> output_at;  // when output last came, for the pane's watcher
  // Whether the pane's shell holds the terminal (none: always): a prompt mark
  // is the shell's only then. A program in the foreground may mark its own
  // messages so (Pi does), which is no prompt of the shell's.
  std::function<bool()> shell_holds_terminal;
};

// The body of the pane's thread "pty-emit-<id>".
void pty_emit_loop(EmitArgs args);

}  // namespace corvane
