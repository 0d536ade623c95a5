#pragma once
// Starting short-lived helper programs (git, editors, the file manager, the
// Ollama server) with argument lists, never through a shell.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::platform {

struct ProcessOptions {
  std::vector<std::string> argv;             // argv[0] is the program: a path or a bare name
  std::optional<std::filesystem::path> cwd;  // none: ours
  // The child's whole environment as NAME=VALUE; none: ours. A bare name is
  // looked up on this environment's PATH.
  std::optional<std::vector<std::string>> env;
  std::string stdin_data;                               // fed to the child, then closed
  // When set, called once the child runs; its answer is fed instead of
  // stdin_data. The child's output is not read meanwhile: for programs that
  // wait for their input, started early so their start-up overlaps other work.
  std::function<std::string()> stdin_later;
  std::optional<std::chrono::milliseconds> timeout;     // killed with its group after this
  size_t max_output = 256u << 20;                       // per stream; the rest is read and dropped
  // When set, standard output past this many bytes is not read: the child is
  // killed there and the output is marked cut.
  std::optional<size_t> out_limit;
  // A session of its own, without a controlling terminal: an interactive
  // shell started this way cannot take over the terminal we came from.
  bool new_session = false;
  // When set, standard output goes here piece by piece as it arrives instead
  // of being collected (and max_output does not apply to it).
  std::function<void(std::string_view)> on_out;
};

struct ProcessOutput {
  int exit_code = -1;             // -1 when ended by a signal
  std::optional<int> signal;
  bool timed_out = false;
  bool cut = false;  // standard output went past out_limit and the child was ended
  std::string out;
  std::string err;
};

// Runs the program to its end, draining stdout and stderr together.
// Errors: "failed to start <program>: <os error>".
Result<ProcessOutput> run_process(const ProcessOptions& options);

// Starts the program detached from us: its own session, standard streams on
// /dev/null, reaped by the system. Answers the process id.
Result<pid_t> spawn_detached(const ProcessOptions& options);
// The same, watching the program for up to `watch` after its start: its
// exit code when it ended by then (an opener that found nothing to open with
// ends at once), none when it still runs (it is then left to run).
Result<std::optional<int>> spawn_detached_watched(const ProcessOptions& options, std::chrono::milliseconds watch);

// Replaces this process's program with argv[0] (a path), keeping the process
// id and the environment; none of our open files reach the new program.
// Answers only when the exec failed.
Result<void> replace_process(const std::vector<std::string>& argv);

// The bare name looked up on PATH (of the given environment or ours): the
// first regular executable file. Names with a slash are taken as they are.
std::optional<std::filesystem::path> resolve_program(const std::string& name,
                                                     const std::optional<std::vector<std::string>>& env);

// Our own environment as NAME=VALUE entries. Between hold_start_environment
// and release_start_environment, the one held: the window sets switches in
// the environment for its own start (for GTK, the web process), and the
// programs started meanwhile (the first pane's shell) must not see them.
std::vector<std::string> current_environment();
void hold_start_environment();
void release_start_environment();

// The path of our own executable.
std::optional<std::filesystem::path> current_exe();

}  // namespace corvane::platform
