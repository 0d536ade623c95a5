#pragma once
// The file-manager menu ("Open in Corvane"): which entries it holds, and the
// three commands that install, remove and probe it.
#include <string>
#include <vector>

#include "core/result.h"

namespace corvane {

struct MenuAgent {
  std::string id;
  std::string name;
};

struct ExplorerStatus {
  bool installed = false;
  bool exeMatches = false;  // the installed menu runs this executable
  std::string exe;          // ours; empty when unknown
};

// The id with every character dropped that is not an ASCII letter, digit or "-".
std::string menu_safe_id(const std::string& id);

// The "agents" argument: objects {id, name} (other members ignored) or
// two-element arrays [id, name]. Errors: the reason for the argument error.
Result<std::vector<MenuAgent>> parse_menu_agents(const Json& agents);

ExplorerStatus explorer_install(const std::vector<MenuAgent>& agents, std::string& error);
ExplorerStatus explorer_remove();
ExplorerStatus explorer_status();

OJson explorer_status_json(const ExplorerStatus& s);

}  // namespace corvane
