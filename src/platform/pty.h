#pragma once
// Pseudo terminals: a master side the host reads and writes, a child started
// on the slave side as a new session with the terminal as its controlling tty.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/session_watch.h"
#include "platform/unique_fd.h"

namespace corvane::platform {

struct PtyCommand {
  std::string program;                       // a path or a bare name, looked up on env's PATH
  std::vector<std::string> args;             // after the program
  std::vector<std::string> env;              // the child's whole environment, NAME=VALUE
  std::optional<std::filesystem::path> cwd;  // none: ours
  // An entry of env ("NAME=value") that tells what this child leaves behind,
  // where the system gives no group for it (platform/orphans.h).
  std::string orphan_mark;
};

// Set once the console is released: readers drain and end, writers fail.
struct PtyHangup {
  std::atomic<bool> up{false};
  unique_fd event;  // eventfd, readable once hung up
  void signal();
};

// Console output: read() answers 0 at the end of the output.
class PtyReader {
 public:
  PtyReader(unique_fd fd, std::shared_ptr<PtyHangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}
  Result<size_t> read(char* buf, size_t size);

 private:
  unique_fd fd_;
  std::shared_ptr<PtyHangup> hangup_;
  bool draining_ = false;
  int64_t drain_until_ms_ = 0;
};

// Console input.
class PtyWriter {
 public:
  PtyWriter(unique_fd fd, std::shared_ptr<PtyHangup> hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}
  Result<void> write_all(std::string_view bytes);

 private:
  unique_fd fd_;
  std::shared_ptr<PtyHangup> hangup_;
};

class PaneContainer;

// The child on the slave side. Its pid stays reserved until wait() reaps it,
// and the tree kill never runs after that, so a recycled pid is never hit.
class PtyChild {
 public:
  explicit PtyChild(pid_t pid, std::unique_ptr<PaneContainer> container = nullptr, std::string orphan_mark = {},
                    PaneTag tag = {});
  ~PtyChild();
  std::optional<uint32_t> pid() const { return pid_ > 0 ? std::optional<uint32_t>(uint32_t(pid_)) : std::nullopt; }
  // Blocks until the child ends, then ends what it left in its group and
  // session. Its exit code (1 once kill_tree ran, 128 + the signal when a
  // signal ended it), none when waiting failed.
  // `ended` hears the code as soon as the child has ended, before that.
  std::optional<uint32_t> wait(const std::function<void(std::optional<uint32_t>)>& ended = {});
  // SIGKILL to the child's process tree, descendants first, then the end of
  // every process left in its group (where the system gives one: also those
  // that made sessions of their own) and in its session.
  void kill_tree();

 private:
  pid_t pid_;
  std::unique_ptr<PaneContainer> container_;  // none where the system has no group for us
  std::string orphan_mark_;                    // then what it leaves is told by this
  PaneTag tag_;                                // and by this, whatever its environment
  std::mutex lock_;
  bool reaped_ = false;
  bool killed_ = false;
};

class PtyConsole {
 public:
  // Errors are the system's text.
  static Result<std::unique_ptr<PtyConsole>> open(uint16_t rows, uint16_t cols);
  ~PtyConsole();
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;

  // Starts the command on the slave side, then releases the slave. Exec
  // failures come back as the system's text.
  Result<std::shared_ptr<PtyChild>> spawn(const PtyCommand& command);
  Result<void> resize(uint16_t rows, uint16_t cols);
  // The terminal's foreground process group: whoever reads the keys now.
  // None once the session has no terminal any more.
  std::optional<pid_t> foreground_group() const;
  Result<PtyReader> clone_reader();
  Result<PtyWriter> take_writer();

 private:
  PtyConsole() = default;
  unique_fd master_;
  unique_fd slave_;
  bool writer_taken_ = false;
  std::shared_ptr<PtyHangup> hangup_;
};

// Whether a new pseudo terminal can be opened.
bool pseudo_terminals_available();

}  // namespace corvane::platform
