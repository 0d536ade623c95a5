#pragma once
// How a pane gets its own agent conversation back: agents that accept a
// conversation id on their command line, and how the id of a running one is
// learnt: chosen at start where the agent takes one, else read from the name
// of the conversation file the agent holds open.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct AgentSessionRule {
  std::string_view id;
  std::string_view start;   // arguments that give a new conversation its id; empty: the agent picks it
  std::string_view resume;  // arguments that continue the conversation
  // Where the agent keeps its conversation files: under this variable's
  // folder when set, else under the home folder's `home_dir`; empty: none.
  std::string_view dir_variable;
  std::string_view home_dir;
};

// None for agents that cannot continue a given conversation.
const AgentSessionRule* session_rule(std::string_view agent);

// The rule's arguments with every "{id}" replaced by the id, sh-quoted.
std::string session_args(std::string_view args, const std::string& id);

// Letters, digits, '-' and '_' only, 1 to 128 of them, a letter or digit first.
bool valid_session_id(std::string_view id);

// A random UUID (version 4) for agents that take one at start.
std::string new_session_id();

// The folder of the agent's conversation files, as the environment says now.
std::optional<std::filesystem::path> session_folder(const AgentSessionRule& rule);

// The id in a conversation file's name under that folder: a UUID that ends
// the name before ".jsonl" ("rollout-<time>-<uuid>.jsonl"); none for any
// other file.
std::optional<std::string> session_of_file(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace corvane
