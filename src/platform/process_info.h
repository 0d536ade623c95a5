#pragma once
// What a running process is: its program, command line and folder, the
// processes it started and the files it holds open, read from /proc.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct ProcessCommand {
  std::filesystem::path exe;      // the program file; empty when it cannot be read
  std::vector<std::string> argv;  // as the process sees it now
  std::filesystem::path cwd;      // empty when it cannot be read
};

// None when the process is gone or not ours to read.
std::optional<ProcessCommand> process_command(pid_t pid);

// pid and the processes below it, pid first, each after its parent; read
// from the process's own list of children, no full process scan.
std::vector<pid_t> process_descendants(pid_t pid);

// The session the process is in; none when it is gone.
std::optional<pid_t> process_session(pid_t pid);

// The regular files the process holds open.
std::vector<std::filesystem::path> open_files(pid_t pid);

}  // namespace corvane::platform
