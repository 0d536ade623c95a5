/*
 * Works out which catalog agent a process is running from its command line, reading it the way a
 * shell or an interpreter launcher would. agent_matcher builds one entry per built-in agent
 * (command names, npm packages, a required first argument), plus one per custom agent whose
 * command custom_entry splits with sh_words. agent_of_process finds the process's program with
 * program_of and compares it first by name, then by package folder, path tail or resolved file.
 * set_agents builds a new matcher outside the locks and swaps it into the catalog's watched slot.
 * The function from catalog_agent_identifier reads that slot on every call and falls back to a
 * matcher of the built-in table alone when the slot is empty.
 */
#include "catalog/agent_process.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <string_view>
#include <utility>

#include "env/environment.h"
#include "platform/known_folders.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// npm packages of agents whose install hint is a vendor script.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kScriptedPackages = {{
    {"claude", "@anthropic-ai/claude-code"},
    {"pi", "@mariozechner/pi-coding-agent"},
}};

constexpr std::array<std::string_view, 6> kScriptExtensions = {".js", ".mjs", ".cjs", ".py", ".sh", ".ts"};

std::string program_name(const fs::path& p) {
  std::string name = p.filename().string();
  // The size check keeps a file named only ".js" whole instead of making it empty; "agent.py"
  // becomes "agent".
  for (auto ext : kScriptExtensions)
    if (name.size() > ext.size() && name.ends_with(ext)) return name.substr(0, name.size() - ext.size());
  return name;
}

enum class Launcher { None, Node, Python, Shell };

Launcher launcher_of(const std::string& name) {
  if (name == "node" || name == "nodejs" || name == "bun") return Launcher::Node;
  // starts_with guarantees at least six characters, so begin() + 6 is in range. "python3.12" and
  // "python" are launchers, "pythonw" is not.
  if (name.starts_with("python") &&
      std::all_of(name.begin() + 6, name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return Launcher::Python;
  if (name == "sh" || name == "bash" || name == "dash" || name == "zsh") return Launcher::Shell;
  return Launcher::None;
}

// "npm install -g @scope/name@latest" → "@scope/name".
std::optional<std::string> npm_package(std::string_view hint) {
  constexpr std::string_view prefix = "npm install -g ";
  if (!hint.starts_with(prefix)) return std::nullopt;
  std::string pkg(hint.substr(prefix.size()));
  // The search starts at 1 so a scope's leading '@' survives. "@scope/name@latest" cuts at the
  // version '@', and "foo@1" becomes "foo".
  size_t at = pkg.find('@', 1);
  if (at != std::string::npos) pkg.resize(at);
  return pkg;
}

// The words of a shell command line up to its first operator, quotes and
// backslashes taken away as sh takes them.
std::vector<std::string> sh_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    // Only an operator outside quotes ends the scan; the quote branches below consume quoted text
    // before this check sees it. For example, `FOO=1 'my agent' --x; echo` gives FOO=1, my agent,
    // --x.
    if (std::string_view(";|&<>()").find(c) != std::string_view::npos) break;
    in_word = true;
    if (c == '\'') {
      size_t end = command.find('\'', i + 1);
      // An unclosed single quote takes the rest of the line as literal text.
      if (end == std::string_view::npos) end = command.size();
      word.append(command.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        bool escaped = command[i] == '\\' && i + 1 < command.size() &&
                       std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos;
        if (escaped) ++i;
        word += command[i];
      }
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool is_assignment(const std::string& word) {
  size_t eq = word.find('=');
  // "=x" and "x" are not assignments; the name must not start with a digit either, so "1A=2" and
  // "A-B=1" are rejected.
  if (eq == 0 || eq == std::string::npos) return false;
  auto name_char = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); };
  auto name = std::string_view(word).substr(0, eq);
  return std::all_of(name.begin(), name.end(), name_char) && !std::isdigit(static_cast<unsigned char>(word[0]));
}

std::optional<fs::path> real_file(const fs::path& p) {
  std::error_code ec;
  // canonical needs the file to exist, so a missing or unreadable path gives no file at all.
  auto real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return real;
}

// Exactly one of file and module is filled; module only for python -m.
struct Program {
  fs::path file;        // as named on the command line, made absolute where it can be
  std::string module;   // python -m
  std::string next_arg; // the first argument after the program or script
};

// The program a process runs for its user: the launcher's script when the
// process is a launcher, else the process's own program.
std::optional<Program> program_of(const platform::ProcessCommand& p) {
  if (p.argv.empty() && p.exe.empty()) return std::nullopt;
  fs::path named = p.argv.empty() ? p.exe : fs::path(p.argv[0]);
  // A relative path is joined to the working folder only when that folder is known; otherwise it
  // stays as written.
  auto absolute = [&](const fs::path& f) { return f.is_relative() && !p.cwd.empty() ? p.cwd / f : f; };
  // A bare name such as "claude" carries no folder, so it is left unresolved rather than joined to
  // the working folder.
  const Program itself{named.has_parent_path() ? absolute(named) : named, "", p.argv.size() > 1 ? p.argv[1] : ""};
  Launcher launcher = launcher_of(named.filename().string());
  // A launcher whose program renamed itself (node's process.title) is
  // known by that name.
  bool renamed = launcher == Launcher::None;
  if (renamed && !p.exe.empty()) launcher = launcher_of(p.exe.filename().string());
  if (launcher == Launcher::None) return itself;
  for (size_t i = 1; i < p.argv.size(); ++i) {
    const std::string& a = p.argv[i];
    // Code given inline has no script file to match, so the process is left unnamed.
    if (a == "-c" || a == "-e" || a == "--eval" || a == "-p" || a == "--print") return std::nullopt;
    if (launcher == Launcher::Python && a == "-m" && i + 1 < p.argv.size()) {
      // Only the top package counts: "-m pkg.cli serve" gives module "pkg" and next argument
      // "serve".
      std::string module = p.argv[i + 1].substr(0, p.argv[i + 1].find('.'));
      return Program{"", module, i + 2 < p.argv.size() ? p.argv[i + 2] : ""};
    }
    if (a == "--") continue;
    if (a.starts_with("-")) continue;
    // The first argument that is not an option is taken as the launcher's script.
    return Program{absolute(a), "", i + 1 < p.argv.size() ? p.argv[i + 1] : ""};
  }
  // A renamed launcher with no script is matched under its own argv[0] name. A plain launcher with
  // no script matches nothing.
  if (renamed) return itself;
  return std::nullopt;
}

bool under_package(const fs::path& file, const std::string& package) {
  std::string needle = "/node_modules/" + package + "/";
  // Slashes on both sides keep "@x/agent" from matching a file under "@x/agent-extra".
  return file.native().find(needle) != std::string::npos;
}

// A path named in a command ("tools/agent.py", "/opt/agent") and a
// program's file: the same file, or one the relative path ends.
bool names_file(const std::string& tail, const fs::path& file) {
  std::string f = file.lexically_normal().string();
  // tail is never empty here, because the only caller checks first. An absolute tail must equal
  // the whole path.
  if (tail.front() == '/') return f == tail;
  // A relative tail must start at a path component: "tools/agent.py" matches "/u/tools/agent.py"
  // but not "/u/mytools/agent.py".
  return f.size() > tail.size() && f.ends_with(tail) && f[f.size() - tail.size() - 1] == '/';
}

// A custom agent's command line read as a process's: after any VAR=value
// assignments and `env`, the program it starts, or the script (or python
// module) its launcher runs. A program named alone is known by its name
// and installed file, one named by its path by that file.
std::optional<AgentMatcher::Entry> custom_entry(const AgentProfile& a) {
  auto words = sh_words(a.command);
  size_t i = 0;
  while (i < words.size() && is_assignment(words[i])) ++i;
  if (i < words.size() && words[i] == "env")
    for (++i; i < words.size() && (is_assignment(words[i]) || words[i].starts_with("-")); ++i)
      if (words[i] == "-u" || words[i] == "-C" || words[i] == "--unset" || words[i] == "--chdir") ++i;
  if (i == words.size()) return std::nullopt;
  // Built from the words alone, with no executable or working folder, so a relative script path
  // stays as written.
  auto program = program_of(
      platform::ProcessCommand{{}, {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()}, {}});
  if (!program) return std::nullopt;
  AgentMatcher::Entry e;
  e.id = a.id;
  if (!program->module.empty()) {
    e.names.push_back(program->module);
    return e;
  }
  fs::path file = program->file;
  if (file == fs::path(words[i]) && !file.has_parent_path()) {
    e.names.push_back(program_name(file));
    // The profile's own path is used only when the command begins with the program itself, with no
    // assignments and no env.
    auto found = i == 0 && a.path ? std::optional<fs::path>(*a.path) : find_pane_program(words[i]);
    if (found) e.file = real_file(*found);
    return e;
  }
  // Without a home folder the "~/" path is kept unexpanded.
  if (file.native().starts_with("~/"))
    if (auto home = platform::home_folder()) file = *home / file.native().substr(2);
  e.file = real_file(file);
  e.tail = file.lexically_normal().string();
  return e;
}

const AgentMatcher& builtin_matcher() {
  // Built once, on first use, from the built-in table alone.
  static const AgentMatcher m = agent_matcher({});
  return m;
}

}  // namespace

AgentMatcher agent_matcher(const std::vector<AgentProfile>& agents) {
  AgentMatcher m;
  for (const auto& def : agent_table()) {
    AgentMatcher::Entry e;
    e.id = def.id;
    for (auto name : def.commands) e.names.emplace_back(name);
    if (auto pkg = npm_package(def.install_hint)) e.packages.push_back(*pkg);
    for (const auto& [id, pkg] : kScriptedPackages)
      if (id == def.id) e.packages.emplace_back(pkg);
    // Only the first word of the table's arguments is required. Empty arguments give an empty
    // first_arg, which fits any process.
    e.first_arg = std::string(def.args.substr(0, def.args.find(' ')));
    m.entries.push_back(std::move(e));
  }
  for (const auto& a : agents) {
    // The search also covers custom entries added earlier, so a repeated id only fills in a file
    // that is still missing.
    auto known = std::find_if(m.entries.begin(), m.entries.end(), [&](const auto& e) { return e.id == a.id; });
    if (known != m.entries.end()) {
      if (a.path && !known->file) known->file = real_file(*a.path);
      continue;
    }
    if (auto e = custom_entry(a)) m.entries.push_back(std::move(*e));
  }
  return m;
}

std::optional<std::string> agent_of_process(const AgentMatcher& matcher, const platform::ProcessCommand& process) {
  auto program = program_of(process);
  if (!program) return std::nullopt;
  std::string name = program->module.empty() ? program_name(program->file) : program->module;
  std::optional<fs::path> real;
  bool real_read = false;
  // An entry that needs a first argument matches only when the program is followed by it.
  auto fits = [&](const AgentMatcher::Entry& e) { return e.first_arg.empty() || program->next_arg == e.first_arg; };
  // Names first: two agents' links may end in one file.
  for (const auto& e : matcher.entries)
    if (fits(e) && std::find(e.names.begin(), e.names.end(), name) != e.names.end()) return e.id;
  // A python module has no file, so once names fail nothing else can match.
  if (program->file.empty()) return std::nullopt;
  for (const auto& e : matcher.entries) {
    if (!fits(e)) continue;
    for (const auto& pkg : e.packages)
      if (under_package(program->file, pkg)) return e.id;
    if (!e.tail.empty() && program->file.is_absolute() && names_file(e.tail, program->file)) return e.id;
    // canonical reads the file system, so the real path is resolved at most once per call, and
    // only when an entry has a file to compare.
    if (e.file && program->file.is_absolute()) {
      if (!real_read) {
        real = real_file(program->file);
        real_read = true;
      }
      if (real && *real == *e.file) return e.id;
    }
  }
  return std::nullopt;
}

void set_agents(Catalog& catalog, std::vector<AgentProfile> agents) {
  // Made before the locks: it reads the installed files.
  auto matcher = std::make_shared<const AgentMatcher>(agent_matcher(agents));
  std::lock_guard list(catalog.agents_lock);
  catalog.agents = std::move(agents);
  std::lock_guard watched(catalog.watched->lock);
  catalog.watched->matcher = std::move(matcher);
}

std::function<std::optional<std::string>(const platform::ProcessCommand&)> catalog_agent_identifier(
    const Catalog& catalog) {
  return [watched = catalog.watched](const platform::ProcessCommand& process) {
    std::shared_ptr<const AgentMatcher> matcher;
    {
      // Only the pointer is copied under the lock; matching runs outside it, so set_agents waits
      // only for that copy.
      std::lock_guard g(watched->lock);
      matcher = watched->matcher;
    }
    return agent_of_process(matcher ? *matcher : builtin_matcher(), process);
  };
}

}  // namespace corvane
