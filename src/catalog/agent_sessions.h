#pragma once
// How a pane gets its own agent conversation back: agents that accept a
// conversation id on their command line, and how the id of a running one is
// learnt: chosen at start where the agent takes one (an id, or the file the
// conversation is kept in), read from the name of a conversation file that
// provably is the pane's (one its agent alone holds open, or one holding a
// prompt typed in that pane alone), or reported by the agent's integration
// for each conversation it starts.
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
  // The arguments name the conversation's file ("{file}", from the id):
  // made there when missing, continued when present.
  bool named_file = false;
  // The agent's integration writes the id of each conversation it starts
  // to the file that kConversationFileVariable names.
  bool reported = false;
};

inline constexpr const char* kConversationFileVariable = "CORVANE_CONVERSATION_FILE";

// None for agents that cannot continue a given conversation.
const AgentSessionRule* session_rule(std::string_view agent);

// The rule's arguments with every "{id}" replaced by the id and every
// "{file}" by the file, sh-quoted.
std::string session_args(std::string_view args, const std::string& id, const std::string& file = "");

// Letters, digits, '-' and '_' only, 1 to 128 of them, a letter or digit first.
bool valid_session_id(std::string_view id);

// A random UUID (version 4) for agents that take one at start.
std::string new_session_id();

// For agents that keep a conversation in a file named at start: the time
// (UTC, to the millisecond, "2026-12-14T10-00-00-000Z") and a new UUID, as
// Pi names its own.
std::string new_named_session_id();

// Where Pi keeps the conversation of this id for an agent started in `cwd`
// (a canonical folder): the folder PI_CODING_AGENT_SESSION_DIR names, else
// the "sessionDir" of its settings (the project's .pi/settings.json over
// its own), else the folder of its configuration (PI_CODING_AGENT_DIR, else
// ~/.pi/agent) for `cwd`; none without a home folder.
std::optional<std::filesystem::path> named_conversation_file(const std::string& id, const std::filesystem::path& cwd);

// OpenCode's extra configuration naming the integration's plugin, merged
// into the one the user's environment gives (`given`: OPENCODE_CONFIG_CONTENT
// or none); none when that is no JSON object to add to.
std::optional<std::string> opencode_config_content(const char* given, const std::filesystem::path& plugin);

// The id an agent's integration wrote to its conversation file; none when
// the file is missing or holds no valid id.
std::optional<std::string> reported_conversation(const std::filesystem::path& file);

// The conversation was never written where the agent keeps the ones it was
// given ids for: continuing it would fail. False where that is not known.
bool conversation_missing(const AgentSessionRule& rule, const std::string& id);

// The folder of the agent's conversation files, as the environment says now.
std::optional<std::filesystem::path> session_folder(const AgentSessionRule& rule);

// The id in a conversation file's name under that folder: a UUID that ends
// the name before ".jsonl" ("rollout-<time>-<uuid>.jsonl"); none for any
// other file.
std::optional<std::string> session_of_file(const std::filesystem::path& folder, const std::filesystem::path& file);

// The key of a prompt as a user sends it: its text with line ends as "\n"
// and no white space at either end, hashed; none when fewer than three
// characters are left (a short answer proves nothing).
std::optional<uint64_t> prompt_key(std::string_view text);

// What a conversation file tells of itself: when it was made, the folder
// the conversation runs in and the user's prompts in it (as prompt_key
// gives them). Read on from where the last reading stopped as the agent adds to it.
struct ConversationFile {
  std::string id;
  std::optional<int64_t> created_ns;            // since the epoch; none when unknown
  std::optional<std::filesystem::path> folder;  // none when the file does not say
  std::vector<uint64_t> prompts;
  uint64_t read = 0;                            // bytes of whole records read
  bool in_long_record = false;                  // skipping a record too long to read
};

// The file's id and when it was made; nothing of it read yet.
ConversationFile conversation_file(const std::string& id, const std::filesystem::path& file);
// Reads what was added to the file since the last call (all of it, up to a
// limit, the first time); a file that shrank is read again from its start.
void read_conversation(ConversationFile& c, const std::filesystem::path& file);
// Both at once.
ConversationFile read_conversation(const std::string& id, const std::filesystem::path& file);

// The conversation files under the agent's sessions folder (kept by day, as
// ".../2026/12/14/<name>.jsonl") changed at or after `since_ns`: the ones
// an agent started since then may have made.
std::vector<std::filesystem::path> recent_conversation_files(const std::filesystem::path& folder, int64_t since_ns);

struct PaneConversations {
  int64_t started_ns = 0;         // when the pane's agent was started
  std::filesystem::path folder;   // where it runs
  std::string owned;              // the conversation the pane has; empty: none
  std::vector<std::string> held;  // held open by the pane's own processes
  std::vector<uint64_t> typed;    // the lines sent to this pane and to no other (prompt_key)
};

// The conversation each pane owns, in the panes' order; empty: none. A pane
// gets a conversation (newer than the one it has) only when it is provably
// its own: made after its agent started, in its folder, owned by no other
// pane, and either holding a prompt typed in this pane and in no other, or
// held open by this pane's own processes alone (while it holds the one it
// has, it keeps it). Where that fits several, it keeps what it has. A server
// shared by several panes' agents proves nothing by what it holds, and no id
// ever goes to two panes.
std::vector<std::string> assign_conversations(const std::vector<PaneConversations>& panes,
                                              const std::vector<ConversationFile>& conversations);

}  // namespace corvane
