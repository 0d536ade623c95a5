// Which agent a terminal's foreground program is, and the conversation ids
// agents are resumed by.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "catalog/agent_process.h"
#include "catalog/agent_sessions.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Checks agent_of_process over a table of processes. A built-in agent is recognised by argv[0], by
// a script handed to node, bash or python, by python's -m module, or through the link an agent was
// installed as. A custom profile is recognised by the words of its command or its resolved path.
// Programs that only look related must match nothing.
TEST(AgentOfProcess, ProgramsLaunchersAndTheirScripts) {
  TempDir dir;
  // An agent installed as a link to a script with a name of its own, and two
  // agents' links that end in one file.
  test::write_file(dir / "lib/aug/run.js", "");
  // bin/claude and bin/amp both link to this one file, yet {"/bin/bash", bin/amp} must give "amp":
  // the link's own name decides, not the file both end in.
  test::write_file(dir / "lib/stand-in.sh", "");
  fs::create_directories(dir / "bin");
  // The target's name "run.js" says nothing, so {"node", lib/aug/run.js} can only give "auggie" by
  // mapping the target back to the link that bin/auggie is.
  fs::create_symlink(dir / "lib/aug/run.js", dir / "bin/auggie");
  fs::create_symlink(dir / "lib/stand-in.sh", dir / "bin/claude");
  fs::create_symlink(dir / "lib/stand-in.sh", dir / "bin/amp");
  // A custom agent installed by npm: its link names the package's script.
  test::write_file(dir / "lib/node_modules/@acme/coder/dist/cli.js", "");
  fs::create_symlink(dir / "lib/node_modules/@acme/coder/dist/cli.js", dir / "bin/acme");
  // Custom profiles with awkward commands. custom-1 has leading spaces, custom-2 a single-quoted
  // path with a space, and custom-3 a VAR=value prefix and no path. custom-4 is an npm-style link,
  // custom-5 wraps python3 -m in env -u, custom-6 names a relative script, and custom-7 is a bare
  // launcher.
  std::vector<AgentProfile> agents = {
      {"claude", "Claude Code", "claude", true, (dir / "bin/claude").string(), "", std::nullopt},
      {"amp", "Amp", "amp", true, (dir / "bin/amp").string(), "", std::nullopt},
      {"auggie", "Auggie", "auggie", true, (dir / "bin/auggie").string(), "", std::nullopt},
      {"custom-1", "Mine", "  node /opt/tools/agent.js --fast", true, "/usr/bin/node", "", std::nullopt},
      {"custom-2", "Quoted", "'/opt/my tools/helper' run", true, "/opt/my tools/helper", "", std::nullopt},
      {"custom-3", "Acme", "ACME_URL=http://127.0.0.1:1 acme --fast", true, std::nullopt, "", std::nullopt},
      {"custom-4", "Acme, linked", "acme", true, (dir / "bin/acme").string(), "", std::nullopt},
      {"custom-5", "Served", "env -u DEBUG python3 -m mytool.cli serve", true, "/usr/bin/env", "", std::nullopt},
      {"custom-6", "Relative", "python3 tools/run.py", true, "/usr/bin/python3", "", std::nullopt},
      {"custom-7", "A launcher alone", "node", true, "/usr/bin/node", "", std::nullopt},
  };
  // One matcher is built from the profile list and then shared by every case below.
  auto matcher = agent_matcher(agents);
  struct Case {
    // The matcher looks past launcher words and their flags. For example, {"node",
    // "--no-warnings", ".../@anthropic-ai/claude-code/cli.js"} skips "--no-warnings" and is named
    // "claude" by the package path.
    std::vector<std::string> argv;
    // exe can disagree with argv[0]. {"qwen"} run by /usr/bin/node still gives "qwen", and
    // {"claude"} whose exe is a versions/2.1.3 file still gives "claude".
    std::string exe;
    // nullopt is expected in several cases. These are a script given through node -e or bash -c,
    // an unknown node script, vim opening claude.md, a bare python3, and "ollama serve", since
    // only "ollama launch" counts as the agent. custom-7's bare "node" does not claim any other
    // node process.
    std::optional<std::string> agent;
  } cases[] = {
      {{"qwen"}, "/usr/bin/node", "qwen"},
      {{"claude"}, "/home/u/.local/share/claude/versions/2.1.3", "claude"},
      {{"/home/u/.local/bin/droid", "--auto"}, "/home/u/.local/bin/droid", "droid"},
      {{"/usr/bin/node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}, "/usr/bin/node", "codex"},
      {{"node", "--no-warnings", "/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
       "/usr/bin/node",
       "claude"},
      {{"node", "/home/u/.npm-global/bin/kilo", "--x"}, "/usr/bin/node", "kilo"},
      {{"/usr/bin/node", "/usr/lib/node_modules/@augmentcode/auggie/dist/index.js"}, "/usr/bin/node", "auggie"},
      {{"/bin/bash", "/tmp/t/bin/cline"}, "/usr/bin/bash", "cline"},
      {{"/home/u/.local/share/uv/tools/aider-chat/bin/python", "/home/u/.local/bin/aider"},
       "/usr/bin/python3.11",
       "aider"},
      {{"python3", "-m", "aider.main", "--model", "x"}, "/usr/bin/python3.11", "aider"},
      {{"node", (dir / "lib/aug/run.js").string()}, "/usr/bin/node", "auggie"},
      {{"/bin/bash", (dir / "bin/amp").string()}, "/usr/bin/bash", "amp"},
      {{"ollama", "launch"}, "/usr/local/bin/ollama", "ollama"},
      {{"ollama", "serve"}, "/usr/local/bin/ollama", std::nullopt},
      {{"node", "/opt/tools/agent.js", "--fast"}, "/usr/bin/node", "custom-1"},
      {{"/opt/my tools/helper", "run"}, "/opt/my tools/helper", "custom-2"},
      {{"node", "/home/u/.npm-global/bin/acme", "--fast"}, "/usr/bin/node", "custom-3"},
      {{"acme"}, "/usr/bin/node", "custom-3"},
      {{"node", (dir / "lib/node_modules/@acme/coder/dist/cli.js").string()}, "/usr/bin/node", "custom-4"},
      {{"python3", "-m", "mytool.cli"}, "/usr/bin/python3.11", "custom-5"},
      {{"python3", "tools/run.py", "--x"}, "/usr/bin/python3.11", "custom-6"},
      {{"/usr/bin/python3", "/home/u/work/tools/run.py"}, "/usr/bin/python3.11", "custom-6"},
      {{"python3", "/home/u/work/mytools/run.py"}, "/usr/bin/python3.11", std::nullopt},
      {{"node", "/usr/lib/node_modules/other/dist/agent.js"}, "/usr/bin/node", std::nullopt},
      {{"node", "-e", "require('/usr/lib/node_modules/@openai/codex/bin/codex.js')"}, "/usr/bin/node", std::nullopt},
      {{"bash", "-c", "qwen"}, "/usr/bin/bash", std::nullopt},
      {{"node", "/srv/app/server.js"}, "/usr/bin/node", std::nullopt},
      {{"vim", "claude.md"}, "/usr/bin/vim.basic", std::nullopt},
      {{"python3"}, "/usr/bin/python3.11", std::nullopt},
  };
  // The cwd /home/u/work is what lets custom-6's relative "tools/run.py" match both "tools/run.py"
  // and "/home/u/work/tools/run.py". A look-alike such as /home/u/work/mytools/run.py stays
  // unmatched.
  for (const auto& c : cases) {
    platform::ProcessCommand p{c.exe, c.argv, "/home/u/work"};
    // The table has no case names, so the first two argv words identify the failing row.
    EXPECT_EQ(agent_of_process(matcher, p), c.agent) << c.argv.front() << " " << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

// A shell pane names its programs by the agents the catalog lists when it
// looks, from before the first list on, and after the catalog is gone.
TEST(AgentOfProcess, APaneNamesTheAgentsTheCatalogListsNow) {
  // The catalog is held on the heap so that reset() can destroy it while identify is still in use.
  auto catalog = std::make_unique<Catalog>();
  // The identifier sees agents set after it was made. It keeps answering once the Catalog is gone,
  // using the list last set.
  auto identify = catalog_agent_identifier(*catalog);
  const platform::ProcessCommand qwen{"/usr/bin/node", {"qwen"}, "/"};
  const platform::ProcessCommand acme{"/usr/bin/node", {"node", "/home/u/.npm-global/bin/acme"}, "/"};
  // Before any list is set, built-in agents are still named by argv[0].
  EXPECT_EQ(identify(qwen), "qwen");
  // acme is no built-in agent, so nothing names it yet.
  EXPECT_EQ(identify(acme), std::nullopt);
  // The custom command's first word "acme" now matches node running .../bin/acme.
  set_agents(*catalog, {{"mine", "Acme", "acme --fast", true, std::nullopt, "", std::nullopt}});
  EXPECT_EQ(identify(acme), "mine");
  // Setting a custom list does not drop the built-in agents.
  EXPECT_EQ(identify(qwen), "qwen");
  catalog.reset();
  // Destroying the catalog does not empty the identifier's list.
  EXPECT_EQ(identify(acme), "mine");
}

TEST(AgentSessions, IdsArgumentsAndConversationFiles) {
  // nullptr means the "gemini" agent has no rule for resuming by id.
  EXPECT_EQ(session_rule("gemini"), nullptr);
  ASSERT_NE(session_rule("claude"), nullptr);
  // session_args fills a rule's template with the id and wraps it in single quotes, so the id
  // stays one shell word.
  EXPECT_EQ(session_args(session_rule("claude")->resume, "a-1"), "--resume 'a-1'");
  EXPECT_EQ(session_args(session_rule("codex")->resume, "a-1"), "resume 'a-1'");
  EXPECT_EQ(session_args(session_rule("opencode")->resume, "ses_1"), "--session 'ses_1'");
  // The start template takes a third argument, the file path. The apostrophe in it's becomes '\''
  // (close quote, escaped quote, reopen), so the whole path stays one word.
  EXPECT_EQ(session_args(session_rule("pi")->start, "a-1", "/h/it's.jsonl"), "--session '/h/it'\\''s.jsonl'");

  // UUID-shaped ids and ses_ ids with a dash are accepted.
  for (std::string_view ok : {"019a2b4c-1111-7abc-8def-0123456789ab", "ses_x-1"}) EXPECT_TRUE(valid_session_id(ok));
  // Rejected ids: empty, a space, a quote with a semicolon, a leading dash that would read as an
  // option, and an embedded NUL. The NUL case is built with an explicit length of 3 so the NUL is
  // not cut off.
  for (std::string_view bad : {std::string_view(""), std::string_view("a b"), std::string_view("x';rm"),
                               std::string_view("--last"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(valid_session_id(bad)) << bad;
  // Two ids must differ. Each is 36 characters in 8-4-4-4-12 form, with '4' at index 14, the
  // version digit of a version 4 UUID.
  std::string a = new_session_id(), b = new_session_id();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  // Named as Pi names its conversation files: the UTC time, then a UUID.
  std::string named = new_named_session_id();
  EXPECT_TRUE(
      std::regex_match(named, std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d-[0-5]\d-[0-5]\d-\d{3}Z_[0-9a-f-]{36})")))
      << named;
  // The T, Z and underscore of a named id must still pass validation.
  EXPECT_TRUE(valid_session_id(named));

  TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  // With the variable cleared, the folder comes from HOME alone.
  test::ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  auto folder = session_folder(*session_rule("codex"));
  ASSERT_TRUE(folder);
  // weakly_canonical on both sides lets a temp path behind a symlink compare equal.
  EXPECT_EQ(*folder, fs::weakly_canonical(home / ".codex/sessions"));
  const std::string id = "019a2b4c-1111-7abc-8def-0123456789ab";
  // An id is recovered from "rollout-<time>-<id>.jsonl" in a day folder (139) and from a plain
  // "<id>.jsonl" (140). It is not recovered for a .json extension (141), a tail that is no id
  // (142), or a file outside the folder (143).
  EXPECT_EQ(session_of_file(*folder, *folder / "2026/12/14" / ("rollout-2026-12-14T10-00-00-" + id + ".jsonl")), id);
  EXPECT_EQ(session_of_file(*folder, *folder / "2026/12/14" / (id + ".jsonl")), id);
  EXPECT_EQ(session_of_file(*folder, *folder / ("rollout-" + id + ".json")), std::nullopt);
  EXPECT_EQ(session_of_file(*folder, *folder / "rollout-2026-12-14T10-00-00-not-an-id.jsonl"), std::nullopt);
  EXPECT_EQ(session_of_file(*folder, home / ("rollout-2026-12-14T10-00-00-" + id + ".jsonl")), std::nullopt);
  {
    // The variable moves the folder to its own sessions subfolder, and only inside this block.
    test::ScopedEnv moved("CODEX_HOME", (home / "elsewhere").string());
    EXPECT_EQ(*session_folder(*session_rule("codex")), fs::weakly_canonical(home / "elsewhere/sessions"));
  }
}

// Claude Code keeps a conversation it was given an id for under its
// configuration folder, in a folder named after the working folder.
TEST(AgentSessions, AConversationGivenAnIdIsMissingUntilWritten) {
  TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  // With the variable cleared, the configuration folder is .claude under HOME.
  test::ScopedEnv config("CLAUDE_CONFIG_DIR", std::nullopt);
  const auto& claude = *session_rule("claude");
  const std::string id = "3f1c2a4e-1111-4222-8333-444455556666";
  // With no configuration folder at all, the id counts as missing.
  EXPECT_TRUE(conversation_missing(claude, id)) << "no configuration folder yet";
  test::write_file(home / ".claude/projects/-tmp-ccw-proj-dir/other.jsonl", "{}\n");
  // A directory named <id>.jsonl.d must not count as the conversation.
  fs::create_directories(home / ".claude/projects/-home-u-src" / (id + ".jsonl.d"));
  EXPECT_TRUE(conversation_missing(claude, id)) << "only other conversations, and a folder of the id's name";
  // The file sits under a project folder the call never names, so every folder under projects is
  // searched for <id>.jsonl.
  test::write_file(home / ".claude/projects/-tmp-ccw-proj-dir" / (id + ".jsonl"), "{\"type\":\"user\"}\n");
  EXPECT_FALSE(conversation_missing(claude, id));
  {
    test::ScopedEnv moved("CLAUDE_CONFIG_DIR", (home / "cfg").string());
    // The variable replaces the home folder, so the file written under .claude no longer counts.
    EXPECT_TRUE(conversation_missing(claude, id)) << "the configuration folder the variable names";
    test::write_file(home / "cfg/projects/-x" / (id + ".jsonl"), "{}\n");
    EXPECT_FALSE(conversation_missing(claude, id));
  }
  // An invalid id yields false rather than true: it is never turned into a path or reported as
  // missing.
  EXPECT_FALSE(conversation_missing(claude, "../" + id)) << "an id that is none is not looked up";
  // The "codex" rule always answers false here, since its files are named by the agent.
  EXPECT_FALSE(conversation_missing(*session_rule("codex"), id)) << "Codex names its files itself";
}

// Which pane a conversation belongs to: pane 0 started at 100, pane 1 at
// 200 (and pane 2 at 350), all in /p. A pane's agent may hold its file open
// itself; a server the agents share holds every pane's and proves nothing,
// so there the prompts typed in each pane (and in no other) tell.
TEST(AgentSessions, ConversationsGoOnlyToThePaneTheyProvablyBelongTo) {
  // Builds a ConversationFile from an id, a creation time, the keys of the prompts found in it,
  // and its folder. The folder defaults to /p, and nullopt means the file names none.
  auto conv = [](std::string id, std::optional<int64_t> created, std::vector<uint64_t> prompts = {},
                 std::optional<fs::path> folder = fs::path("/p")) {
    ConversationFile c{std::move(id), created, std::move(folder)};
    c.prompts = std::move(prompts);
    return c;
  };
  // Builds a PaneConversations from the time the pane's agent started, its folder /p, and the id
  // it already owns ("" for none). It also takes the ids the pane's agent holds open and the keys
  // of prompts typed in the pane.
  auto pane = [](int64_t started, std::string owned, std::vector<std::string> held, std::vector<uint64_t> typed = {}) {
    return PaneConversations{started, "/p", std::move(owned), std::move(held), std::move(typed)};
  };
  // owned is the expected answer of assign_conversations, one id per pane in pane order, with ""
  // where the pane gets none.
  struct Case {
    const char* what;
    std::vector<ConversationFile> conversations;
    std::vector<PaneConversations> panes;
    std::vector<std::string> owned;
  } cases[] = {
      {"each agent holds its own new file",
       {conv("A", 150), conv("B", 250)},
       {pane(100, "", {"A"}), pane(200, "", {"B"})},
       {"A", "B"}},
      {"a file made before the agent started is an old conversation", {conv("A", 50)}, {pane(100, "", {"A"})}, {""}},
      {"a file that does not say when it was made proves nothing",
       {conv("A", std::nullopt, {1})},
       {pane(100, "", {"A"}, {1})},
       {""}},
      {"a conversation of another folder", {conv("A", 150, {1}, fs::path("/q"))}, {pane(100, "", {"A"}, {1})}, {""}},
      {"a file that does not name its folder still counts",
       {conv("A", 150, {}, std::nullopt)},
       {pane(100, "", {"A"})},
       {"A"}},
      {"both files held by the first pane: it keeps the one it has, the second pane gets none",
       {conv("A", 150), conv("B", 250)},
       {pane(100, "A", {"A", "B"}), pane(200, "", {})},
       {"A", ""}},
      {"both files already there when first looked at: neither pane can tell",
       {conv("A", 250), conv("B", 260)},
       {pane(100, "", {"A", "B"}), pane(200, "", {})},
       {"", ""}},
      {"a file both panes hold is neither's", {conv("A", 250)}, {pane(100, "", {"A"}), pane(200, "", {"A"})}, {"", ""}},
      {"after a restart the second pane holds the first pane's old file too: it stays the first pane's",
       {conv("A", 50), conv("C", 250)},
       {pane(100, "A", {}), pane(200, "", {"A", "C"})},
       {"A", "C"}},
      {"a file owned by another pane is never taken, however new",
       {conv("A", 250, {2})},
       {pane(100, "A", {}), pane(200, "", {"A"}, {2})},
       {"A", ""}},
      {"a pane that moved to a new conversation of its own", {conv("B", 300)}, {pane(100, "A", {"B"})}, {"B"}},
      {"a pane still holding its own keeps it beside a newer file",
       {conv("A", 50), conv("B", 300)},
       {pane(100, "A", {"A", "B"})},
       {"A"}},
      {"a shared server's files: each pane's by the prompt typed in it, the third pane's made after the first left",
       {conv("A", 150, {1, 11}), conv("B", 250, {2}), conv("C", 400, {3})},
       {pane(100, "", {}, {1, 11}), pane(200, "", {}, {2}), pane(350, "", {}, {3})},
       {"A", "B", "C"}},
      {"the pane's prompt in a conversation made before its agent started",
       {conv("A", 50, {1})},
       {pane(100, "", {}, {1})},
       {""}},
      {"two new conversations hold the pane's prompts: it cannot tell",
       {conv("A", 150, {1}), conv("B", 160, {2})},
       {pane(100, "", {}, {1, 2})},
       {""}},
      {"a prompt typed in the pane tells more than a file held alone",
       {conv("A", 150, {1}), conv("B", 160)},
       {pane(100, "", {"B"}, {1})},
       {"A"}},
      {"a new conversation after the one the pane has (its agent asked for a new one)",
       {conv("A", 150, {1}), conv("B", 200, {2})},
       {pane(100, "A", {}, {1, 2})},
       {"B"}},
      {"never back to an older one", {conv("A", 150, {1}), conv("B", 200, {2})}, {pane(100, "B", {}, {1, 2})}, {"B"}},
      {"a conversation resumed at start, then a new one",
       {conv("A", 50, {1}), conv("B", 200, {2})},
       {pane(100, "A", {}, {1, 2})},
       {"B"}},
      {"the prompt of a conversation another pane owns",
       {conv("A", 150, {1})},
       {pane(100, "A", {}), pane(120, "", {}, {1})},
       {"A", ""}},
  };
  // Across the cases, a conversation goes to a pane only when it is new enough and lies in the
  // pane's folder (or names none). The pane must hold it alone, or its prompts must all have been
  // typed in that pane alone. An owned conversation is kept unless a newer one carries the pane's
  // prompts, and ownership never moves back to an older one.
  for (const auto& c : cases) EXPECT_EQ(assign_conversations(c.panes, c.conversations), c.owned) << c.what;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next read_conversation.
void append_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

// A conversation file as Codex writes it: its first record names the folder,
// the user's prompts are events of their own, and it grows as the
// conversation goes on.
TEST(AgentSessions, WhatAConversationFileTells) {
  TempDir dir;
  const std::string id = "019a2b4c-1111-7abc-8def-0123456789ab";
  // The name follows the "rollout-<time>-<id>.jsonl" pattern that session_of_file accepts.
  auto file = dir / ("rollout-2026-12-14T10-00-00-" + id + ".jsonl");
  // Builds one newline-ended item_completed UserMessage record. The text is pasted in unescaped,
  // so callers pass only plain text.
  auto prompt = [](const std::string& text) {
    return R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":")" +
           text + R"("}]}}})" + "\n";
  };
  // The first record names the folder after a long text of instructions; the
  // context the agent adds as the user's is no prompt, nor is an answer
  // quoting the words.
  test::write_file(
      file,
      R"({"type":"session_meta","payload":{"id":")" + id + R"(","instructions":")" + std::string(200000, 'x') +
          R"(","cwd":"/home/u/proj"}})" + "\n" +
          R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>"}]}})" +
          "\n" + prompt("hello, the first one") +
          R"({"type":"event_msg","payload":{"type":"agent_message","message":"UserMessage user_message"}})" + "\n" +
          R"({"type":"event_msg","payload":{"type":7,"item":{"type":"UserMessage","content":[{"type":"text","text":1}]}}})" +
          "\n" + R"({"type":"event_msg","payload":{"type":"user_message","message":"an older version's prompt\r\n"}})" +
          "\n" +
          R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"te)");
  // The time is taken after the file is written. A creation time read back from the file system or
  // the name must not be more than a second later.
  auto before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Reads the whole file from its start into a new ConversationFile.
  auto c = read_conversation(id, file);
  EXPECT_EQ(c.id, id);
  // The folder is found in the session_meta record even after 200000 characters of instructions.
  EXPECT_EQ(c.folder, fs::path("/home/u/proj"));
  ASSERT_TRUE(c.created_ns);
  // The file system's birth time, or the time in the name.
  EXPECT_TRUE(*c.created_ns <= before + 1'000'000'000) << *c.created_ns;
  auto keys = [](std::vector<std::string> texts) {
    std::vector<uint64_t> out;
    for (const auto& t : texts) out.push_back(*prompt_key(t));
    return out;
  };
  // Only two records count as prompts: the item_completed UserMessage and the older user_message
  // form. The latter is keyed as its text without the trailing \r\n. The environment context, the
  // agent message quoting the words, the record with numeric type and text, and the unfinished
  // last line are all left out.
  EXPECT_EQ(c.prompts, keys({"hello, the first one", "an older version's prompt"}));

  // The record the agent was still writing, read once it is whole; then a
  // record longer than one reading, passed over, and a prompt after it.
  append_file(file, R"(xt","text":"the second one"}]}}})"
                    "\n");
  // This overload updates c in place, continuing from where the last read stopped, so the
  // now-complete record adds the third prompt.
  read_conversation(c, file);
  EXPECT_EQ(c.prompts, keys({"hello, the first one", "an older version's prompt", "the second one"}));
  // 9 << 20 makes 9437184 characters, a record longer than one read.
  append_file(file, prompt(std::string(9 << 20, 'y')) + prompt("after a long one"));
  // Three calls let the reader pass over the long record across reads, then count the prompt after
  // it.
  for (int i = 0; i < 3; ++i) read_conversation(c, file);
  EXPECT_EQ(c.prompts,
            keys({"hello, the first one", "an older version's prompt", "the second one", "after a long one"}));
  // Written anew: read again from its start.
  test::write_file(file, R"({"type":"session_meta","payload":{"cwd":"/home/u/other"}})"
                         "\n" +
                             prompt("a new first one"));
  read_conversation(c, file);
  EXPECT_EQ(c.folder, fs::path("/home/u/other"));
  EXPECT_EQ(c.prompts, keys({"a new first one"}));

  auto other = dir / (id + ".jsonl");
  test::write_file(other, "not json\n");
  // A file with no readable session_meta, and a file that does not exist, both give a conversation
  // with no folder instead of failing.
  EXPECT_EQ(read_conversation(id, other).folder, std::nullopt);
  EXPECT_EQ(read_conversation(id, dir / "gone.jsonl").folder, std::nullopt);
}

// The files an agent that started at some time may have made since: in the
// day folders around then and now, changed since.
TEST(AgentSessions, RecentConversationFiles) {
  TempDir dir;
  using namespace std::chrono;
  // Maps a time to dir/YYYY/MM/DD for its UTC day, since floor<days> on system_clock counts from
  // the UTC epoch.
  auto day_folder = [&](system_clock::time_point t) {
    year_month_day ymd{floor<days>(t)};
    char name[16];
    // "YYYY/MM/DD" is 10 characters plus the NUL, which fits the 16-byte buffer.
    std::snprintf(name, sizeof name, "%04d/%02u/%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return dir / name;
  };
  auto now = system_clock::now();
  test::write_file(day_folder(now) / "rollout-new.jsonl", "{}\n");
  // notes.txt sits in today's folder but is left out by its name.
  test::write_file(day_folder(now) / "notes.txt", "");
  test::write_file(day_folder(now) / "rollout-untouched.jsonl", "{}\n");
  // Dated three hours back, this file is older than since (two hours back), so it is left out
  // though it lies in today's folder.
  fs::last_write_time(day_folder(now) / "rollout-untouched.jsonl", fs::file_time_type::clock::now() - hours(3));
  // Yesterday's folder is searched too, and its file counts because it was just written.
  test::write_file(day_folder(now - days(1)) / "rollout-yesterday.jsonl", "{}\n");
  // A folder three days back is not searched, though its file was just written.
  test::write_file(day_folder(now - days(3)) / "rollout-before.jsonl", "{}\n");
  auto since = duration_cast<nanoseconds>((now - hours(2)).time_since_epoch()).count();
  auto found = recent_conversation_files(dir.path(), since);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.filename().string());
  // The order of found files is not relied on, so names are sorted first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"rollout-new.jsonl", "rollout-yesterday.jsonl"}));
}

// Where Pi keeps a conversation named at start: its folder for the working
// folder under its configuration, unless its settings or variables say
// otherwise.
TEST(AgentSessions, WherePiKeepsAConversation) {
  TempDir dir;
  test::ScopedEnv home_env("HOME", (dir / "home").string());
  test::ScopedEnv session_dir("PI_CODING_AGENT_SESSION_DIR", std::nullopt);
  test::ScopedEnv config_dir("PI_CODING_AGENT_DIR", std::nullopt);
  const std::string id = "2026-12-14T10-00-00-000Z_3f1c2a4e-1111-4222-8333-444455556666";
  // The colon in the folder name is replaced by a dash just as a slash is.
  const fs::path cwd = dir / "work/my:proj";
  // "/tmp/x/work/my:proj" spelt "--tmp-x-work-my-proj--".
  std::string slashes = cwd.string().substr(1);
  std::replace_if(slashes.begin(), slashes.end(), [](char c) { return c == '/' || c == ':'; }, '-');
  slashes = "--" + slashes + "--";
  const auto file = [&] { return named_conversation_file(id, cwd); };
  // By default the file goes to .pi/agent/sessions under HOME, in the encoded folder.
  EXPECT_EQ(file(), dir / "home/.pi/agent/sessions" / slashes / (id + ".jsonl"));
  {
    // A leading ~ in the variable is expanded to HOME.
    test::ScopedEnv moved("PI_CODING_AGENT_DIR", "~/pi-config");
    EXPECT_EQ(file(), dir / "home/pi-config/sessions" / slashes / (id + ".jsonl"));
    test::write_file(dir / "home/pi-config/settings.json", R"({"sessionDir": "~/all-sessions"})");
    // sessionDir from that folder's settings.json replaces the whole path: there is no per-folder
    // subfolder, and its ~ is expanded too.
    EXPECT_EQ(file(), dir / "home/all-sessions" / (id + ".jsonl"));
  }
  // The project's settings over Pi's own; a relative folder is the
  // working folder's.
  test::write_file(dir / "home/.pi/agent/settings.json", R"({"sessionDir": "/srv/pi"})");
  // An absolute sessionDir in the default configuration's settings is used as it stands.
  EXPECT_EQ(file(), fs::path("/srv/pi") / (id + ".jsonl"));
  test::write_file(cwd / ".pi/settings.json", R"({"sessionDir": ".pi/sessions", "theme": "dark"})");
  // The working folder's .pi/settings.json wins, its relative sessionDir is joined to cwd, and
  // other keys such as theme are ignored.
  EXPECT_EQ(file(), cwd / ".pi/sessions" / (id + ".jsonl"));
  test::write_file(cwd / ".pi/settings.json", "not json");
  EXPECT_EQ(file(), fs::path("/srv/pi") / (id + ".jsonl")) << "unreadable settings say nothing";
  test::ScopedEnv everything("PI_CODING_AGENT_SESSION_DIR", (dir / "env").string());
  // The session-folder variable beats every settings file. It stays set until the test ends.
  EXPECT_EQ(file(), dir / "env" / (id + ".jsonl"));
}

// OpenCode's configuration from the environment, with the integration's
// plugin added; and the id the plugin reports.
TEST(AgentSessions, OpenCodeLoadsTheIntegrationAndReportsItsConversation) {
  const fs::path plugin = "/run/u 1/shell-integration/opencode/corvane.js";
  // The plugin is given as a file URL, with the space in its path percent-encoded as %20.
  const std::string url = "file:///run/u%201/shell-integration/opencode/corvane.js";
  // With no configuration, null or empty, the answer holds only the plugin array.
  EXPECT_EQ(opencode_config_content(nullptr, plugin), R"({"plugin":[")" + url + R"("]})");
  EXPECT_EQ(opencode_config_content("", plugin), R"({"plugin":[")" + url + R"("]})");
  // Existing keys keep their order, and the plugin is appended after the plugins already listed.
  EXPECT_EQ(opencode_config_content(R"({"model":"a/b","plugin":["x"]})", plugin),
            R"({"model":"a/b","plugin":["x",")" + url + R"("]})");
  // Text that is not JSON, not an object, or has a plugin that is not an array gives nullopt: no
  // configuration can be made.
  for (const char* bad : {"{not json", "[1]", R"({"plugin":"x"})"})
    EXPECT_EQ(opencode_config_content(bad, plugin), std::nullopt) << bad;

  TempDir dir;
  // A missing file gives nullopt.
  EXPECT_EQ(reported_conversation(dir / "none"), std::nullopt);
  test::write_file(dir / "id", "ses_d804fb390ffewoweJg6UkG9ibZ\n");
  // The trailing newline is dropped from the reported id.
  EXPECT_EQ(reported_conversation(dir / "id"), "ses_d804fb390ffewoweJg6UkG9ibZ");
  test::write_file(dir / "id", "--continue");
  // "--continue" fails id validation, so it is not reported.
  EXPECT_EQ(reported_conversation(dir / "id"), std::nullopt);
  fs::create_directories(dir / "folder");
  // A directory at the path gives nullopt, not an error.
  EXPECT_EQ(reported_conversation(dir / "folder"), std::nullopt);
}

}  // namespace
}  // namespace corvane
