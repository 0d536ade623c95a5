#pragma once
// The spawn core: a program started in a new pseudo terminal as a pane with
// its four threads (write, read, emit, wait).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "pty/channels.h"
#include "pty/pane_watch.h"
#include "pty/registry.h"

namespace corvane {

struct SpawnSpec {
  std::string program;                                      // a full path or a bare name
  std::vector<std::string> args;                            // after the program
  std::vector<std::pair<std::string, std::string>> env;     // set last, in order
  std::optional<std::string> cwd;                           // home when missing or not a folder
  uint16_t cols = 80;                                       // at least 10
  uint16_t rows = 24;                                       // at least 2
  PaneWatch watch;                                          // what is looked for in the running pane
  std::optional<std::string> session_id;                    // the conversation id chosen at start
  // A private file the shell reads and removes; removed here when the
  // shell does not start.
  std::optional<std::filesystem::path> launch_file;
};

// Starts the pane and answers its id, or the error text for the page:
// "openpty failed: <error>", "failed to start <program>: <error>", or the
// system's text. Every call uses up an id, a failed one too. The output
// channel receives one raw binary message per batch of output. A session id
// chosen at start is reported as "pane-meta" kind "session" at once.
Result<uint32_t> start_pty(PtyState& ptys, SpawnSpec spec, std::shared_ptr<ByteChannel> output);

// A pane started with no page to show it yet: its threads run, its output
// waits in the chunk channel, it is not in the registry.
struct StartedPane {
  uint32_t id = 0;
  std::shared_ptr<PaneHandle> pane;
  std::shared_ptr<ChunkChannel> chunks;
  std::shared_ptr<ExitState> exit;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> session_id;
  PaneWatch watch;
};

// start_pty in two halves: the process and its read, write and wait threads;
// then the registry entry, the pump to the page's channel and the watcher.
Result<StartedPane> prestart_pty(PtyState& ptys, SpawnSpec spec);
Result<uint32_t> adopt_pty(PtyState& ptys, StartedPane started, std::shared_ptr<ByteChannel> output);
// Ends a started pane no page took: its process tree, and its output dropped.
void discard_started(StartedPane& started);

// The child's whole environment (NAME=VALUE): the fresh system environment,
// the terminal's own variables, then the SpawnSpec's pairs.
std::vector<std::string> pane_environment(uint32_t id, const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace corvane
