#pragma once
// How a pane gets its own agent conversation back: agents that accept a
// conversation id on their command line, and how the id of a running one is
// learnt: chosen at start where the agent takes one, else read from the name
// of the conversation file the agent holds open.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct AgentSessionRule {
  std::string_view id;
  std::string_view start;   // arguments that give a new conversation its id; empty: the agent picks it
  std::string_view resume;  // arguments that continue the conversation
  // Where the agent keeps its conversation files: under this variable's
  // folder when set, else under the home folder's `home_dir`; empty: none.
  std::string_view dir_variable;
  std::string_view home_dir;
  // Where the agent keeps the conversations it was given ids for, as
  // "projects/<folder's name>/<id>.jsonl": under this variable's folder when
  // set, else under the home folder's `kept_home`; empty: not known.
  std::string_view kept_variable;
  std::string_view kept_home;
};

// None for agents that cannot continue a given conversation.
const AgentSessionRule* session_rule(std::string_view agent);

// The rule's arguments with every "{id}" replaced by the id, sh-quoted.
std::string session_args(std::string_view args, const std::string& id);

// Letters, digits, '-' and '_' only, 1 to 128 of them, a letter or digit first.
bool valid_session_id(std::string_view id);

// A random UUID (version 4) for agents that take one at start.
std::string new_session_id();

// The conversation was never written where the agent keeps the ones it was
// given ids for: continuing it would fail. False where that is not known.
bool conversation_missing(const AgentSessionRule& rule, const std::string& id);

// The folder of the agent's conversation files, as the environment says now.
std::optional<std::filesystem::path> session_folder(const AgentSessionRule& rule);

// The id in a conversation file's name under that folder: a UUID that ends
// the name before ".jsonl" ("rollout-<time>-<uuid>.jsonl"); none for any
// other file.
std::optional<std::string> session_of_file(const std::filesystem::path& folder, const std::filesystem::path& file);

// A conversation file held open by one of a pane's processes, as far as the
// file tells: when it was created and the folder the conversation runs in.
struct HeldConversation {
  std::string id;
  std::optional<int64_t> created_ns;            // since the epoch; none when unknown
  std::optional<std::filesystem::path> folder;  // none when the file does not say
};

HeldConversation read_conversation(const std::string& id, const std::filesystem::path& file);

struct PaneConversations {
  int64_t started_ns = 0;         // when the pane's agent was started
  std::filesystem::path folder;   // where it runs
  std::string owned;              // the conversation the pane has; empty: none
  std::vector<HeldConversation> held;  // what the pane's processes hold open
};

// The conversation each pane owns, in the panes' order; empty: none. A pane
// keeps its own while it holds it or holds nothing new; it gets a new one
// only when that one alone is provably its own: created after its agent
// started, in its folder, held by no other pane and owned by none. A shared
// server holding several panes' files proves nothing, and no id ever goes to
// two panes.
std::vector<std::string> assign_conversations(const std::vector<PaneConversations>& panes);

}  // namespace corvane
