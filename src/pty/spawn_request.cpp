/*
 * Turns the page's spawn request, a JSON object or a nine-element array, into a SpawnRequest, and
 * then into a SpawnSpec for the spawn core. resolve_spawn takes one of three paths: an installer
 * run by /bin/sh, an agent run inside the catalog's first bash or zsh profile, or a catalog shell
 * chosen by profile id. Empty shell and agent lists are filled through the hooks without a lock
 * held, and both catalog locks are then held for the rest of resolution. An agent launch adds
 * session arguments and watch settings from the agent's session rule, and hands its launch script
 * to the shell in a variable or in a private file.
 */
#include "pty/spawn_request.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "catalog/agent_process.h"
#include "catalog/agent_sessions.h"
#include "catalog/integration.h"
#include "catalog/quote.h"
#include "core/dispatcher.h"
#include "core/utf8.h"
#include "install/install.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// The array form's length: sessionId would come after it, so it is read from the object form only.
constexpr size_t kFieldCount = 9;

// Reads one field; errors carry the reader's reason.
struct FieldReader {
  // The reason of the last failing read; it stays empty while every read succeeds.
  std::string error;

  bool text(const Json* v, std::optional<std::string>& out) {
    // A missing or null field leaves out unset and counts as read; only a present value of another
    // type fails.
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return bad(mismatch_reason(*v, "a string"));
    out = v->get<std::string>();
    return true;
  }
  bool flag(const Json* v, std::optional<bool>& out) {
    if (!v || v->is_null()) return true;
    if (!v->is_boolean()) return bad(mismatch_reason(*v, "a boolean"));
    out = v->get<bool>();
    return true;
  }
  bool u16(const Json* v, const char* name, uint16_t& out) {
    // Unlike text and flag, a missing field fails. A null reaches the type check and fails as not
    // a u16.
    if (!v) return bad(std::string("missing field `") + name + "`");
    // Accepted only from 0 to 65535: 70000 or -1 gives "invalid value: integer `...`, expected
    // u16", and 80.0 is not an integer, so it gets the mismatch reason.
    if (v->is_number_integer() && !(v->is_number_unsigned() ? v->get<uint64_t>() > 0xFFFF
                                                            : v->get<int64_t>() < 0 || v->get<int64_t>() > 0xFFFF)) {
      out = v->get<uint16_t>();
      return true;
    }
    if (v->is_number_integer()) return bad("invalid value: integer `" + v->dump() + "`, expected u16");
    return bad(mismatch_reason(*v, "u16"));
  }
  bool bad(std::string reason) {
    error = std::move(reason);
    return false;
  }
};

// Links followed; a folder whose attributes cannot be read is none.
bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

template <class T>
bool is_empty(std::mutex& lock, const std::vector<T>& list) {
  // The answer can be stale once the lock is released on return, so callers treat it as a hint to
  // detect.
  std::lock_guard g(lock);
  return list.empty();
}

// Only these two kinds can host an agent launch; fish gets shell integration in shell_launch, but
// is not chosen here.
bool posix_kind(const std::string& kind) { return kind == "bash" || kind == "zsh"; }

// Called only when req.agent_id is set, with both catalog locks held by resolve_spawn. The agent
// runs inside the first POSIX shell of the catalog, whatever profile the request names.
Result<SpawnSpec> agent_launch(const Catalog& catalog, const SpawnRequest& req, const ProviderLaunch& provider,
                               std::optional<std::string> cwd, const SpawnHooks& hooks) {
  auto agent = std::find_if(catalog.agents.begin(), catalog.agents.end(),
                            [&](const AgentProfile& a) { return a.id == *req.agent_id; });
  if (agent == catalog.agents.end()) return fail("unknown agent '" + *req.agent_id + "'");
  auto shell = std::find_if(catalog.shells.begin(), catalog.shells.end(),
                            [](const ShellProfile& s) { return posix_kind(s.kind); });
  if (shell == catalog.shells.end()) return fail("no POSIX shell found");
  auto dir = hooks.integration_dir();
  if (!dir) return fail(dir.error());

  std::string line = agent->command;
  if (!provider.args.empty()) line += " " + provider.args;
  // The agent's own variables: the provider's, and what the integration
  // needs.
  auto agent_env = provider.env;
  SpawnSpec spec;
  // Each pane continues its own conversation, never the folder's latest:
  // without a known id the agent starts a new one.
  if (const AgentSessionRule* rule = session_rule(agent->id)) {
    // A session id counts only when resume is true and the id is valid; otherwise any id sent with
    // the request is ignored.
    bool asked = req.resume.value_or(false) && req.session_id && valid_session_id(*req.session_id);
    // An id given at start whose conversation was never written (no prompt
    // reached the agent) is the pane's still: it starts anew under it.
    bool resume = asked && !conversation_missing(*rule, *req.session_id);
    // Here an id is used in every case, but the arguments and the reported session are added only
    // when a conversation file is found. A folder whose canonical form fails becomes an empty
    // path, and nothing is added.
    if (rule->named_file) {
      // The agent sees its folder with links resolved; without one it runs
      // in the home folder.
      std::error_code ec;
      fs::path where = cwd ? fs::canonical(*cwd, ec) : platform::home_folder().value_or(fs::path());
      std::string id = asked ? *req.session_id : new_named_session_id();
      if (auto file = where.empty() ? std::nullopt : named_conversation_file(id, where)) {
        line += " " + session_args(rule->start, id, file->string());
        spec.session_id = id;
      }
    } else if (resume) {
      line += " " + session_args(rule->resume, *req.session_id);
      spec.session_id = req.session_id;
    } else if (!rule->start.empty()) {
      spec.session_id = asked ? *req.session_id : new_session_id();
      line += " " + session_args(rule->start, *spec.session_id);
    }
    if (auto folder = session_folder(*rule)) {
      spec.watch.session_of_file = [folder = *folder](const fs::path& file) { return session_of_file(folder, file); };
      spec.watch.conversations = *folder;
      // Taken before the agent starts: only files made after it can be its new conversation.
      spec.watch.started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
      if (resume) spec.watch.session = *req.session_id;
      if (cwd) spec.watch.cwd = fs::path(*cwd);
    }
    if (rule->reported) {
      // Told by the agent's integration: a file of this pane's, and the
      // configuration that loads the integration into the agent, added to
      // the provider's or the user's.
      constexpr const char* kConfig = "OPENCODE_CONFIG_CONTENT";
      // The provider's value wins over the process environment's, and the integration's plugin is
      // merged into whichever one is found.
      auto given = std::find_if(agent_env.begin(), agent_env.end(), [&](const auto& v) { return v.first == kConfig; });
      auto config = opencode_config_content(given != agent_env.end() ? given->second.c_str() : std::getenv(kConfig),
                                            *dir / kOpenCodePluginFile);
      std::error_code ec;
      fs::create_directories(*dir / "conversations", ec);
      // The reported file and its variables are set only when the config was built and the
      // conversations folder exists; otherwise the agent runs without them.
      if (config && !ec) {
        spec.watch.reported_file = *dir / "conversations" / new_session_id();
        if (resume) spec.watch.session = *req.session_id;
        if (given != agent_env.end()) given->second = *config;
        else agent_env.emplace_back(kConfig, *config);
        agent_env.emplace_back(kConversationFileVariable, spec.watch.reported_file.string());
      }
    }
  }

  spec.program = shell->program;
  auto integration = shell_integration(shell->kind, *dir);
  spec.args = integration.args;
  spec.env = integration.env;
  std::string script = agent_launch_script(agent->name, line, agent_env);
  // The script can hold the provider's values, so with provider variables it goes to a private
  // file, and only the file's path goes in the environment. launch_file records that file, so a
  // start that fails can remove it.
  if (provider.env.empty()) {
    spec.env.emplace_back(kLaunchVariable, std::move(script));
  } else {
    auto file = platform::write_private_file(*dir, "launch-", script);
    if (!file) return fail("cannot hand the launch to the shell: " + platform::file_error_text(file.error()));
    spec.env.emplace_back(kLaunchFileVariable, file->string());
    spec.launch_file = *file;
  }
  // cols and rows are left at their defaults here; resolve_spawn copies them from the request.
  spec.cwd = std::move(cwd);
  return spec;
}

// Looks the profile up by id. pwsh's profile args are replaced by an encoded init script; bash,
// zsh and fish get their integration args before the profile's own, plus the integration's
// environment. Any other kind runs with its profile args unchanged.
Result<SpawnSpec> shell_launch(const Catalog& catalog, const SpawnRequest& req, std::optional<std::string> cwd,
                               const SpawnHooks& hooks) {
  auto shell = std::find_if(catalog.shells.begin(), catalog.shells.end(),
                            [&](const ShellProfile& s) { return s.id == req.profile_id; });
  if (shell == catalog.shells.end()) return fail("unknown profile '" + req.profile_id + "'");
  SpawnSpec spec;
  spec.program = shell->program;
  spec.args = shell->args;
  spec.cwd = std::move(cwd);
  spec.watch.identify = catalog_agent_identifier(catalog);
  if (shell->kind == "pwsh") {
    spec.args = {"-NoLogo", "-NoExit", "-EncodedCommand", encode_ps_command(ps_init_script())};
  } else if (shell->kind == "bash" || shell->kind == "zsh" || shell->kind == "fish") {
    auto dir = hooks.integration_dir();
    if (!dir) return fail(dir.error());
    auto integration = shell_integration(shell->kind, *dir);
    spec.args.insert(spec.args.begin(), integration.args.begin(), integration.args.end());
    spec.env = integration.env;
  }
  return spec;
}

}  // namespace

Result<SpawnRequest> read_spawn_request(const Json& v) {
  // The array form reads by position and the object form by name; a missing entry gives null,
  // which each reader handles.
  auto field = [&](size_t order, const char* name) -> const Json* {
    if (v.is_array()) return order < v.size() ? &v[order] : nullptr;
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  };
  // Eight elements give "invalid length 8, expected struct SpawnRequest with 9 elements"; ten give
  // the "fewer elements" text.
  if (v.is_array() && v.size() < kFieldCount)
    return fail("invalid length " + std::to_string(v.size()) + ", expected struct SpawnRequest with 9 elements");
  if (v.is_array() && v.size() > kFieldCount)
    return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  if (!v.is_array() && !v.is_object()) return fail(mismatch_reason(v, "struct SpawnRequest"));

  // Array elements come in declared order: profileId, agentId, cwd, resume,
  // cols, rows, provider, model, install.
  SpawnRequest r;
  FieldReader read;
  std::optional<std::string> profile;
  const Json* p = field(0, "profileId");
  if (!p) return fail("missing field `profileId`");
  // text accepts a null, leaving profile unset with no error, so the mismatch reason is built here
  // for that case.
  if (!read.text(p, profile) || !profile)
    return fail(read.error.empty() ? mismatch_reason(*p, "a string") : read.error);
  r.profile_id = *profile;
  // Reads stop at the first failing field, and its reason is the one returned.
  if (!read.text(field(1, "agentId"), r.agent_id) || !read.text(field(2, "cwd"), r.cwd) ||
      !read.flag(field(3, "resume"), r.resume) || !read.u16(field(4, "cols"), "cols", r.cols) ||
      !read.u16(field(5, "rows"), "rows", r.rows) || !read.text(field(6, "provider"), r.provider) ||
      !read.text(field(7, "model"), r.model) || !read.text(field(8, "install"), r.install) ||
      (v.is_object() && !read.text(field(kFieldCount, "sessionId"), r.session_id)))
    return fail(read.error);
  return r;
}

SpawnHooks spawn_hooks() {
  // Each hook forwards to the real function of the same role; resolve_spawn reaches detection,
  // providers and the integration folder only through this struct.
  SpawnHooks h;
  h.detect_shells = [] { return detect_shells(); };
  h.detect_agents = [] { return detect_agents({}); };
  h.provider_launch = [](const std::string& provider, const std::string& agent, const std::string& model) {
    return provider_launch(provider, agent, model);
  };
  h.integration_dir = [] { return integration_dir(); };
  return h;
}

std::string agent_launch_script(const std::string& name, const std::string& command_line,
                                const std::vector<std::pair<std::string, std::string>>& agent_env) {
  // The first line sets the terminal title to the agent's name, with control characters removed
  // and the name quoted.
  std::string script = "printf '\\033]0;%s\\007' " + sh_quote(without_control_characters(name)) + "\n";
  if (agent_env.empty()) return script + command_line + "\n";
  // Provider keys go to the agent's process only: assignments before the
  // command, never exported into the pane's shell, and the script that
  // holds them is dropped before the agent starts.
  script += "unset __corvane_launch\n";
  for (const auto& [name, value] : agent_env) script += name + "=" + sh_quote(value) + " ";
  return script + command_line + "\n";
}

Result<SpawnSpec> install_spec(std::string_view id, uint16_t cols, uint16_t rows) {
  const InstallRecipe* r = install_recipe(id);
  // An unknown id fails with a message meant for the page.
  if (!r) return fail("Corvane can't install '" + std::string(id) + "' automatically.");
  SpawnSpec spec;
  spec.program = "/bin/sh";
  // Under sh -c, the argument after the script becomes $0, so the installer runs under that name.
  spec.args = {"-c", install_script(*r), "corvane-install"};
  spec.cols = cols;
  spec.rows = rows;
  return spec;
}

Result<SpawnSpec> resolve_spawn(Catalog& catalog, const SpawnRequest& req, const SpawnHooks& hooks) {
  // An install request skips the catalog entirely.
  if (req.install) return install_spec(*req.install, req.cols, req.rows);

  // A list not filled yet is detected, and replaces whatever it holds by then.
  if (is_empty(catalog.shells_lock, catalog.shells)) {
    auto shells = hooks.detect_shells();
    std::lock_guard g(catalog.shells_lock);
    catalog.shells = std::move(shells);
  }
  // Agents are detected only when an agent is asked for.
  if (req.agent_id && is_empty(catalog.agents_lock, catalog.agents)) set_agents(catalog, hooks.detect_agents());

  ProviderLaunch provider;
  // Only these two providers are resolved; any other provider name leaves provider empty and the
  // agent runs unchanged.
  if (req.provider && req.agent_id && (*req.provider == "openrouter" || *req.provider == "ollama")) {
    auto outcome = hooks.provider_launch(*req.provider, *req.agent_id, req.model.value_or(""));
    if (!outcome) return fail(outcome.error());
    // An error from the hook passes through as it is; an empty outcome means the agent is not
    // supported on that provider.
    if (!*outcome)
      return fail(*req.provider == "openrouter"
                      ? "This agent can't run on OpenRouter. Claude Code, Codex and OpenCode can."
                      : "This agent can't run on local models. Claude Code, Codex and OpenCode can.");
    provider = std::move(**outcome);
  }

  std::lock_guard shells(catalog.shells_lock);
  std::lock_guard agents(catalog.agents_lock);
  std::optional<std::string> cwd;
  // A NUL would cut the folder short: some other folder is no folder asked for.
  if (req.cwd && req.cwd->find('\0') == std::string::npos && is_directory(*req.cwd)) cwd = req.cwd;
  auto spec = req.agent_id ? agent_launch(catalog, req, provider, std::move(cwd), hooks)
                           : shell_launch(catalog, req, std::move(cwd), hooks);
  if (spec) {
    // Copied only on success; the spawn core raises them to at least 10 columns and 2 rows when
    // the terminal is opened.
    spec->cols = req.cols;
    spec->rows = req.rows;
  }
  return spec;
}

}  // namespace corvane
