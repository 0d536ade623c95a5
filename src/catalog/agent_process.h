#pragma once
// Which catalog agent a running program is, from its command line: the
// program's own name or file, or the script that a node, python or shell
// launcher runs for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "platform/process_info.h"

namespace corvane {

struct AgentMatcher {
  struct Entry {
    std::string id;
    std::vector<std::string> names;     // program names, without a script extension
    std::vector<std::string> packages;  // npm packages, as folders under node_modules
    std::optional<std::filesystem::path> file;  // the installed program, links resolved
    std::string first_arg;              // what must follow the program ("launch" for ollama)
  };
  std::vector<Entry> entries;
};

// From the built-in table and the catalog's agents (their installed files
// and the custom agents).
AgentMatcher agent_matcher(const std::vector<AgentProfile>& agents);

std::optional<std::string> agent_of_process(const AgentMatcher& matcher, const platform::ProcessCommand& process);

}  // namespace corvane
