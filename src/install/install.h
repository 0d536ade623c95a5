#pragma once
// The agent installer: a fixed POSIX sh script run visibly in a pane,
// preceded by the agent's recipe as shell variables. Exit code 0 only when
// the agent answers afterwards (or was already there), 1 otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct InstallRecipe {
  std::string_view id;
  std::string_view name;
  std::string_view bin;
  std::string_view method;   // "npm" or "script"
  std::string_view source;
  std::string_view package;  // npm package, or the https address of the vendor's script
  uint32_t node_min = 0;
  std::vector<std::string_view> dirs;  // "~/..." or "$XDG_DATA_HOME/..." or absolute
  std::string_view docs;
  std::string_view note;
};

const std::vector<InstallRecipe>& install_recipes();
// Exact match of the whole id.
const InstallRecipe* install_recipe(std::string_view id);

// The installer itself; it begins with a line break and ends with "exit 0".
std::string_view installer_script();

// Where Node.js releases come from: the official release folder over HTTPS.
std::string node_dist();
// Tests point it at a stand-in on 127.0.0.1; none restores the official one.
void set_node_dist_for_tests(std::optional<std::string> base);

// The recipe's variable block followed by the installer.
std::string install_script(const InstallRecipe& recipe);

}  // namespace corvane
