/*
 * Detects which shells and agents a pane can start and turns them into profiles for the page.
 * Built-in agents come from a fixed table: each is looked for on the panes' PATH through the
 * DetectionContext, then in extra folders that expand_dir makes absolute from the context's home,
 * data and npm folders. Custom agents are taken as given, with a path when their first word
 * resolves. Shells start with the login shell and add each standard kind not yet listed. npm's
 * global prefix costs a Node.js start, so it is cached in memory and in a file under the cache
 * folder, keyed by a fingerprint of npm's files and variables.
 */
#include "catalog/catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "catalog/quote.h"
#include "context/app_context.h"
#include "core/dispatcher.h"
#include "core/utf8.h"
#include "env/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/user_shell.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& p) {
  auto meta = platform::stat_path(p, true);
  return meta && !meta->dir;
}

// Asks the program search with the file's own folder as its only folder, so a file counts only
// when that search would accept it there.
bool is_executable_file(const fs::path& p) {
  return find_program_in(p.filename().string(), {p.parent_path().string()}).has_value();
}

// The shell kind by program name; the integration is chosen by it.
std::string shell_kind(const std::string& base) {
  // "dash" is reported as "sh"; any other name, such as "ksh", gives "other", which detect_shells
  // shows under the program's own file name.
  if (base == "bash" || base == "zsh" || base == "fish" || base == "sh" || base == "pwsh") return base;
  if (base == "dash") return "sh";
  return "other";
}

std::string shell_name(const std::string& kind) {
  if (kind == "bash") return "Bash";
  if (kind == "zsh") return "Zsh";
  if (kind == "fish") return "Fish";
  if (kind == "sh") return "sh";
  if (kind == "pwsh") return "PowerShell 7";
  // Kinds without a display name come back unchanged.
  return kind;
}

// One Unicode whitespace character at text[i]: its length in bytes, or 0.
size_t space_at(std::string_view text, size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // Bytes past the end read as 0, so a multi-byte sequence cut off at the end of the text never
  // matches.
  auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  // U+0085 and U+00A0.
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;                                                 // U+2000..200A, 2028, 2029, 202F
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Skips leading Unicode white space, then takes bytes up to the next white space; "  x --yes"
// gives "x", an all-blank or empty command gives "". Quotes are not parsed: "'a b' c" gives "'a".
std::string first_word(std::string_view command) {
  size_t i = 0;
  while (i < command.size()) {
    size_t n = space_at(command, i);
    if (n == 0) break;
    i += n;
  }
  size_t start = i;
  while (i < command.size() && space_at(command, i) == 0) ++i;
  return std::string(command.substr(start, i - start));
}

// A name found on the panes' PATH wins and is kept bare; otherwise each extra folder is tried in
// table order and each name within it, and the first executable file wins. When nothing is found
// the profile is not installed, has no path and runs the first name.
AgentProfile detect_builtin(const AgentDef& def, const DetectionContext& ctx) {
  AgentProfile a;
  a.id = def.id;
  a.name = def.name;
  a.install_hint = def.install_hint;
  if (def.resume_args) a.resume_args = std::string(*def.resume_args);

  std::optional<fs::path> found;
  bool on_path = false;
  for (auto name : def.commands) {
    if ((found = ctx.find(std::string(name)))) {
      on_path = true;
      a.command = name;
      break;
    }
  }
  // The `!found` test ends the search at the first folder that holds a match, and skips it
  // entirely when PATH already found one.
  for (size_t d = 0; !found && d < def.dirs.size(); ++d) {
    auto folder = expand_dir(def.dirs[d], ctx);
    if (!folder) continue;
    for (auto name : def.commands) {
      fs::path candidate = *folder / std::string(name);
      if (is_executable_file(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (found) {
    // Only in an extra folder: the shell gets the full path, quoted.
    if (!on_path) a.command = sh_quote(found->string());
    a.installed = true;
    a.path = path_text(*found);
  } else {
    a.command = def.commands.front();
  }
  // A row whose args are "launch" and whose program was found only at /opt/b/x gives the command
  // "'/opt/b/x' launch" (as sh_quote renders it).
  if (!def.args.empty()) a.command += " " + std::string(def.args);
  return a;
}

}  // namespace

// Each row gives id, name, program names, extra arguments, install hint, extra folders and the
// arguments that resume the last conversation (none: the agent has no such option). Built once, on
// first call.
const std::vector<AgentDef>& agent_table() {
  // clang-format off
  static const std::vector<AgentDef> table = {
      {"claude", "Claude Code", {"claude"}, "", "curl -fsSL https://claude.ai/install.sh | bash", {"~/.local/bin"},
       "--continue"},
      {"codex", "Codex", {"codex"}, "", "npm install -g @openai/codex", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, "resume --last"},
      {"gemini", "Gemini CLI", {"gemini"}, "", "npm install -g @google/gemini-cli", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"antigravity", "Antigravity", {"antigravity", "agy"}, "",
       "curl -fsSL https://antigravity.google/cli/install.sh | bash", {"$XDG_DATA_HOME/agy/bin"}, std::nullopt},
      {"opencode", "OpenCode", {"opencode"}, "", "npm install -g opencode-ai", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, "--continue"},
      {"copilot", "Copilot CLI", {"copilot"}, "", "npm install -g @github/copilot", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"cursor", "Cursor Agent", {"cursor-agent"}, "", "curl -fsSL https://cursor.com/install | bash",
       {"~/.local/bin"}, std::nullopt},
      {"qwen", "Qwen Code", {"qwen"}, "", "npm install -g @qwen-code/qwen-code@latest", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"pi", "Pi", {"pi"}, "", "curl -fsSL https://pi.dev/install.sh | sh", {kNpmUserBin}, "--continue"},
      {"amp", "Amp", {"amp"}, "", "npm install -g @sourcegraph/amp", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"droid", "Droid", {"droid"}, "", "curl -fsSL https://app.factory.ai/cli | sh",
       {"~/.local/bin", "~/.factory/bin"}, std::nullopt},
      {"kimi", "Kimi Code", {"kimi"}, "", "curl -fsSL https://code.kimi.com/kimi-code/install.sh | bash",
       {"~/.local/bin"}, std::nullopt},
      {"kiro", "Kiro CLI", {"kiro-cli"}, "", "curl -fsSL https://cli.kiro.dev/install | bash", {"~/.local/bin"},
       std::nullopt},
      {"cline", "Cline", {"cline"}, "", "npm install -g cline", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"kilo", "Kilo Code", {"kilo"}, "", "npm install -g @kilocode/cli", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"auggie", "Auggie", {"auggie"}, "", "npm install -g @augmentcode/auggie", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"crush", "Crush", {"crush"}, "", "npm install -g @charmland/crush", {kNpmGlobalBin, kNpmUserBin, kUserNodeBin}, std::nullopt},
      {"aider", "Aider", {"aider"}, "", "curl -LsSf https://aider.chat/install.sh | sh", {"~/.local/bin"},
       std::nullopt},
      {"ollama", "Ollama (local models)", {"ollama"}, "launch", "curl -fsSL https://ollama.com/install.sh | sh",
       {"/usr/local/bin"}, std::nullopt},
  };
  // clang-format on
  return table;
}

DetectionContext detection_context() {
  DetectionContext ctx;
  // What a pane's shell finds: an agent only on our own PATH is not there.
  ctx.find = [](const std::string& name) { return find_pane_program(name); };
  ctx.home = platform::home_folder();
  ctx.data_home = platform::data_home();
  ctx.login_shell = platform::login_shell();
  ctx.npm_prefix = npm_global_prefix();
  // Used only for "pwsh", and only when the panes' PATH has none.
  ctx.pwsh_fallback = "/opt/microsoft/powershell/7/pwsh";
  return ctx;
}

// With home /h, "~/.local/bin" gives /h/.local/bin; an unknown or empty base gives none; text
// without a known prefix, such as "/usr/local/bin", is returned as it stands. 2, 15 and 12 are the
// lengths of the three prefixes.
std::optional<fs::path> expand_dir(std::string_view dir, const DetectionContext& ctx) {
  auto under = [&](const std::optional<fs::path>& base, std::string_view rest) -> std::optional<fs::path> {
    if (!base || base->empty()) return std::nullopt;
    return *base / fs::path(std::string(rest));
  };
  if (dir.starts_with("~/")) return under(ctx.home, dir.substr(2));
  if (dir.starts_with("$XDG_DATA_HOME/")) return under(ctx.data_home, dir.substr(15));
  if (dir.starts_with("$NPM_PREFIX/")) return under(ctx.npm_prefix, dir.substr(12));
  return fs::path(std::string(dir));
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

namespace {

// Never destroyed: a start's warm-up may still ask while the process exits
// (a launch that only handed its folder over ends at once).
std::mutex npm_prefix_lock;
// The fingerprint the cached answer belongs to. The cached answer may be none, and that none is
// returned for the same fingerprint too.
std::optional<std::string>& npm_prefix_key = *new std::optional<std::string>();
std::optional<fs::path>& npm_prefix_cached = *new std::optional<fs::path>();

// The answer is kept between runs beside what it was given for: starting
// Node.js costs about a quarter of a second of CPU, at every start.
std::optional<fs::path> npm_prefix_store() {
  auto cache = platform::cache_home();
  // Without a cache folder nothing is kept between runs and each run asks npm.
  if (!cache) return std::nullopt;
  return *cache / std::string(kAppIdentifier) / "npm-prefix";
}

// Stored as "<key length>\n<key><prefix>".
std::optional<fs::path> stored_npm_prefix(const std::string& key) {
  auto store = npm_prefix_store();
  // A missing store is treated like a missing file, so both end in none.
  auto fd = store ? platform::open_regular_read(*store) : std::unexpected(ENOENT);
  if (!fd) return std::nullopt;
  auto text = platform::read_all(fd->get(), 1u << 20);
  if (!text) return std::nullopt;
  size_t newline = text->find('\n');
  // With key "abc" and prefix "/usr" the text is "3\nabc/usr": the length is 3, bytes 2 to 4 must
  // equal the key, and the rest is the prefix.
  auto length = newline == std::string::npos ? std::nullopt : parse_u64(std::string_view(*text).substr(0, newline));
  // The size test comes before the compare, so a short or cut-off file is rejected and never read
  // past its end.
  if (!length || text->size() - newline - 1 < *length || text->compare(newline + 1, *length, key) != 0)
    return std::nullopt;
  std::string prefix = text->substr(newline + 1 + *length);
  // Only an absolute prefix counts; anything else falls back to asking npm.
  if (!prefix.starts_with('/')) return std::nullopt;
  return fs::path(prefix);
}

void store_npm_prefix(const std::string& key, const fs::path& prefix) {
  if (auto store = npm_prefix_store())
    (void)platform::replace_through_lock(*store, std::to_string(key.size()) + "\n" + key + prefix.string());
}

}  // namespace

// Builds the fingerprint from npm's path, each listed file with its modification time ("-" when it
// cannot be read) and the variables that steer npm, separated by NUL bytes. The same fingerprint
// returns the memory cache, then the stored answer, and only then runs `npm prefix -g`.
std::optional<fs::path> npm_global_prefix() {
  auto npm = find_program("npm");
  if (!npm) return std::nullopt;
  auto env = child_environment(system_environment());
  // npm answers from its own place and Node.js's, its configuration files
  // and the variables that name a prefix or a configuration.
  std::string now = npm->string();
  std::error_code ec;
  // Following links means an update that replaces the file npm points to changes the fingerprint.
  // On failure the path is empty and its time reads as "-".
  fs::path cli = fs::canonical(*npm, ec);
  std::vector<fs::path> files = {"/etc/npmrc", "/usr/etc/npmrc", "/usr/local/etc/npmrc", cli,
                                 cli.parent_path().parent_path() / "npmrc"};
  if (auto home = platform::home_folder()) files.push_back(*home / ".npmrc");
  if (auto node = find_program("node")) files.push_back(fs::canonical(*node, ec));
  for (const auto& f : files) {
    auto when = fs::last_write_time(f, ec);
    now += '\0' + f.string() + '\0' + (ec ? "-" : std::to_string(when.time_since_epoch().count()));
  }
  for (const auto& entry : env) {
    std::string name = entry.substr(0, entry.find('='));
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Variable names are compared in lower case for npm's own settings, since npm accepts them in
    // either case; PREFIX and HOME must match exactly.
    if (lower.starts_with("npm_config_") || name == "PREFIX" || name == "HOME") now += '\0' + entry;
  }
  // Held through the npm run as well, so callers that arrive together wait for one run instead of
  // each starting Node.js.
  std::lock_guard g(npm_prefix_lock);
  if (npm_prefix_key == now) return npm_prefix_cached;
  // Set before the run: a failed run or a relative answer leaves none cached, and npm is not asked
  // again until the fingerprint changes.
  npm_prefix_key = now;
  npm_prefix_cached = stored_npm_prefix(now);
  if (npm_prefix_cached) return npm_prefix_cached;
  platform::ProcessOptions o;
  o.argv = {npm->string(), "prefix", "-g"};
  o.env = std::move(env);
  o.timeout = std::chrono::seconds(10);
  o.max_output = 1 << 16;
  if (auto r = platform::run_process(o); r && r->exit_code == 0) {
    // Only the first line counts: "/usr/local\n" gives /usr/local.
    std::string line = r->out.substr(0, r->out.find('\n'));
    if (line.starts_with("/")) {
      npm_prefix_cached = fs::path(line);
      store_npm_prefix(now, *npm_prefix_cached);
    }
  }
  return npm_prefix_cached;
}

// Clears the memory cache alone; the stored file stays, so the next call may still answer from
// disk.
void forget_npm_prefix_for_tests() {
  std::lock_guard g(npm_prefix_lock);
  npm_prefix_key.reset();
  npm_prefix_cached.reset();
}

// Order: the login shell (when its file is executable), then bash, zsh, fish, sh and pwsh as the
// panes' PATH finds them. A login dash is listed as "sh", so the loop adds no second "sh"; a login
// shell of kind "other" gets the id "login".
std::vector<ShellProfile> detect_shells(const DetectionContext& ctx) {
  std::vector<ShellProfile> shells;
  auto has = [&](const std::string& id) {
    return std::any_of(shells.begin(), shells.end(), [&](const ShellProfile& s) { return s.id == id; });
  };
  // The login shell first: it is what the user works in.
  if (ctx.login_shell && is_executable_file(*ctx.login_shell)) {
    std::string base = ctx.login_shell->filename().string();
    std::string kind = shell_kind(base);
    ShellProfile s;
    s.id = kind == "other" ? "login" : kind;
    s.name = kind == "other" ? base : shell_name(kind);
    s.kind = kind;
    s.program = path_text(*ctx.login_shell);
    shells.push_back(std::move(s));
  }
  for (std::string kind : {"bash", "zsh", "fish", "sh", "pwsh"}) {
    if (has(kind)) continue;
    auto found = ctx.find(kind);
    if (!found && kind == "pwsh" && is_executable_file(ctx.pwsh_fallback)) found = ctx.pwsh_fallback;
    if (!found) continue;
    // Shells found this way get no arguments.
    shells.push_back({kind, shell_name(kind), kind, path_text(*found), {}});
  }
  return shells;
}

// Built-in agents first, in table order, then custom ones in the given order. A custom agent
// always counts as installed; its path comes from its first word on the panes' PATH, else from
// that word itself when it names an existing file that is not a folder.
std::vector<AgentProfile> detect_agents(const std::vector<CustomAgent>& custom, const DetectionContext& ctx) {
  std::vector<AgentProfile> agents;
  for (const auto& def : agent_table()) agents.push_back(detect_builtin(def, ctx));
  for (const auto& c : custom) {
    AgentProfile a;
    a.id = c.id;
    a.name = c.name;
    a.command = c.command;
    a.installed = true;
    std::string word = first_word(c.command);
    if (auto p = word.empty() ? std::nullopt : ctx.find(word)) a.path = path_text(*p);
    else if (!word.empty() && is_file(word)) a.path = word;
    agents.push_back(std::move(a));
  }
  return agents;
}

// These overloads build a fresh context per call, which includes asking for npm's prefix.
std::vector<ShellProfile> detect_shells() { return detect_shells(detection_context()); }
std::vector<AgentProfile> detect_agents(const std::vector<CustomAgent>& custom) {
  return detect_agents(custom, detection_context());
}

// Searches with find_program, not the panes' lookup in the detection context; the first name found
// wins.
std::optional<std::string> detect_editor() {
  for (const char* name : {"code", "cursor", "windsurf", "zed"})
    if (auto p = find_program(name)) return path_text(*p);
  return std::nullopt;
}

Profiles build_profiles(const std::vector<CustomAgent>& custom) {
  // One context for shells and agents, so npm's prefix is worked out once.
  auto ctx = detection_context();
  Profiles p;
  p.shells = detect_shells(ctx);
  p.agents = detect_agents(custom, ctx);
  p.editor = detect_editor();
  return p;
}

OJson to_json(const ShellProfile& s) {
  OJson j = OJson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["kind"] = s.kind;
  j["program"] = s.program;
  j["args"] = s.args;
  return j;
}

OJson to_json(const AgentProfile& a) {
  OJson j = OJson::object();
  j["id"] = a.id;
  j["name"] = a.name;
  j["command"] = a.command;
  j["installed"] = a.installed;
  j["path"] = or_null(a.path);
  j["installHint"] = a.install_hint;
  // Optional fields become null rather than being left out.
  j["resumeArgs"] = or_null(a.resume_args);
  return j;
}

OJson to_json(const Profiles& p) {
  OJson j = OJson::object();
  j["shells"] = OJson::array();
  for (const auto& s : p.shells) j["shells"].push_back(to_json(s));
  j["agents"] = OJson::array();
  for (const auto& a : p.agents) j["agents"].push_back(to_json(a));
  j["editor"] = or_null(p.editor);
  return j;
}

// The array form needs exactly three strings: two elements give "invalid length 2, expected struct
// CustomAgent with 3 elements", while too many are reported only once the first three are strings.
// The object form ignores fields other than the three.
Result<CustomAgent> read_custom_agent(const Json& v) {
  static constexpr std::array<const char*, 3> kFields = {"id", "name", "command"};
  std::array<std::string, 3> values;
  if (v.is_array()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (i >= v.size())
        return fail("invalid length " + std::to_string(v.size()) + ", expected struct CustomAgent with 3 elements");
      if (!v[i].is_string()) return fail(mismatch_reason(v[i], "a string"));
      values[i] = v[i].get<std::string>();
    }
    if (v.size() > kFields.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  } else if (v.is_object()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      auto it = v.find(kFields[i]);
      if (it == v.end()) return fail(std::string("missing field `") + kFields[i] + "`");
      if (!it->is_string()) return fail(mismatch_reason(*it, "a string"));
      values[i] = it->get<std::string>();
    }
  } else {
    return fail(mismatch_reason(v, "struct CustomAgent"));
  }
  return CustomAgent{values[0], values[1], values[2]};
}

}  // namespace corvane
