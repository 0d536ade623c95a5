/*
 * Checks how the catalog finds agents and shells, reads custom agents and answers the
 * list_profiles command. Detection runs against a DetectionContext whose program search sees only
 * a temporary bin folder, home and data folder, so the host machine does not leak in. The built-in
 * agent table is listed first and custom agents are appended after it. npm's global prefix is
 * cached in memory and on disk, and must be asked of npm again when its configuration changes.
 * list_profiles both answers with JSON and fills the Catalog held by the shared state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/commands.h"
#include "catalog/catalog.h"
#include "catalog/quote.h"
#include "core/dispatcher.h"
#include "env/environment.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The script echoes its own path and arguments, so running it shows exactly which program ran and
// with what.
void make_program(const fs::path& p) { test::write_script(p, "echo \"$0 $*\"\n"); }

// A machine of its own: a PATH folder, a home and a data folder.
struct Fixture {
  TempDir root;
  fs::path bin = root / "bin";
  fs::path home = root / "home";
  DetectionContext ctx;

  Fixture() {
    fs::create_directories(bin);
    fs::create_directories(home);
    // The search looks only in the fixture's bin folder, never the host's PATH.
    ctx.find = [this](const std::string& name) { return find_program_in(name, {bin.string()}); };
    ctx.home = home;
    // Fallback folders such as .local/share/agy/bin are found under data_home.
    ctx.data_home = home / ".local/share";
    ctx.pwsh_fallback = root / "opt/pwsh";
  }
  // Finds an agent by id and records a failure naming that id if none is listed.
  const AgentProfile& agent(const std::vector<AgentProfile>& agents, const std::string& id) {
    auto it = std::find_if(agents.begin(), agents.end(), [&](const AgentProfile& a) { return a.id == id; });
    EXPECT_NE(it, agents.end()) << id;
    return *it;
  }
};

// The table's order is fixed; detection lists built-ins in this order, so custom agents start at
// index 19.
TEST(AgentTable, NineteenAgentsInOrder) {
  std::vector<std::string> ids;
  for (const auto& d : agent_table()) ids.emplace_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "gemini", "antigravity", "opencode", "copilot", "cursor",
                                           "qwen", "pi", "amp", "droid", "kimi", "kiro", "cline", "kilo", "auggie",
                                           "crush", "aider", "ollama"}));
}

TEST(DetectAgents, OnPathInExtraFolderOrMissing) {
  Fixture f;
  make_program(f.bin / "claude");
  make_program(f.bin / "agy");
  // Both the PATH program agy and this fallback exist, and the PATH one must be chosen.
  make_program(f.home / ".local/share/agy/bin/antigravity");  // second choice: PATH wins
  make_program(f.home / ".local/bin/kiro-cli");
  // A file without execute permission, like the directory below, does not make the agent
  // installed.
  write_file(f.home / ".local/bin/aider", "not executable");
  fs::create_directories(f.home / ".local/bin/kimi");  // a folder is not a program
  // With no custom agents all 19 built-ins are listed, installed or not.
  auto agents = detect_agents({}, f.ctx);
  ASSERT_EQ(agents.size(), 19u);

  const auto& claude = f.agent(agents, "claude");
  EXPECT_EQ(claude.command, "claude");
  EXPECT_TRUE(claude.installed);
  EXPECT_EQ(claude.path, (f.bin / "claude").string());
  EXPECT_EQ(claude.resume_args, "--continue");

  EXPECT_EQ(f.agent(agents, "antigravity").command, "agy");

  // Only in an extra folder: the full path as one quoted word.
  const auto& kiro = f.agent(agents, "kiro");
  // Found only in an extra folder, the command becomes the full path quoted by sh_quote.
  EXPECT_EQ(kiro.command, sh_quote((f.home / ".local/bin/kiro-cli").string()));
  EXPECT_TRUE(kiro.installed);

  EXPECT_FALSE(f.agent(agents, "aider").installed);
  EXPECT_FALSE(f.agent(agents, "kimi").installed);

  // An agent that is not installed keeps its bare command and install hint.
  const auto& codex = f.agent(agents, "codex");
  EXPECT_EQ(codex.command, "codex");
  EXPECT_FALSE(codex.installed);
  EXPECT_EQ(codex.install_hint, "npm install -g @openai/codex");
  EXPECT_EQ(codex.resume_args, "resume --last");

  // to_json writes the fields in this order, with null for a missing path or resume arguments.
  EXPECT_EQ(to_json(f.agent(agents, "gemini")).dump(),
            R"({"id":"gemini","name":"Gemini CLI","command":"gemini","installed":false,"path":null,)"
            R"("installHint":"npm install -g @google/gemini-cli","resumeArgs":null})");
}

TEST(DetectAgents, OllamaKeepsItsLaunchArgument) {
  Fixture f;
  // The launch argument is kept whether or not ollama is found.
  EXPECT_EQ(f.agent(detect_agents({}, f.ctx), "ollama").command, "ollama launch");
  make_program(f.bin / "ollama");
  EXPECT_EQ(f.agent(detect_agents({}, f.ctx), "ollama").command, "ollama launch");
}

// A home folder whose name would end a quoted word, or run something.
TEST(DetectAgents, HostileHomeFolderStaysOneWord) {
  // Each name would break shell quoting: an apostrophe ends a single-quoted word, $( ) and
  // backticks substitute a command, and a newline ends the command.
  for (std::string name : {"it's", "$(touch pwned)", "`touch pwned`", "a\nb"}) {
    // A fresh fixture for each name keeps one name's files from affecting the next.
    Fixture f;
    f.ctx.home = f.root / name;
    fs::path program = f.root / name / ".local/bin/claude";
    make_program(program);
    auto agents = detect_agents({}, f.ctx);
    const auto& claude = f.agent(agents, "claude");
    EXPECT_EQ(claude.command, sh_quote(program.string()));
    // The shell runs exactly that program, with nothing else.
    auto sh = platform::resolve_program("sh", std::nullopt);
    platform::ProcessOptions o;
    o.argv = {sh->string(), "-c", claude.command + " --continue"};
    o.cwd = f.root.path();
    auto r = platform::run_process(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, program.string() + " --continue\n");
    EXPECT_FALSE(fs::exists(f.root / "pwned"));
  }
}

TEST(DetectAgents, CustomAgents) {
  Fixture f;
  make_program(f.bin / "node");
  write_file(f.root / "tools/agent.sh", "x");
  // The commands cover leading spaces, empty, blank (a space, a tab and U+3000), an absolute path,
  // a program not found, and a built-in's id.
  auto agents = detect_agents({{"mine", "Mine", "  node /tools/agent.js --fast"},
                               {"empty", "Empty", ""},
                               {"blank", "Blank", " \t\u3000"},
                               {"script", "Script", (f.root / "tools/agent.sh").string() + " -x"},
                               {"nowhere", "Nowhere", "missing-agent run"},
                               {"claude", "Claude again", "claude"}},
                              f.ctx);
  // The six custom agents are appended after the 19 built-ins, in the order given.
  ASSERT_EQ(agents.size(), 25u);
  const auto& mine = agents[19];
  // The command is kept verbatim, leading spaces included, while the path comes from its first
  // word found in bin.
  EXPECT_EQ(mine.command, "  node /tools/agent.js --fast");
  EXPECT_EQ(mine.path, (f.bin / "node").string());
  EXPECT_TRUE(mine.installed);
  EXPECT_EQ(mine.install_hint, "");
  EXPECT_EQ(mine.resume_args, std::nullopt);
  // An empty command gets no path, yet custom agents are listed as installed even then, and when
  // their program is not found (agents[23]).
  EXPECT_EQ(agents[20].path, std::nullopt);
  EXPECT_TRUE(agents[20].installed);
  EXPECT_EQ(agents[21].path, std::nullopt);
  // An absolute path to an existing file is taken as the path.
  EXPECT_EQ(agents[22].path, (f.root / "tools/agent.sh").string());
  EXPECT_EQ(agents[23].path, std::nullopt);
  EXPECT_TRUE(agents[23].installed);
  // No de-duplication: the same id as a built-in agent is listed again.
  EXPECT_EQ(agents[24].id, "claude");
  EXPECT_EQ(agents[0].id, "claude");
}

// Collects shell ids in list order for whole-list comparisons.
std::vector<std::string> ids(const std::vector<ShellProfile>& shells) {
  std::vector<std::string> out;
  for (const auto& s : shells) out.push_back(s.id);
  return out;
}

TEST(DetectShells, LoginShellFirstThenTheOthers) {
  Fixture f;
  for (const char* s : {"bash", "zsh", "fish", "sh"}) make_program(f.bin / s);
  // The login shell is listed first, and the rest follow in the fixed order bash, zsh, fish, sh.
  f.ctx.login_shell = f.bin / "zsh";
  auto shells = detect_shells(f.ctx);
  EXPECT_EQ(ids(shells), (std::vector<std::string>{"zsh", "bash", "fish", "sh"}));
  EXPECT_EQ(to_json(shells[0]).dump(),
            R"({"id":"zsh","name":"Zsh","kind":"zsh","program":")" + (f.bin / "zsh").string() + R"(","args":[]})");

  // A login shell of no known kind is listed as it is, before the others.
  make_program(f.root / "other/tcsh");
  f.ctx.login_shell = f.root / "other/tcsh";
  shells = detect_shells(f.ctx);
  // A login shell of unknown kind gets the id "login", kind "other" and its file name as its name.
  EXPECT_EQ(ids(shells), (std::vector<std::string>{"login", "bash", "zsh", "fish", "sh"}));
  EXPECT_EQ(shells[0].kind, "other");
  EXPECT_EQ(shells[0].name, "tcsh");

  // dash is the POSIX sh; a login shell that is gone is left out.
  make_program(f.root / "other/dash");
  f.ctx.login_shell = f.root / "other/dash";
  // The first entry's program is the dash login shell's own path.
  EXPECT_EQ(detect_shells(f.ctx)[0].program, (f.root / "other/dash").string());
  f.ctx.login_shell = f.root / "gone/bash";
  // A login shell that does not exist is dropped, leaving the fixed order.
  EXPECT_EQ(ids(detect_shells(f.ctx)), (std::vector<std::string>{"bash", "zsh", "fish", "sh"}));
}

TEST(DetectShells, PowerShellOnPathOrInItsPackageFolder) {
  Fixture f;
  // With nothing installed the list is empty.
  EXPECT_TRUE(detect_shells(f.ctx).empty());
  make_program(f.ctx.pwsh_fallback);
  auto shells = detect_shells(f.ctx);
  ASSERT_EQ(shells.size(), 1u);
  EXPECT_EQ(shells[0].id, "pwsh");
  EXPECT_EQ(shells[0].name, "PowerShell 7");
  EXPECT_EQ(shells[0].program, f.ctx.pwsh_fallback.string());
  make_program(f.bin / "pwsh");
  // pwsh on PATH is preferred over the package folder's copy.
  EXPECT_EQ(detect_shells(f.ctx)[0].program, (f.bin / "pwsh").string());
}

TEST(ReadCustomAgent, ObjectOrArrayOfThree) {
  // An object's extra keys such as x are ignored, and an array of three is read in the order id,
  // name, command.
  EXPECT_EQ(read_custom_agent(Json{{"id", "a"}, {"name", "A"}, {"command", "a"}, {"x", 1}})->name, "A");
  EXPECT_EQ(read_custom_agent(Json::array({"a", "A", "run a"}))->command, "run a");
  struct Case {
    Json in;
    std::string error;
  } cases[] = {
      {Json::array({"a", "A"}), "invalid length 2, expected struct CustomAgent with 3 elements"},
      {Json{{"id", "a"}, {"command", "a"}}, "missing field `name`"},
      {Json{{"id", 5}, {"name", "A"}, {"command", "a"}}, "invalid type: integer `5`, expected a string"},
      {Json("a"), "invalid type: string \"a\", expected struct CustomAgent"},
  };
  // Each failure's message is checked word for word.
  for (const auto& c : cases) EXPECT_EQ(read_custom_agent(c.in).error(), c.error) << c.in.dump();
}

// npm's global folder is asked of npm once, and kept across runs of the
// program until npm, its configuration or a variable naming a prefix changes.
TEST(NpmPrefix, AskedOnceAndKeptAcrossRunsUntilItsConfigurationChanges) {
  TempDir root;
  const fs::path bin = root / "bin", log = root / "npm.log";
  fs::create_directories(bin);
  // The fake npm appends its arguments to the log, one line per run, and prints the prefix.
  test::write_script(bin / "npm", "echo \"$*\" >>'" + log.string() + "'\necho /opt/npm-global\n");
  // The login shell names the PATH, with our npm first.
  test::write_script(root / "shell",
                     "printf '\\000'; PATH='" + bin.string() + ":" + test::kMachinePath + "' exec env -0\n");
  ScopedEnv path{"PATH", bin.string() + ":" + test::kMachinePath};
  ScopedEnv home{"HOME", (root / "home").string()};
  // The prefix is stored on disk under this cache folder, at dev.corvane.Corvane/npm-prefix.
  ScopedEnv cache{"XDG_CACHE_HOME", (root / "cache").string()};
  // The program takes PATH from the login shell. This shell prints a NUL, then its environment
  // NUL-separated with our npm first.
  ScopedEnv shell{"SHELL", (root / "shell").string()};
  auto runs = [&] {
    std::error_code ec;
    std::string text = fs::exists(log, ec) ? test::read_file(log) : "";
    // Each line in the log is one run of npm.
    return std::count(text.begin(), text.end(), '\n');
  };
  // A later start of the program: nothing kept in memory.
  auto next_run = [] {
    // Clearing both in-memory caches makes the next call behave like a fresh start of the program,
    // with only the disk store left.
    forget_program_search_for_tests();
    forget_npm_prefix_for_tests();
  };
  next_run();
  const std::optional<fs::path> expected = fs::path("/opt/npm-global");
  EXPECT_EQ(npm_global_prefix(), expected);
  // The second call in the same run is answered from memory.
  EXPECT_EQ(npm_global_prefix(), expected);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(test::read_file(log), "prefix -g\n");
  next_run();
  // A new run answers from the disk store without running npm.
  EXPECT_EQ(npm_global_prefix(), expected);
  EXPECT_EQ(runs(), 1);

  write_file(root / "home/.npmrc", "prefix=/elsewhere\n");
  next_run();
  // A changed .npmrc forces npm to be asked again.
  EXPECT_EQ(npm_global_prefix(), expected);
  EXPECT_EQ(runs(), 2);
  {
    ScopedEnv named{"npm_config_prefix", "/elsewhere"};
    next_run();
    EXPECT_EQ(npm_global_prefix(), expected);
    // Setting the prefix variable forces another run.
    EXPECT_EQ(runs(), 3);
  }
  // What was kept for one configuration does not answer for another, nor
  // does a damaged store.
  next_run();
  EXPECT_EQ(npm_global_prefix(), expected);
  // With the variable gone the configuration differs again, so the value kept for it does not
  // answer: run 4.
  EXPECT_EQ(runs(), 4);
  // Four damaged contents, each forcing one run of npm, bring the count from 4 to 8.
  for (const char* damaged : {"", "12", "999999\nshort", "0\nrelative/path"}) {
    write_file(root / "cache/dev.corvane.Corvane/npm-prefix", damaged);
    next_run();
    EXPECT_EQ(npm_global_prefix(), expected) << damaged;
  }
  EXPECT_EQ(runs(), 8);
}

// The command on a PATH and home of its own; the user's shell finds what
// the program's PATH holds.
class ListProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commands must be registered before call_command can find list_profiles.
    ASSERT_TRUE(install_commands());
    fs::create_directories(bin);
    // The user's profile puts bin first on PATH, so the login shell finds codex there.
    write_file(root / "home/.profile", test::own_profile("export PATH=\"" + bin.string() + ":$PATH\"\n"));
    make_program(bin / "codex");
    // claude exists only in ~/.local/bin, an extra folder, not on PATH.
    make_program(root / "home/.local/bin/claude");
    // Through this pointer the command fills the test's catalog.
    state.catalog = &catalog;
  }
  // Records ok and parses the body either way: a failed call's body is the error message as a JSON
  // string.
  Json call(Json args) {
    auto a = call_command("list_profiles", args, &state);
    EXPECT_TRUE(a);
    last_ok = a->ok;
    return Json::parse(a->json);
  }
  TempDir root;
  fs::path bin = root / "bin";
  ScopedEnv path{"PATH", bin.string() + ":" + test::kMachinePath};
  ScopedEnv home{"HOME", (root / "home").string()};
  // SHELL set to bash makes bash the first shell listed.
  ScopedEnv shell{"SHELL", "/bin/bash"};
  Catalog catalog;
  SharedState state;
  bool last_ok = false;
};

TEST_F(ListProfiles, AnswersAndFillsTheCatalog) {
  // The custom agent's command starts with codex, so its path resolves to the same program as the
  // built-in codex.
  Json p = call(Json{{"customAgents", Json::array({Json{{"id", "mine"}, {"name", "Mine"}, {"command", "codex x"}}})}});
  ASSERT_TRUE(last_ok) << p;
  ASSERT_EQ(p["agents"].size(), 20u);
  ASSERT_FALSE(p["shells"].empty());
  EXPECT_EQ(p["shells"][0]["id"], "bash");
  EXPECT_EQ(p["shells"][0]["program"], "/bin/bash");
  EXPECT_TRUE(p["editor"].is_null());
  const Json& claude = p["agents"][0];
  // claude is found only outside PATH, so its command is its quoted full path.
  EXPECT_EQ(claude["command"], sh_quote((root / "home/.local/bin/claude").string()));
  EXPECT_EQ(claude["installed"], true);
  EXPECT_EQ(p["agents"][1]["command"], "codex");
  EXPECT_EQ(p["agents"][1]["path"], (bin / "codex").string());
  EXPECT_EQ(p["agents"][19]["path"], (bin / "codex").string());
  EXPECT_EQ(catalog.agents.size(), 20u);
  EXPECT_EQ(catalog.shells.size(), p["shells"].size());

  // The answer keeps the declared field order.
  auto a = call_command("list_profiles", Json::object(), &state);
  ASSERT_TRUE(a && a->ok);
  // The answer text begins with {"shells", so shells come before agents.
  EXPECT_EQ(a->json.find("\"shells\""), 1u);
  EXPECT_LT(a->json.find("\"id\":\"claude\",\"name\":\"Claude Code\",\"command\""), a->json.find("\"editor\""));
}

TEST_F(ListProfiles, CustomAgentsArgument) {
  // A missing, null or empty customAgents all give just the 19 built-ins.
  for (Json args : {Json::object(), Json{{"customAgents", nullptr}}, Json{{"customAgents", Json::array()}}}) {
    Json p = call(args);
    ASSERT_TRUE(last_ok);
    EXPECT_EQ(p["agents"].size(), 19u);
  }
  size_t before = catalog.agents.size();
  // The marker set here shows that failed calls below leave the catalog untouched.
  catalog.agents.front().name = "kept";
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json{{"customAgents", 5}},
       "invalid args `customAgents` for command `list_profiles`: invalid type: integer `5`, expected a sequence"},
      {Json{{"customAgents", "x"}},
       "invalid args `customAgents` for command `list_profiles`: invalid type: string \"x\", expected a sequence"},
      {Json{{"customAgents", Json::array({Json{{"id", "a"}}})}},
       "invalid args `customAgents` for command `list_profiles`: missing field `name`"},
  };
  for (const auto& c : cases) {
    // Each bad argument fails with ok false and a message naming the argument and the command.
    EXPECT_EQ(call(c.args), Json(c.error));
    EXPECT_FALSE(last_ok);
  }
  EXPECT_EQ(catalog.agents.size(), before);
  EXPECT_EQ(catalog.agents.front().name, "kept");
}

}  // namespace
}  // namespace corvane
