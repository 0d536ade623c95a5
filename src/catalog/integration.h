#pragma once
// The prompt integration that makes each shell report its prompts, the last
// command's exit code (OSC 133) and its working folder (OSC 7, or OSC 9;9 for
// PowerShell), added to the user's own prompt hooks.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvane {

// PowerShell's integration, run through -EncodedCommand. Begins and ends
// with a line break.
std::string_view ps_init_script();

// The scripts written to the integration folder.
std::string_view bash_integration_script();
std::string_view zsh_env_script();
std::string_view zsh_rc_script();
std::string_view zsh_integration_script();
std::string_view fish_integration_script();

// How to start a shell of the given kind with its integration loaded.
struct ShellIntegration {
  std::vector<std::string> args;  // placed before the profile's own
  std::vector<std::pair<std::string, std::string>> env;
};

// OpenCode's plugin that reports the conversations it starts, in the
// integration folder.
inline constexpr const char* kOpenCodePluginFile = "opencode/corvane.js";

// The integration folder (private to this user), with every script written
// into it; the error names what failed.
Result<std::filesystem::path> integration_dir();

// Integration for bash, zsh and fish (empty for kinds without one); the
// folder comes from integration_dir().
ShellIntegration shell_integration(std::string_view kind, const std::filesystem::path& dir);

// Run by the integration of bash and zsh before the first prompt: the agent
// launch script of an agent pane.
inline constexpr const char* kLaunchVariable = "CORVANE_LAUNCH";
// The same script in a private file that the integration reads and removes
// at once, for launches that hold secrets: a variable of the shell's starting
// environment stays readable in /proc/<pid>/environ for the shell's life.
inline constexpr const char* kLaunchFileVariable = "CORVANE_LAUNCH_FILE";

}  // namespace corvane
