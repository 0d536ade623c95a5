/*
 * Checks how pane launch requests are read from JSON and turned into launch specs. The first test
 * feeds `read_spawn_request` both the keyed object form and the nine-element array form, then
 * compares its error texts. The `Resolve` fixture points `resolve_spawn` at a private temporary
 * folder and replaces every detection and provider step with hooks that count their calls. Each
 * later test builds a request with `req`, resolves it against the fixture's catalog, and reads the
 * resulting shell command through `launch_of`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "catalog/integration.h"
#include "catalog/quote.h"
#include "pty/spawn_request.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

TEST(ReadSpawnRequest, ObjectOrArrayOfNine) {
  // Keys absent from the request, such as "other", are ignored, and a null "agentId" reads as an
  // empty optional rather than as an error.
  auto r = read_spawn_request(Json{{"profileId", "bash"},
                                   {"cols", 120},
                                   {"rows", 30},
                                   {"agentId", nullptr},
                                   {"resume", true},
                                   {"other", 1},
                                   {"sessionId", "019a-77"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->profile_id, "bash");
  EXPECT_EQ(r->cols, 120);
  EXPECT_EQ(r->agent_id, std::nullopt);
  EXPECT_EQ(r->resume, true);
  EXPECT_EQ(r->session_id, "019a-77");
  // The array form is matched by position: 0 is the profile, 1 the agent, 2 the working folder, 4
  // and 5 the columns and rows, 6 and 7 the provider and model; null fills positions 3 and 8.
  r = read_spawn_request(Json::array({"p", "claude", "/w", nullptr, 80, 24, "ollama", "m", nullptr}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->agent_id, "claude");
  EXPECT_EQ(r->cwd, "/w");
  EXPECT_EQ(r->rows, 24);
  EXPECT_EQ(r->provider, "ollama");
  EXPECT_EQ(r->model, "m");

  struct Case {
    Json in;
    std::string error;
  } cases[] = {
      {Json{{"cols", 1}, {"rows", 1}}, "missing field `profileId`"},
      {Json{{"profileId", "x"}, {"rows", 1}}, "missing field `cols`"},
      {Json{{"profileId", "x"}, {"cols", 70000}, {"rows", 1}}, "invalid value: integer `70000`, expected u16"},
      {Json{{"profileId", "x"}, {"cols", "5"}, {"rows", 1}}, "invalid type: string \"5\", expected u16"},
      {Json{{"profileId", "x"}, {"cols", 1}, {"rows", 1}, {"resume", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
      {Json{{"profileId", "x"}, {"cols", 1}, {"rows", 1}, {"sessionId", 5}},
       "invalid type: integer `5`, expected a string"},
      {Json{{"profileId", 3}, {"cols", 1}, {"rows", 1}}, "invalid type: integer `3`, expected a string"},
      {Json::array({"p", nullptr, nullptr}), "invalid length 3, expected struct SpawnRequest with 9 elements"},
      {Json("bash"), "invalid type: string \"bash\", expected struct SpawnRequest"},
  };
  // Every bad input must fail with exactly its listed message, so a change to the wording of any
  // error breaks this loop; `c.in.dump()` shows which input failed.
  for (const auto& c : cases) EXPECT_EQ(read_spawn_request(c.in).error(), c.error) << c.in.dump();
}

// The profile's id also serves as its name, and its program is /bin/<id> with no arguments, so
// "fish" gives /bin/fish.
ShellProfile shell(const std::string& id, const std::string& kind) { return {id, id, kind, "/bin/" + id, {}}; }

// Resolution against a catalog and hooks of the test's own.
struct Resolve : ::testing::Test {
  TempDir dir;
  // What the install script asks of npm is kept here, not in the user's cache.
  test::ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
  // Where agents keep their conversations: the test's own home.
  test::ScopedEnv home{"HOME", (dir.path() / "home").string()};
  // The next four variables are held at no value while the fixture lives, so agent folders come
  // from the test's HOME rather than the caller's setup.
  test::ScopedEnv claude_config{"CLAUDE_CONFIG_DIR", std::nullopt};
  test::ScopedEnv pi_config{"PI_CODING_AGENT_DIR", std::nullopt};
  test::ScopedEnv pi_sessions{"PI_CODING_AGENT_SESSION_DIR", std::nullopt};
  test::ScopedEnv opencode_config{"OPENCODE_CONFIG_CONTENT", std::nullopt};
  Catalog catalog;
  SpawnHooks hooks;
  // These counters let tests prove that detection runs only on demand and only once per catalog.
  int shell_detections = 0, agent_detections = 0;
  std::vector<std::string> provider_calls;
  // An empty optional here means the provider has no launch for the agent, which `resolve_spawn`
  // reports as "can't run on …"; a `fail(...)` value is passed through as the error.
  ProviderOutcome provider_answer = std::optional<ProviderLaunch>{};

  Resolve() {
    hooks.detect_shells = [this] {
      ++shell_detections;
      return std::vector<ShellProfile>{shell("bash", "bash"), shell("fish", "fish"), shell("pwsh", "pwsh")};
    };
    hooks.detect_agents = [this] {
      ++agent_detections;
      return std::vector<AgentProfile>{
          {"claude", "Claude Code", "claude", true, "/x/claude", "", "--continue"},
          {"gemini", "Gemini CLI", "gemini", false, std::nullopt, "", std::nullopt},
          {"codex", "Codex", "codex", true, "/x/codex", "", "resume --last"},
          {"opencode", "OpenCode", "opencode", true, "/x/opencode", "", "--continue"},
          {"pi", "Pi", "pi", true, "/x/pi", "", "--continue"},
      };
    };
    hooks.provider_launch = [this](const std::string& p, const std::string& a, const std::string& m) {
      provider_calls.push_back(p + "|" + a + "|" + m);
      return provider_answer;
    };
    // Integration scripts are looked up under the test folder, which is why expected paths read
    // like dir/bash/corvane.bash.
    hooks.integration_dir = [this] { return Result<fs::path>(dir.path()); };
  }
  // Every test request starts from profile "bash" at 100 by 40; tests then change only the fields
  // they exercise.
  SpawnRequest req(std::optional<std::string> agent = std::nullopt) {
    SpawnRequest r;
    r.profile_id = "bash";
    r.agent_id = std::move(agent);
    r.cols = 100;
    r.rows = 40;
    return r;
  }
  // The launch script, from the variable or from the private file that
  // launches with secrets use instead (read and removed as the shell does).
  std::string launch_of(const SpawnSpec& spec) {
    for (const auto& [n, v] : spec.env) {
      if (n == kLaunchVariable) return v;
      if (n == kLaunchFileVariable) {
        // A launch file must be the spec's own `launch_file` and readable and writable by its
        // owner alone.
        EXPECT_EQ(spec.launch_file, std::filesystem::path(v));
        EXPECT_EQ(std::filesystem::status(v).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::string script = test::read_file(v);
        std::filesystem::remove(v);
        return script;
      }
    }
    // An empty result means the spec carries neither launch variable, as happens for a plain shell
    // pane.
    return "";
  }
  // Claude Code wrote the conversation with this id, as it does once a
  // prompt is sent, under its own spelling of the working folder.
  void keep_claude_conversation(const std::string& id) {
    test::write_file(dir / "home/.claude/projects/-work-proj" / (id + ".jsonl"), "{\"type\":\"user\"}\n");
  }
  // The launch script with the session id chosen at start written as <new>.
  std::string launch_with_new_id(const SpawnSpec& spec, const std::optional<std::string>& asked = std::nullopt) {
    std::string text = launch_of(spec);
    // A missing id, or one equal to the id that was asked for, is a continued or unset id, so the
    // text is returned unchanged.
    if (!spec.session_id || spec.session_id == asked) return text;
    EXPECT_TRUE(std::regex_match(*spec.session_id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *spec.session_id;
    // Only the first occurrence of the id is replaced, which is enough because each launch line
    // names it once.
    auto at = text.find(*spec.session_id);
    return at == std::string::npos ? text : text.replace(at, spec.session_id->size(), "<new>");
  }
};

// An install request wins over the agent, provider and folder: the result is `/bin/sh -c`, the
// working folder is dropped, and no detection or provider call happens.
TEST_F(Resolve, InstallIgnoresEverythingElse) {
  auto r = req("nope");
  r.install = "codex";
  r.provider = "openrouter";
  r.cwd = dir.path().string();
  auto spec = resolve_spawn(catalog, r, hooks);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->program, "/bin/sh");
  EXPECT_EQ(spec->args.at(0), "-c");
  EXPECT_EQ(spec->cwd, std::nullopt);
  EXPECT_EQ(spec->cols, 100);
  EXPECT_EQ(spec->rows, 40);
  EXPECT_TRUE(catalog.shells.empty());
  EXPECT_TRUE(catalog.agents.empty());
  EXPECT_TRUE(provider_calls.empty());
  // Only exact known ids can be installed, so the capitalised "Claude" and the empty string both
  // fail with the same message.
  for (std::string id : {"agy", "Claude", ""}) {
    r.install = id;
    EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(), "Corvane can't install '" + id + "' automatically.");
  }
}

// The first resolve fills the catalog with the three detected shells; later resolves reuse it, so
// `shell_detections` stays at 1.
TEST_F(Resolve, ShellsOnDemandAndByKind) {
  auto bash = resolve_spawn(catalog, req(), hooks);
  ASSERT_TRUE(bash) << bash.error();
  EXPECT_EQ(shell_detections, 1);
  EXPECT_EQ(agent_detections, 0);
  EXPECT_EQ(catalog.shells.size(), 3u);
  EXPECT_EQ(bash->program, "/bin/bash");
  EXPECT_EQ(bash->args, (std::vector<std::string>{"--rcfile", (dir / "bash/corvane.bash").string(), "-i"}));
  EXPECT_EQ(bash->cols, 100);

  auto r = req();
  r.profile_id = "fish";
  auto fish = resolve_spawn(catalog, r, hooks);
  EXPECT_EQ(fish->args,
            (std::vector<std::string>{"--init-command", "source " + fish_quote((dir / "fish/corvane.fish").string())}));
  // PowerShell keeps only its integration, whatever its profile says.
  catalog.shells[2].args = {"-Login"};
  r.profile_id = "pwsh";
  auto pwsh = resolve_spawn(catalog, r, hooks);
  EXPECT_EQ(pwsh->args,
            (std::vector<std::string>{"-NoLogo", "-NoExit", "-EncodedCommand", encode_ps_command(ps_init_script())}));
  EXPECT_EQ(shell_detections, 1);

  r.profile_id = "cmd";
  // An id missing from the filled catalog is an error and does not trigger a fresh detection.
  EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(), "unknown profile 'cmd'");
  // A provider without an agent is ignored.
  r.profile_id = "bash";
  r.provider = "openrouter";
  EXPECT_TRUE(resolve_spawn(catalog, r, hooks));
  EXPECT_TRUE(provider_calls.empty());
}

// A folder is passed on only when it is an existing directory. A plain file, a missing path, an
// empty string and a path with an embedded NUL all yield no folder.
TEST_F(Resolve, WorkingFolderOnlyWhenItIsOne) {
  auto r = req();
  r.cwd = dir.path().string();
  EXPECT_EQ(resolve_spawn(catalog, r, hooks)->cwd, dir.path().string());
  test::write_file(dir / "file", "x");
  for (std::string cwd : {(dir / "file").string(), (dir / "missing").string(), std::string(),
                          dir.path().string() + std::string("\0/missing", 9)}) {
    r.cwd = cwd;
    EXPECT_EQ(resolve_spawn(catalog, r, hooks)->cwd, std::nullopt) << cwd;
  }
}

// An agent runs inside the first POSIX shell in the catalog, here bash, with its command in the
// launch script; the requested profile is not consulted.
TEST_F(Resolve, AgentThroughThePosixShell) {
  auto r = req("claude");
  r.profile_id = "no-such-profile";  // never read for an agent
  r.cwd = dir.path().string();
  auto spec = resolve_spawn(catalog, r, hooks);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(agent_detections, 1);
  EXPECT_EQ(spec->program, "/bin/bash");
  EXPECT_EQ(spec->args[0], "--rcfile");
  EXPECT_EQ(spec->cwd, dir.path().string());
  // The first line sets the terminal title with an OSC escape, and the second starts Claude Code
  // under a freshly made id.
  EXPECT_EQ(launch_with_new_id(*spec), "printf '\\033]0;%s\\007' 'Claude Code'\nclaude --session-id '<new>'\n");

  // Each pane continues its own conversation by id; without a usable id the
  // agent starts a new one, never the folder's latest. Claude Code's id was
  // given at start: it is continued only once its conversation was written,
  // else the pane starts anew under the same id.
  keep_claude_conversation("0d9c-aa_1");
  struct Case {
    std::string agent;
    bool resume;
    std::optional<std::string> id;
    std::string line;                       // after the title
    std::optional<std::string> reported;    // the id reported at start
    bool watched;                           // the id is read from the agent's open file
  };
  // Claude with resume and an id whose conversation was written uses --resume; an unwritten id
  // reuses --session-id; no resume, no id, or an unusable id (here one holding a quote and a
  // semicolon) gets a new id. Codex is resumed by id only when asked, and its pane is always
  // watched. Gemini gets the bare command and no id.
  std::vector<Case> cases = {
      {"claude", true, "0d9c-aa_1", "claude --resume '0d9c-aa_1'\n", "0d9c-aa_1", false},
      {"claude", true, "0d9c-bb_2", "claude --session-id '0d9c-bb_2'\n", "0d9c-bb_2", false},
      {"claude", false, "0d9c-aa_1", "claude --session-id '<new>'\n", "<new>", false},
      {"claude", true, std::nullopt, "claude --session-id '<new>'\n", "<new>", false},
      {"claude", true, "x'; touch pwned", "claude --session-id '<new>'\n", "<new>", false},
      {"codex", true, "019a-77", "codex resume '019a-77'\n", "019a-77", true},
      {"codex", false, "019a-77", "codex\n", std::nullopt, true},
      {"codex", true, std::nullopt, "codex\n", std::nullopt, true},
      {"gemini", true, "019a-77", "gemini\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    r.agent_id = c.agent;
    r.resume = c.resume;
    r.session_id = c.id;
    auto s = resolve_spawn(catalog, r, hooks);
    ASSERT_TRUE(s) << s.error();
    std::string text = launch_with_new_id(*s, c.id);
    // The title line is skipped so the case compares only the agent's command line.
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.line) << c.agent << " " << c.id.value_or("-");
    std::optional<std::string> reported = s->session_id;
    // Any id other than the one asked for is a generated one and is compared as "<new>".
    if (reported && reported != c.id) reported = "<new>";
    EXPECT_EQ(reported, c.reported) << c.agent << " " << c.id.value_or("-");
    EXPECT_EQ(bool(s->watch.session_of_file), c.watched) << c.agent;
    // A watched pane starts out owning only the conversation it continues.
    if (c.watched) {
      EXPECT_EQ(s->watch.session, c.reported.value_or("")) << c.agent;
    }
    EXPECT_FALSE(s->watch.identify) << "an agent pane names no agent of its own";
  }
  r.session_id.reset();

  // A custom agent is known only once list_profiles has listed it.
  r.agent_id = "mine";
  // A custom agent is found only in the catalog, and a failed lookup does not detect again, so
  // `agent_detections` stays at 1 below.
  EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(), "unknown agent 'mine'");
  catalog.agents.push_back({"mine", "Bob's Tool\x1b]0;x\x07", "run-it", true, std::nullopt, "", std::nullopt});
  // The name is shell-quoted and its escape and bell bytes are dropped, so "Bob's" becomes
  // 'Bob'\''s and the escape cannot reach the terminal.
  EXPECT_EQ(launch_of(*resolve_spawn(catalog, r, hooks)), "printf '\\033]0;%s\\007' 'Bob'\\''s Tool]0;x'\nrun-it\n");
  EXPECT_EQ(agent_detections, 1);
}

// With a preset catalog, the first POSIX shell in list order is chosen, here zsh ahead of bash,
// and fish is skipped.
TEST_F(Resolve, ZshCarriesItsFolder) {
  catalog.shells = {shell("fish", "fish"), shell("zsh", "zsh"), shell("bash", "bash")};
  test::ScopedEnv zdotdir("ZDOTDIR", "/home/u/zsh config");
  auto spec = resolve_spawn(catalog, req("claude"), hooks);
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->program, "/bin/zsh");
  ASSERT_GE(spec->env.size(), 3u);
  // The environment order is fixed: ZDOTDIR points at the integration folder, the user's own value
  // (spaces included) moves to CORVANE_USER_ZDOTDIR, and the launch variable comes third.
  EXPECT_EQ(spec->env[0], (std::pair<std::string, std::string>{"ZDOTDIR", (dir / "zsh").string()}));
  EXPECT_EQ(spec->env[1], (std::pair<std::string, std::string>{"CORVANE_USER_ZDOTDIR", "/home/u/zsh config"}));
  EXPECT_EQ(spec->env[2].first, kLaunchVariable);
}

// A missing POSIX shell fails only agent panes; a plain fish pane still resolves.
TEST_F(Resolve, NoPosixShell) {
  catalog.shells = {shell("fish", "fish"), shell("pwsh", "pwsh")};
  EXPECT_EQ(resolve_spawn(catalog, req("claude"), hooks).error(), "no POSIX shell found");
  auto r = req();
  r.profile_id = "fish";
  EXPECT_TRUE(resolve_spawn(catalog, r, hooks));
}

// The provider hook runs before the agent is looked up, so an unlisted agent still reaches it. Its
// error text is returned as is, and an empty answer gives a message naming the provider.
TEST_F(Resolve, ProvidersComeBeforeTheAgentLookup) {
  auto r = req("not-listed");
  r.provider = "openrouter";
  r.model = "m/x";
  provider_answer = fail("Add your OpenRouter key in Settings \u2192 Models first.");
  EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(), "Add your OpenRouter key in Settings \u2192 Models first.");
  provider_answer = std::optional<ProviderLaunch>{};
  EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(),
            "This agent can't run on OpenRouter. Claude Code, Codex and OpenCode can.");
  r.provider = "ollama";
  r.model.reset();
  EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(),
            "This agent can't run on local models. Claude Code, Codex and OpenCode can.");
  // The hook receives provider, agent and model joined by '|', with a missing model passed as an
  // empty string.
  EXPECT_EQ(provider_calls,
            (std::vector<std::string>{"openrouter|not-listed|m/x", "openrouter|not-listed|m/x", "ollama|not-listed|"}));
  // Letter case matters: no provider, so the agent lookup answers.
  r.provider = "OpenRouter";
  EXPECT_EQ(resolve_spawn(catalog, r, hooks).error(), "unknown agent 'not-listed'");
  EXPECT_EQ(provider_calls.size(), 3u);
}

TEST_F(Resolve, ProviderLaunchJoinsTheCommandLine) {
  auto r = req("claude");
  r.provider = "ollama";
  r.resume = true;
  // An empty value is still written, as '', before the command, and the line unsetting
  // __corvane_launch comes first.
  provider_answer = std::optional<ProviderLaunch>{ProviderLaunch{{{"ANTHROPIC_API_KEY", ""}}, ""}};
  auto spec = resolve_spawn(catalog, r, hooks);
  ASSERT_TRUE(spec) << spec.error();
  // The provider's variables are the agent command's alone, never the shell's.
  EXPECT_EQ(launch_with_new_id(*spec),
            "printf '\\033]0;%s\\007' 'Claude Code'\nunset __corvane_launch\nANTHROPIC_API_KEY='' claude --session-id "
            "'<new>'\n");
  for (const auto& [n, v] : spec->env) EXPECT_NE(n, "ANTHROPIC_API_KEY");
  // Provider arguments go between the agent command and its resume arguments. With no provider
  // variables, no unset line is written.
  provider_answer = std::optional<ProviderLaunch>{ProviderLaunch{{}, "--oss -m 'llama3.2:3b'"}};
  r.resume = true;
  r.session_id = "5e55";
  keep_claude_conversation("5e55");
  EXPECT_EQ(launch_of(*resolve_spawn(catalog, r, hooks)),
            "printf '\\033]0;%s\\007' 'Claude Code'\nclaude --oss -m 'llama3.2:3b' --resume '5e55'\n");
}

// Pi keeps a conversation in the file --session names: the pane names it at
// start and gives the same file to continue it. OpenCode picks its ids: its
// integration reports them, and --session continues one.
TEST_F(Resolve, PiAndOpenCodeGetTheirOwnConversationBack) {
  // The folder the agent sees, links resolved.
  fs::create_directories(dir / "real proj");
  // The request names the link, but the session folder is spelt from the canonical path the link
  // resolves to.
  fs::create_directory_symlink(dir / "real proj", dir / "link");
  // For example, "/tmp/a/real proj" becomes "tmp-a-real proj", and the folder below is
  // "--tmp-a-real proj--".
  std::string spelt = fs::canonical(dir / "real proj").string().substr(1);
  std::replace(spelt.begin(), spelt.end(), '/', '-');
  const fs::path sessions = dir / "home/.pi/agent/sessions" / ("--" + spelt + "--");
  const std::string title = "printf '\\033]0;%s\\007' 'Pi'\n";

  auto r = req("pi");
  r.cwd = (dir / "link").string();
  auto s = resolve_spawn(catalog, r, hooks);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->session_id);
  const std::string id = *s->session_id;
  // A Pi id is a timestamp with milliseconds and Z, then an underscore and 36 hex digits and
  // dashes.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z_[0-9a-f-]{36})"))) << id;
  EXPECT_EQ(launch_of(*s), title + "pi --session " + sh_quote((sessions / (id + ".jsonl")).string()) + "\n");
  // Pi panes are not watched, because their conversation file is already fixed by --session.
  EXPECT_FALSE(s->watch.active());
  r.resume = true;
  r.session_id = id;
  s = resolve_spawn(catalog, r, hooks);
  EXPECT_EQ(s->session_id, id) << "the same file, written or not";
  EXPECT_EQ(launch_of(*s), title + "pi --session " + sh_quote((sessions / (id + ".jsonl")).string()) + "\n");
  // An id shaped like a path is refused and replaced by a new one, so nothing outside the sessions
  // folder is named.
  r.session_id = "../../etc/x";
  s = resolve_spawn(catalog, r, hooks);
  EXPECT_NE(s->session_id, r.session_id);
  EXPECT_EQ(launch_of(*s).find("etc"), std::string::npos);

  const std::string plugin = "file://" + (dir / kOpenCodePluginFile).string();
  auto launch = [&](const SpawnSpec& spec) {
    std::string text = launch_of(spec);
    return text.substr(text.find('\n') + 1);
  };
  // OpenCode gets no id at start; instead, its pane has a report file in a "conversations" folder,
  // which resolve creates.
  r = req("opencode");
  s = resolve_spawn(catalog, r, hooks);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->session_id, std::nullopt) << "OpenCode names its conversations itself";
  ASSERT_EQ(s->watch.reported_file.parent_path(), dir / "conversations");
  EXPECT_TRUE(fs::is_directory(dir / "conversations"));
  EXPECT_EQ(s->watch.session, "");
  // The plugin is passed through OPENCODE_CONFIG_CONTENT and the report file through
  // CORVANE_CONVERSATION_FILE, both only on the agent's command line.
  EXPECT_EQ(launch(*s), "unset __corvane_launch\nOPENCODE_CONFIG_CONTENT='{\"plugin\":[\"" + plugin +
                            "\"]}' CORVANE_CONVERSATION_FILE=" + sh_quote(s->watch.reported_file.string()) +
                            " opencode\n");
  auto first = s->watch.reported_file;
  r.resume = true;
  r.session_id = "ses_d804fb390ffewoweJg6UkG9ibZ";
  s = resolve_spawn(catalog, r, hooks);
  // Each resolve gets a new report file, and a continued id becomes the pane's watched session as
  // well as a --session argument.
  EXPECT_NE(s->watch.reported_file, first) << "a file for each pane";
  EXPECT_EQ(s->session_id, r.session_id);
  EXPECT_EQ(s->watch.session, *r.session_id);
  EXPECT_EQ(launch(*s), "unset __corvane_launch\nOPENCODE_CONFIG_CONTENT='{\"plugin\":[\"" + plugin +
                            "\"]}' CORVANE_CONVERSATION_FILE=" + sh_quote(s->watch.reported_file.string()) +
                            " opencode --session 'ses_d804fb390ffewoweJg6UkG9ibZ'\n");
  // On a provider, the plugin joins the provider's configuration.
  r.provider = "ollama";
  // The provider's JSON configuration is kept, and a "plugin" key is added after its "model".
  provider_answer = std::optional<ProviderLaunch>{
      ProviderLaunch{{{"OPENCODE_CONFIG_CONTENT", R"({"model":"ollama/m"})"}}, ""}};
  s = resolve_spawn(catalog, r, hooks);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(launch(*s), "unset __corvane_launch\nOPENCODE_CONFIG_CONTENT='{\"model\":\"ollama/m\",\"plugin\":[\"" +
                            plugin + "\"]}' CORVANE_CONVERSATION_FILE=" + sh_quote(s->watch.reported_file.string()) +
                            " opencode --session 'ses_d804fb390ffewoweJg6UkG9ibZ'\n");
  r.provider.reset();
  // A configuration of the user's that cannot take the plugin: OpenCode as
  // the user set it up, its conversation unknown.
  test::ScopedEnv users("OPENCODE_CONFIG_CONTENT", "{ // mine\n}");
  r.resume = false;
  s = resolve_spawn(catalog, r, hooks);
  EXPECT_EQ(launch(*s), "opencode\n");
  EXPECT_FALSE(s->watch.active());
}

}  // namespace
}  // namespace corvane
