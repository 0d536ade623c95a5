#include "catalog/agent_process.h"

#include <algorithm>
#include <array>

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
  for (auto ext : kScriptExtensions)
    if (name.size() > ext.size() && name.ends_with(ext)) return name.substr(0, name.size() - ext.size());
  return name;
}

enum class Launcher { None, Node, Python, Shell };

Launcher launcher_of(const std::string& name) {
  if (name == "node" || name == "nodejs" || name == "bun") return Launcher::Node;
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
  size_t at = pkg.find('@', 1);
  if (at != std::string::npos) pkg.resize(at);
  return pkg;
}

std::string unquoted_first_word(const std::string& command) {
  size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  if (command[start] == '\'') {
    size_t end = command.find('\'', start + 1);
    return command.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  size_t end = command.find_first_of(" \t", start);
  return command.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::optional<fs::path> real_file(const fs::path& p) {
  std::error_code ec;
  auto real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return real;
}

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
  auto absolute = [&](const fs::path& f) { return f.is_relative() && !p.cwd.empty() ? p.cwd / f : f; };
  const Program itself{named.has_parent_path() ? absolute(named) : named, "", p.argv.size() > 1 ? p.argv[1] : ""};
  Launcher launcher = launcher_of(named.filename().string());
  // A launcher whose program renamed itself (node's process.title) is
  // known by that name.
  bool renamed = launcher == Launcher::None;
  if (renamed && !p.exe.empty()) launcher = launcher_of(p.exe.filename().string());
  if (launcher == Launcher::None) return itself;
  for (size_t i = 1; i < p.argv.size(); ++i) {
    const std::string& a = p.argv[i];
    if (a == "-c" || a == "-e" || a == "--eval" || a == "-p" || a == "--print") return std::nullopt;
    if (launcher == Launcher::Python && a == "-m" && i + 1 < p.argv.size()) {
      std::string module = p.argv[i + 1].substr(0, p.argv[i + 1].find('.'));
      return Program{"", module, i + 2 < p.argv.size() ? p.argv[i + 2] : ""};
    }
    if (a == "--") continue;
    if (a.starts_with("-")) continue;
    return Program{absolute(a), "", i + 1 < p.argv.size() ? p.argv[i + 1] : ""};
  }
  if (renamed) return itself;
  return std::nullopt;
}

bool under_package(const fs::path& file, const std::string& package) {
  std::string needle = "/node_modules/" + package + "/";
  return file.native().find(needle) != std::string::npos;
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
    e.first_arg = std::string(def.args.substr(0, def.args.find(' ')));
    m.entries.push_back(std::move(e));
  }
  for (const auto& a : agents) {
    auto known = std::find_if(m.entries.begin(), m.entries.end(), [&](const auto& e) { return e.id == a.id; });
    if (known != m.entries.end()) {
      if (a.path && !known->file) known->file = real_file(*a.path);
      continue;
    }
    // A custom agent: its first word, or the script its launcher runs.
    AgentMatcher::Entry e;
    e.id = a.id;
    fs::path first = unquoted_first_word(a.command);
    if (first.empty()) continue;
    if (launcher_of(first.filename().string()) != Launcher::None) {
      auto rest = a.command.substr(a.command.find(first.filename().string()) + first.filename().string().size());
      first = unquoted_first_word(rest);
      if (first.empty()) continue;
      e.file = real_file(first);
    } else if (a.path) {
      e.file = real_file(*a.path);
    }
    e.names.push_back(program_name(first));
    m.entries.push_back(std::move(e));
  }
  return m;
}

std::optional<std::string> agent_of_process(const AgentMatcher& matcher, const platform::ProcessCommand& process) {
  auto program = program_of(process);
  if (!program) return std::nullopt;
  std::string name = program->module.empty() ? program_name(program->file) : program->module;
  std::optional<fs::path> real;
  bool real_read = false;
  auto fits = [&](const AgentMatcher::Entry& e) { return e.first_arg.empty() || program->next_arg == e.first_arg; };
  // Names first: two agents' links may end in one file.
  for (const auto& e : matcher.entries)
    if (fits(e) && std::find(e.names.begin(), e.names.end(), name) != e.names.end()) return e.id;
  if (program->file.empty()) return std::nullopt;
  for (const auto& e : matcher.entries) {
    if (!fits(e)) continue;
    for (const auto& pkg : e.packages)
      if (under_package(program->file, pkg)) return e.id;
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

}  // namespace corvane
