/*
 * Builds the environment for child processes from /etc/environment, the user's environment.d files
 * and the PATH the user's login shell sets, and finds programs on that fresh PATH.
 * system_environment gathers the sources, build_system_environment merges them into ordered pairs
 * that end with PATH, and child_environment lays those pairs over this process's own variables,
 * leaving out the names inherited_vars_to_drop picks. The login-shell PATH is cached behind a
 * signature of the shell's start-up files, and the program search caches its folder list for two
 * seconds. Both caches live in statics that are never freed, each behind its own mutex.
 */
#include "env/environment.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// Names that children never inherit from us. They are matched in full, without regard to case.
constexpr std::array<std::string_view, 23> kDropNames = {"NO_COLOR",
                                                         "FORCE_COLOR",
                                                         "CLICOLOR_FORCE",
                                                         "NODE_DISABLE_COLORS",
                                                         "TERM_PROGRAM",
                                                         "TERM_PROGRAM_VERSION",
                                                         "TERM_SESSION_ID",
                                                         "LC_TERMINAL",
                                                         "LC_TERMINAL_VERSION",
                                                         "WT_SESSION",
                                                         "WT_PROFILE_ID",
                                                         "ConEmuANSI",
                                                         "ConEmuPID",
                                                         "ConEmuHWND",
                                                         "CLAUDECODE",
                                                         "CLAUDE_PID",
                                                         "CLAUDE_EFFORT",
                                                         "CLAUDE_CODE_ENTRYPOINT",
                                                         "CLAUDE_CODE_EXECPATH",
                                                         "CLAUDE_CODE_SSE_PORT",
                                                         "CORVANE",
                                                         "CORVANE_PANE_ID",
                                                         "CORVANE_HOST_ID"};

// Prefixes are compared against the upper-cased name, so each of them must be written in upper
// case to match anything.
constexpr std::array<std::string_view, 9> kDropPrefixes = {"CLAUDE_CODE_SESSION",
                                                           "CLAUDE_CODE_CHILD",
                                                           "CLAUDE_CODE_MESSAGING",
                                                           "CODEX_SANDBOX",
                                                           "VSCODE_",
                                                           "GHOSTTY_",
                                                           "KITTY_",
                                                           "WEZTERM_",
                                                           "ALACRITTY_"};

// Upper-cases ASCII letters only; every other byte passes through unchanged.
std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// An entry with no '=' is a name as a whole: find gives npos, and substr then takes the rest.
std::string name_of(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// Pairs are searched from the back, so the latest definition wins (A=1 then A=2 gives "2"). Only
// then are own entries tried, where the first NAME= entry is used.
std::optional<std::string> lookup(const std::vector<std::pair<std::string, std::string>>& pairs,
                                  const std::vector<std::string>& own, const std::string& name) {
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    if (it->first == name) return it->second;
  // The size check keeps e[name.size()] in range and stops "PATHX=..." from matching PATH.
  for (const auto& e : own)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return std::nullopt;
}

// Shell-style name characters: a digit is allowed anywhere except first.
bool name_char(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

// Copies text, replacing $NAME or ${NAME} with the value get returns. A '$' at the end, an
// unclosed "${", an empty name or a name get doesn't know is copied as written. With HOME=/h,
// "${HOME}/x$1" gives "/h/x$1": a digit cannot start a name, so the name after the second '$' is
// empty.
std::string expand_with(const std::string& text,
                        const std::function<std::optional<std::string>(const std::string&)>& get) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    size_t start = i + 1, end;
    bool braced = text[start] == '{';
    std::string name;
    if (braced) {
      end = text.find('}', start + 1);
      if (end == std::string::npos) {
        out += text[i++];
        continue;
      }
      name = text.substr(start + 1, end - start - 1);
      // Moves past the '}' so that an unknown name is copied back together with its braces.
      ++end;
    } else {
      end = start;
      while (end < text.size() && name_char(text[end], end == start)) ++end;
      name = text.substr(start, end - start);
    }
    auto value = name.empty() ? std::nullopt : get(name);
    if (value) out += *value;
    else out += text.substr(i, end - i);
    i = end;
  }
  return out;
}

// A file that cannot be opened reads as empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The start-up files a login shell and an interactive one read: a change to
// any of them (a PATH line added, nvm set up) changes the PATH they give.
std::vector<fs::path> profile_files() {
  // /etc/profile.d is listed as a folder, whose time changes when a file is added or removed, and
  // below it again file by file.
  std::vector<fs::path> files = {"/etc/environment", "/etc/profile",      "/etc/profile.d", "/etc/bash.bashrc",
                                 "/etc/zsh/zshenv",  "/etc/zsh/zprofile", "/etc/zsh/zshrc"};
  if (auto home = platform::home_folder()) {
    for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zshenv", ".zprofile", ".zshrc",
                             ".zlogin", ".config/fish/config.fish"})
      files.push_back(*home / name);
  }
  // ZDOTDIR moves zsh's own start-up files, so they are watched there as well, but only when the
  // variable is set and not empty.
  if (const char* z = std::getenv("ZDOTDIR"); z && *z)
    for (const char* name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) files.push_back(fs::path(z) / name);
  std::error_code ec;
  // A missing or unreadable folder just adds nothing; an error stops the walk without failing.
  for (fs::directory_iterator it("/etc/profile.d", ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  return files;
}

// What the cached PATH depends on: the shell, the home folder and the time
// and size of every start-up file.
std::string profile_signature(const std::string& shell) {
  // Fields are NUL-separated so that paths and numbers cannot run together into the same text. The
  // first two fields, the shell and HOME, stand for the user in login_shell_path.
  std::string sig = shell + '\0' + (std::getenv("HOME") ? std::getenv("HOME") : "") + '\0';
  for (const auto& f : profile_files()) {
    std::error_code ec;
    auto when = fs::last_write_time(f, ec);
    // Files that don't exist are skipped, so creating one later changes the signature.
    if (ec) continue;
    // Folders count with size 0; only their time matters.
    auto size = fs::is_directory(f, ec) ? 0 : fs::file_size(f, ec);
    sig += f.string() + '\0' + std::to_string(when.time_since_epoch().count()) + '\0' + std::to_string(size) + '\0';
  }
  return sig;
}

// PATH as the user's shell sets it at login and then in its interactive
// start-up file (nvm and the like add themselves there). Read again once a
// start-up file has changed.
std::optional<std::string> login_shell_path() {
  // Never destroyed: a start's warm-up may still read it while the process
  // exits.
  static std::mutex& lock = *new std::mutex();
  static std::optional<std::string>& signature = *new std::optional<std::string>();
  static std::optional<std::string>& cached = *new std::optional<std::string>();
  // Start-ups of this signature that ran out of time in a row, and when the
  // next try is due.
  static int timeouts = 0;
  static std::chrono::steady_clock::time_point retry_at;
  // Anything other than an absolute SHELL path falls back to /bin/sh.
  const char* shell = std::getenv("SHELL");
  std::string sh = shell && *shell == '/' ? shell : "/bin/sh";
  // The lock is held across the whole start-up, so callers arriving meanwhile wait for this run
  // rather than start their own, for up to the 5-second limit.
  std::lock_guard g(lock);
  std::string now = profile_signature(sh);
  const auto start = std::chrono::steady_clock::now();
  // A matching signature returns the cache, unless the last start-up timed out and its retry time
  // has come. The first call always runs the shell, because the empty signature matches nothing.
  if (signature == now && (timeouts == 0 || start < retry_at)) return cached;
  platform::ProcessOptions o;
  // The leading NUL keeps anything the start-up files print apart from the
  // first variable.
  constexpr const char* kPrint = "printf '\\000'; exec env -0";
  // A login shell, then an interactive one started from it as a terminal
  // would: bash reads ~/.bashrc only when interactive and not a login shell.
  if (fs::path(sh).filename() == "fish") o.argv = {sh, "-l", "-i", "-c", kPrint};
  else o.argv = {sh, "-l", "-c", std::string("exec \"$0\" -i -c \"") + kPrint + "\"", sh};
  // A hanging start-up file is cut off after 5 seconds, and output is bounded at 1 MiB (1 << 20
  // bytes).
  o.timeout = std::chrono::seconds(5);
  o.max_output = 1 << 20;
  o.new_session = true;
  auto r = platform::run_process(o);
  // A start-up file that fails or hangs keeps the PATH read last time for the
  // same user and shell.
  std::string user = now.substr(0, now.find('\0', now.find('\0') + 1) + 1);
  // A PATH cached for another shell or home is dropped, so a failed read never hands back another
  // user's PATH. A change to a start-up file alone keeps the old PATH as the fallback.
  if (!signature || signature->substr(0, user.size()) != user) cached.reset();
  // Timeouts are counted in a row only while the signature stays the same; after a change a
  // timeout starts again at 1. Any run that doesn't time out, including one that could not start,
  // resets the count to 0.
  timeouts = r && r->timed_out ? (signature == now ? timeouts + 1 : 1) : 0;
  signature = now;
  if (timeouts > 0) {
    // A busy machine can make one start-up slow: the next need tries again.
    // One that keeps hanging is tried again only now and then.
    auto wait = timeouts == 1 ? std::chrono::seconds(0)
                              : std::min<std::chrono::seconds>(std::chrono::seconds(30 << std::min(timeouts - 2, 5)),
                                                               std::chrono::minutes(10));
    // The first timeout retries at once. Later ones wait 30 s, 60, 120, 240 and 480 s; from the
    // seventh on, 30 << 5 = 960 s is capped at 600 s.
    retry_at = start + wait;
    return cached;
  }
  // A failed shell keeps the previous PATH, or none after a user change.
  if (!r || r->exit_code != 0) return cached;
  std::string_view out = r->out;
  // The output holds NUL-separated NAME=VALUE entries. Text the start-up files printed sits in the
  // first chunk, before the leading NUL. The last PATH= entry wins, and output with no PATH= entry
  // keeps the cached value.
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\0', pos);
    if (end == std::string_view::npos) end = out.size();
    auto entry = out.substr(pos, end - pos);
    if (entry.starts_with("PATH=")) cached = std::string(entry.substr(5));
    pos = end + 1;
  }
  return cached;
}

// Every ':' ends a field, so "a::b:" gives "a", "", "b", "" and an empty value gives one empty
// field. search_dirs drops the empty ones.
std::vector<std::string> split_path(const std::string& value) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(':', start);
    if (end == std::string::npos) end = value.size();
    parts.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// Compares without regard to case for ASCII letters only; strings of different lengths never
// match.
bool eq_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> own_environment() { return platform::current_environment(); }

// For example, an own variable named Term_Program is dropped through the full-name list. Names are
// returned in the order they appear in own.
std::vector<std::string> inherited_vars_to_drop(const std::vector<std::string>& own) {
  std::vector<std::string> drop;
  for (const auto& entry : own) {
    std::string name = name_of(entry);
    std::string up = upper(name);
    bool hit = std::any_of(kDropNames.begin(), kDropNames.end(), [&](auto n) { return eq_ignore_case(n, name); }) ||
               std::any_of(kDropPrefixes.begin(), kDropPrefixes.end(), [&](auto p) { return up.starts_with(p); });
    if (hit) drop.push_back(name);
  }
  return drop;
}

// Skips blank and '#' lines, trims leading whitespace and trailing CR, space and tab, and removes
// an "export " prefix. Lines without '=' or with an invalid name are ignored. One pair of matching
// outer quotes is stripped, with no escape handling, so `export FOO="a b"` gives FOO and "a b".
std::vector<std::pair<std::string, std::string>> parse_environment_file(
    const std::string& text, bool expand, const std::vector<std::pair<std::string, std::string>>& earlier,
    const std::vector<std::string>& own) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    line = line.substr(b);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.starts_with("export ")) line = line.substr(7);
    auto eq = line.find('=');
    // A line starting with '=' would have an empty name.
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = line.substr(0, eq);
    bool valid = true;
    for (size_t i = 0; i < name.size(); ++i) valid = valid && name_char(name[i], i == 0);
    if (!valid) continue;
    std::string value = line.substr(eq + 1);
    // The size check keeps a lone quote character as the value itself.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (expand) {
      // Expansion sees earlier files' pairs, then this file's lines above the current one, then
      // our own environment. The list is rebuilt for each line so that it includes every line
      // already read.
      auto all = earlier;
      all.insert(all.end(), pairs.begin(), pairs.end());
      value = expand_with(value, [&](const std::string& n) { return lookup(all, own, n); });
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

// Other variables are appended system file first, then user files in order, so a later pair of the
// same name wins in child_environment. PATH from each source is set aside to be merged and always
// appended last.
SystemEnvironment build_system_environment(const EnvironmentSources& src) {
  SystemEnvironment env;
  env.remove = inherited_vars_to_drop(src.own);
  std::string machine_path, user_path;
  // /etc/environment is read without expansion.
  for (auto& [name, value] : parse_environment_file(src.system_file, false, {}, src.own)) {
    if (name == "PATH") machine_path = value;
    else env.vars.emplace_back(name, value);
  }
  std::vector<std::pair<std::string, std::string>> user;
  for (const auto& file : src.user_files) {
    // Each user file may refer to pairs from the files before it.
    auto pairs = parse_environment_file(file, true, user, src.own);
    user.insert(user.end(), pairs.begin(), pairs.end());
  }
  for (auto& [name, value] : user) {
    if (name == "PATH") user_path = value;
    else env.vars.emplace_back(name, value);
  }
  // The login shell's PATH already holds what the user's profile adds.
  if (src.login_path && !src.login_path->empty()) user_path = *src.login_path;
  // The user's own folders come first, as in the user's terminals.
  std::string merged;
  // The login shell's PATH replaces the environment.d PATH rather than joining it. For example,
  // user "/u/bin" and machine "/usr/bin" give "/u/bin:/usr/bin". With neither, our own PATH is
  // used, or an empty value.
  if (!machine_path.empty() && !user_path.empty()) merged = user_path + ":" + machine_path;
  else if (!machine_path.empty()) merged = machine_path;
  else if (!user_path.empty()) merged = user_path;
  else merged = lookup({}, src.own, "PATH").value_or("");
  env.vars.emplace_back("PATH", merged);
  return env;
}

SystemEnvironment system_environment() {
  EnvironmentSources src;
  src.own = own_environment();
  src.system_file = read_file("/etc/environment");
  // With no config folder, no user files are read.
  if (auto cfg = platform::config_home()) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(*cfg / "environment.d", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".conf") files.push_back(it->path());
    // Sorting by full path applies the .conf files in name order.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) src.user_files.push_back(read_file(f));
  }
  src.login_path = login_shell_path();
  return build_system_environment(src);
}

// Fresh folders come first, then our own, and each exact string is kept only where it is first
// seen. "/a:/b" and "/b:/c" give /a, /b, /c.
std::vector<std::string> search_dirs(const std::string& fresh_path, const std::string& own_path) {
  std::vector<std::string> dirs;
  std::set<std::string> seen;
  for (const auto* value : {&fresh_path, &own_path})
    for (auto& d : split_path(*value))
      if (!d.empty() && seen.insert(d).second) dirs.push_back(d);
  return dirs;
}

std::optional<fs::path> find_program_in(const std::string& name, const std::vector<std::string>& dirs) {
  // Names containing a '/' are never searched, and neither is an empty name.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : dirs) {
    fs::path candidate = fs::path(dir) / name;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {
struct ProgramSearch {
  std::mutex lock;
  // Empty until the first search and after forget_program_search_for_tests; either way the next
  // search rebuilds the lists.
  std::optional<std::chrono::steady_clock::time_point> filled;
  std::vector<std::string> dirs;       // the fresh PATH, then our own
  std::vector<std::string> pane_dirs;  // the fresh PATH alone
};
ProgramSearch& program_search() {
  // Never destroyed, as above.
  static ProgramSearch& s = *new ProgramSearch();
  return s;
}
}  // namespace

void forget_program_search_for_tests() {
  auto& s = program_search();
  std::lock_guard g(s.lock);
  s.filled.reset();
}

namespace {
std::optional<fs::path> find_in_search(const std::string& name, bool panes_only) {
  auto& [lock, filled, dirs, pane_dirs] = program_search();
  std::vector<std::string> copy;
  {
    std::lock_guard g(lock);
    auto now = std::chrono::steady_clock::now();
    // A rebuild can run the login shell, so the first search, or one after a start-up file has
    // changed, may take seconds under this lock.
    if (!filled || now - *filled >= std::chrono::seconds(2)) {
      auto env = system_environment();
      const char* own = std::getenv("PATH");
      // This relies on build_system_environment putting PATH last. Our own PATH is read at rebuild
      // time.
      dirs = search_dirs(env.vars.back().second, own ? own : "");
      pane_dirs = search_dirs(env.vars.back().second, "");
      filled = now;
    }
    // The list is copied so that the file checks run outside the lock.
    copy = panes_only ? pane_dirs : dirs;
  }
  return find_program_in(name, copy);
}
}  // namespace

std::optional<fs::path> find_program(const std::string& name) { return find_in_search(name, false); }
std::optional<fs::path> find_pane_program(const std::string& name) { return find_in_search(name, true); }

// Unset names stay as written; a name that is set but empty expands to nothing.
std::string expand_env(const std::string& text) {
  return expand_with(text, [](const std::string& n) -> std::optional<std::string> {
    const char* v = std::getenv(n.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

// Keeps our own entries except removed names and any name that env or extra sets, then appends
// each set name once with its last value. A name that is both removed and set is still set.
std::vector<std::string> child_environment(const SystemEnvironment& env,
                                           const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  std::set<std::string> removed(env.remove.begin(), env.remove.end());
  std::vector<std::pair<std::string, std::string>> sets = env.vars;
  sets.insert(sets.end(), extra.begin(), extra.end());
  std::set<std::string> overridden;
  for (auto& [n, v] : sets) overridden.insert(n);
  for (auto& e : own_environment()) {
    auto n = name_of(e);
    if (!removed.count(n) && !overridden.count(n)) out.push_back(e);
  }
  // Later pairs win: keep only the last value of each name.
  std::map<std::string, std::string> last;
  for (auto& [n, v] : sets) last[n] = v;
  std::set<std::string> done;
  // Walking backwards emits names in reverse order of their last appearance: A=1, B=2, A=3 gives
  // A=3, then B=2.
  for (auto it = sets.rbegin(); it != sets.rend(); ++it)
    if (done.insert(it->first).second) out.push_back(it->first + "=" + last[it->first]);
  return out;
}

}  // namespace corvane
