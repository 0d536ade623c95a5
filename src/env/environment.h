#pragma once
// The environment given to child processes, rebuilt at each start from the
// login environment, and the program lookup on the same fresh PATH.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct SystemEnvironment {
  // In the order to set them; the last pair is always ("PATH", merged path).
  std::vector<std::pair<std::string, std::string>> vars;
  // Names of our own variables that the child must not inherit.
  std::vector<std::string> remove;
};

// Where the fresh environment comes from. system_environment() reads the real
// ones; tests pass their own.
struct EnvironmentSources {
  // The system-wide file (/etc/environment): NAME=VALUE lines.
  std::string system_file;
  // The user's environment.d files (~/.config/environment.d/*.conf), in order.
  std::vector<std::string> user_files;
  // PATH as the user's login shell sets it; none when it could not be read.
  std::optional<std::string> login_path;
  // Our own environment as NAME=VALUE entries.
  std::vector<std::string> own;
};

SystemEnvironment system_environment();
SystemEnvironment build_system_environment(const EnvironmentSources& sources);

// NAME=VALUE pairs of /etc/environment (no expansion) or of an environment.d
// file (${NAME} and $NAME expanded against earlier pairs, then `own`).
std::vector<std::pair<std::string, std::string>> parse_environment_file(
    const std::string& text, bool expand, const std::vector<std::pair<std::string, std::string>>& earlier,
    const std::vector<std::string>& own);

// Names of own variables to drop, in the order of the environment.
std::vector<std::string> inherited_vars_to_drop(const std::vector<std::string>& own);

// The full path of the first executable file called name on the fresh PATH
// (then our own PATH); the directory list is cached for 2 seconds.
std::optional<std::filesystem::path> find_program(const std::string& name);
// The same on the fresh PATH alone: the PATH the panes get, where a program
// run in a pane by its name must be.
std::optional<std::filesystem::path> find_pane_program(const std::string& name);
// Drops that cached list, so that a changed PATH is seen at once.
void forget_program_search_for_tests();
// The search over a given directory list (no cache).
std::optional<std::filesystem::path> find_program_in(const std::string& name, const std::vector<std::string>& dirs);
// PATH values split on ":" and merged without empty entries or repeats.
std::vector<std::string> search_dirs(const std::string& fresh_path, const std::string& own_path);

// ${NAME} and $NAME expanded against our own environment; unknown names
// stay as written.
std::string expand_env(const std::string& text);

bool eq_ignore_case(std::string_view a, std::string_view b);

// Applies a SystemEnvironment on top of our own environment: the result is
// the child's whole environment as NAME=VALUE entries.
std::vector<std::string> child_environment(const SystemEnvironment& env,
                                           const std::vector<std::pair<std::string, std::string>>& extra = {});

// Our own environment as NAME=VALUE entries.
std::vector<std::string> own_environment();

}  // namespace corvane
