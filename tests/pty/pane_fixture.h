#pragma once
// Real panes with a recording page side: output per pane, events in order.
#include <chrono>
#include <condition_variable>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "pty/registry.h"
#include "pty/spawn.h"
#include "support/temp_dir.h"

namespace corvane::test {

struct PageEvent {
  std::string name;
  Json payload;
};

// The page side of every pane started through it. Output is acknowledged as
// it arrives unless told otherwise.
class FakePage {
 public:
  FakePage();
  ~FakePage();

  std::shared_ptr<ByteChannel> channel(bool acknowledge = true);
  Result<uint32_t> spawn(SpawnSpec spec, bool acknowledge = true);
  // Shows a pane started before the page asked for it.
  Result<uint32_t> adopt(StartedPane started);
  Result<uint32_t> spawn_sh(const std::string& script, uint16_t cols = 80, uint16_t rows = 24);

  // The output of a pane so far.
  std::string output(uint32_t id);
  // Waits until the pane's output contains text; false after the timeout.
  bool wait_output(uint32_t id, const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The "pane-exit" payload of the pane, once it comes.
  std::optional<Json> wait_exit(uint32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<PageEvent> events();
  // Waits until the pane has left the registry, which follows its "pane-exit".
  bool wait_removed(uint32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The login shell is asked for PATH once per process; keep that quick.
  ScopedEnv shell{"SHELL", "/bin/sh"};
  PtyState ptys;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::vector<std::shared_ptr<ByteChannel>> pending_;  // channels not yet tied to an id
};

// True when the process is gone or a zombie.
bool process_gone(pid_t pid);
// The state letter of an open /proc/<pid>/stat, none where it can't be read
// (a process reaped after its file was opened reads as ESRCH).
std::optional<char> process_state(std::istream& stat);

}  // namespace corvane::test
