#pragma once
// Which catalog agent a running program is, from its command line: the
// program's own name or file, or the script that a node, python or shell
// launcher runs for it.
#include <filesystem>
#include <functional>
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
    std::string tail;                   // a path the program's file ends with ("tools/agent.py")
    std::string first_arg;              // what must follow the program ("launch" for ollama)
  };
  std::vector<Entry> entries;
};

// From the built-in table and the catalog's agents (their installed files
// and the custom agents).
AgentMatcher agent_matcher(const std::vector<AgentProfile>& agents);

std::optional<std::string> agent_of_process(const AgentMatcher& matcher, const platform::ProcessCommand& process);

// Replaces the catalog's agent list, and what the shell panes name their
// programs by with it.
void set_agents(Catalog& catalog, std::vector<AgentProfile> agents);

// Names a shell pane's foreground program by the agents the catalog lists
// when it is asked, not when the pane started.
std::function<std::optional<std::string>(const platform::ProcessCommand&)> catalog_agent_identifier(
    const Catalog& catalog);

}  // namespace corvane
