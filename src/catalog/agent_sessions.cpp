#include "catalog/agent_sessions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "catalog/quote.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxId = 128;
constexpr size_t kUuidLength = 36;
// Read of a conversation file at one time; a record longer than this (the
// first may carry the agent's whole instructions) is passed over.
constexpr uint64_t kReadMax = 8 << 20;
// A conversation made longer ago than this is no new one of a pane's.
constexpr int kMaxDaysBack = 31;

// Claude Code takes the id of a new conversation (--session-id), writes it
// once the first prompt is sent and continues one by id (--resume). Codex
// picks its own id, names its conversation file after it and continues one
// by id (resume <id>). Pi keeps a conversation in the file --session names,
// made there at its first answer. OpenCode keeps all of them in one
// database and picks their ids itself: its integration reports each one it
// starts, and --session continues it. The other agents can only continue
// the folder's latest conversation, which two panes in one folder would
// share: they start fresh.
constexpr std::array<AgentSessionRule, 4> kRules = {{
    {"claude", "--session-id {id}", "--resume {id}", "", "", "CLAUDE_CONFIG_DIR", ".claude"},
    {"codex", "", "resume {id}", "CODEX_HOME", ".codex", "", ""},
    {"opencode", "", "--session {id}", "", "", "", "", false, true},
    {"pi", "--session {file}", "--session {file}", "", "", "", "", true},
}};
// A settings file or a reported id: small, read whole.
constexpr uint64_t kSmallFileMax = 1 << 20;
// Fewer characters in a prompt prove nothing.
constexpr size_t kMinPromptChars = 3;

bool is_uuid(std::string_view s) {
  if (s.size() != kUuidLength) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<uint64_t> prompt_key(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') line += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n') line += '\n';
  }
  auto first = std::find_if_not(line.begin(), line.end(), blank);
  auto last = std::find_if_not(line.rbegin(), line.rend(), blank).base();
  if (first >= last) return std::nullopt;
  std::string_view kept(&*first, size_t(last - first));
  size_t chars = std::count_if(kept.begin(), kept.end(),
                               [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (chars < kMinPromptChars) return std::nullopt;
  return std::hash<std::string_view>{}(kept);
}

std::optional<fs::path> session_folder(const AgentSessionRule& rule) {
  if (rule.home_dir.empty()) return std::nullopt;
  std::optional<fs::path> folder;
  if (const char* base = std::getenv(std::string(rule.dir_variable).c_str()); base && *base)
    folder = fs::path(base) / "sessions";
  else if (auto home = platform::home_folder()) folder = *home / std::string(rule.home_dir) / "sessions";
  if (!folder) return std::nullopt;
  // Open files are seen with their links resolved.
  std::error_code ec;
  auto real = fs::weakly_canonical(*folder, ec);
  return ec ? *folder : real;
}

bool conversation_missing(const AgentSessionRule& rule, const std::string& id) {
  if (rule.kept_home.empty() || !valid_session_id(id)) return false;
  fs::path base;
  if (const char* dir = std::getenv(std::string(rule.kept_variable).c_str()); dir && *dir) base = dir;
  else if (auto home = platform::home_folder()) base = *home / std::string(rule.kept_home);
  else return false;
  // The folder's name is the agent's own spelling of the working folder:
  // any of them may hold it.
  std::error_code ec;
  for (fs::directory_iterator it(base / "projects", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (fs::is_regular_file(it->path() / (id + ".jsonl"), fe)) return false;
  }
  return true;
}

const AgentSessionRule* session_rule(std::string_view agent) {
  auto it = std::find_if(kRules.begin(), kRules.end(), [&](const auto& r) { return r.id == agent; });
  return it == kRules.end() ? nullptr : &*it;
}

std::string session_args(std::string_view args, const std::string& id, const std::string& file) {
  std::string out;
  for (size_t i = 0; i < args.size();) {
    if (args.substr(i).starts_with("{id}")) {
      out += sh_quote(id);
      i += 4;
    } else if (args.substr(i).starts_with("{file}")) {
      out += sh_quote(file);
      i += 6;
    } else {
      out += args[i++];
    }
  }
  return out;
}

bool valid_session_id(std::string_view id) {
  // Never an option to the agent: a letter or digit first.
  return !id.empty() && id.size() <= kMaxId && std::isalnum(static_cast<unsigned char>(id[0])) &&
         std::all_of(id.begin(), id.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

std::string new_session_id() {
  std::random_device rd;
  std::array<unsigned char, 16> b;
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string new_named_session_id() {
  using namespace std::chrono;
  auto now = floor<milliseconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss time{now - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02ld-%02ld-%02ld-%03ldZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), long(time.hours().count()), long(time.minutes().count()),
                long(time.seconds().count()), long(time.subseconds().count()));
  return std::string(stamp) + "_" + new_session_id();
}

namespace {

std::optional<std::string> read_small_file(const fs::path& file) {
  auto fd = platform::open_regular_read(file);
  if (!fd) return std::nullopt;
  auto text = platform::read_all(fd->get(), kSmallFileMax);
  if (!text) return std::nullopt;
  return *text;
}

// "~" and "~/..." as Pi reads them.
std::optional<fs::path> expand_home(const std::string& dir) {
  if (dir != "~" && !dir.starts_with("~/")) return fs::path(dir);
  auto home = platform::home_folder();
  if (!home) return std::nullopt;
  return dir == "~" ? *home : *home / dir.substr(2);
}

// A file:// URL, every byte that could end or change it percent-encoded.
std::string file_url(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || std::string_view("/._~-").find(char(c)) != std::string_view::npos) {
      url += char(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 0x0F];
    }
  }
  return url;
}

std::optional<std::string> settings_session_dir(const fs::path& file) {
  auto text = read_small_file(file);
  if (!text) return std::nullopt;
  auto settings = nlohmann::json::parse(*text, nullptr, false);
  if (!settings.is_object() || !settings.contains("sessionDir") || !settings["sessionDir"].is_string())
    return std::nullopt;
  auto dir = settings["sessionDir"].get<std::string>();
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<fs::path> named_conversation_file(const std::string& id, const fs::path& cwd) {
  auto home = platform::home_folder();
  if (!home) return std::nullopt;
  std::string name = id + ".jsonl";
  if (const char* dir = std::getenv("PI_CODING_AGENT_SESSION_DIR"); dir && *dir) {
    auto at = expand_home(dir);
    if (!at) return std::nullopt;
    return cwd / *at / name;
  }
  fs::path config = *home / ".pi/agent";
  if (const char* dir = std::getenv("PI_CODING_AGENT_DIR"); dir && *dir) {
    auto at = expand_home(dir);
    if (!at) return std::nullopt;
    config = *at;
  }
  auto chosen = settings_session_dir(cwd / ".pi/settings.json");
  if (!chosen) chosen = settings_session_dir(config / "settings.json");
  if (chosen) {
    auto at = expand_home(*chosen);
    if (!at) return std::nullopt;
    // A relative folder is the agent's working folder's.
    return cwd / *at / name;
  }
  // The working folder spelt as one name: "/home/u/my:proj" is
  // "--home-u-my-proj--".
  std::string spelt = cwd.string();
  if (!spelt.empty() && spelt[0] == '/') spelt.erase(0, 1);
  std::replace_if(spelt.begin(), spelt.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '-');
  return config / "sessions" / ("--" + spelt + "--") / name;
}

std::optional<std::string> opencode_config_content(const char* given, const fs::path& plugin) {
  auto config = nlohmann::json::object();
  if (given && *given) {
    config = nlohmann::json::parse(given, nullptr, false);
    if (!config.is_object()) return std::nullopt;
  }
  auto& plugins = config["plugin"];
  if (plugins.is_null()) plugins = nlohmann::json::array();
  if (!plugins.is_array()) return std::nullopt;
  plugins.push_back(file_url(plugin));
  return config.dump();
}

std::optional<std::string> reported_conversation(const fs::path& file) {
  auto text = read_small_file(file);
  if (!text) return std::nullopt;
  auto end = text->find_last_not_of(" \t\r\n");
  std::string id = end == std::string::npos ? "" : text->substr(0, end + 1);
  if (!valid_session_id(id)) return std::nullopt;
  return id;
}

std::optional<std::string> session_of_file(const fs::path& folder, const fs::path& file) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (end != folder.end()) return std::nullopt;
  std::string name = file.filename().string();
  if (!name.ends_with(".jsonl")) return std::nullopt;
  std::string stem = name.substr(0, name.size() - 6);
  if (stem.size() < kUuidLength) return std::nullopt;
  std::string id = stem.substr(stem.size() - kUuidLength);
  if (!is_uuid(id)) return std::nullopt;
  return id;
}

namespace {

// "rollout-2026-12-14T10-00-00-<uuid>.jsonl": the local time the agent named
// the file at, to the second.
std::optional<int64_t> named_time_ns(const std::string& name) {
  constexpr std::string_view prefix = "rollout-";
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 19) return std::nullopt;
  std::tm tm{};
  int y, mo, d, h, mi, se;
  if (std::sscanf(name.c_str() + prefix.size(), "%4d-%2d-%2dT%2d-%2d-%2d", &y, &mo, &d, &h, &mi, &se) != 6)
    return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t) * 1000000000;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  auto ra = fs::weakly_canonical(a, ec1), rb = fs::weakly_canonical(b, ec2);
  return (ec1 ? a : ra) == (ec2 ? b : rb);
}

// A member's text; empty when missing or of another type.
std::string text_at(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_prompt(ConversationFile& c, std::string_view text) {
  if (auto key = prompt_key(text); key && std::find(c.prompts.begin(), c.prompts.end(), *key) == c.prompts.end())
    c.prompts.push_back(*key);
}

// One record: the first names the folder; the user's prompts are events of
// their own ("user_message", or a finished "UserMessage" item).
void take_record(ConversationFile& c, std::string_view line, bool first) {
  bool prompt = line.find("\"user_message\"") != std::string_view::npos ||
                line.find("\"UserMessage\"") != std::string_view::npos;
  if (!first && !prompt) return;
  const auto record = nlohmann::json::parse(line, nullptr, false);
  if (!record.is_object()) return;
  const auto* payload = record.contains("payload") && record["payload"].is_object() ? &record["payload"] : nullptr;
  if (first)
    for (const nlohmann::json* at : {&record, payload})
      if (auto cwd = at ? text_at(*at, "cwd") : ""; !cwd.empty()) {
        c.folder = fs::path(cwd);
        break;
      }
  if (!prompt || !payload || text_at(record, "type") != "event_msg") return;
  auto kind = text_at(*payload, "type");
  if (kind == "user_message") {
    add_prompt(c, text_at(*payload, "message"));
  } else if (kind == "item_completed" && payload->contains("item") && (*payload)["item"].is_object()) {
    const auto& item = (*payload)["item"];
    if (text_at(item, "type") != "UserMessage" || !item.contains("content") || !item["content"].is_array()) return;
    for (const auto& part : item["content"])
      if (part.is_object() && text_at(part, "type") == "text") add_prompt(c, text_at(part, "text"));
  }
}

}  // namespace

void read_conversation(ConversationFile& c, const fs::path& file) {
  auto fd = platform::open_regular_read(file);
  if (!fd) return;
  auto meta = platform::stat_fd(fd->get());
  if (!meta) return;
  if (meta->size < c.read) {
    // Written anew: nothing read of it holds.
    c.folder.reset();
    c.prompts.clear();
    c.read = 0;
    c.in_long_record = false;
  }
  uint64_t end = std::min<uint64_t>(meta->size, c.read + kReadMax);
  if (end <= c.read) return;
  auto text = platform::read_at(fd->get(), c.read, size_t(end - c.read));
  if (!text) return;
  size_t at = 0;
  if (c.in_long_record) {
    size_t nl = text->find('\n');
    if (nl == std::string::npos) {
      c.read += text->size();
      return;
    }
    at = nl + 1;
    c.in_long_record = false;
  }
  for (size_t nl; (nl = text->find('\n', at)) != std::string::npos; at = nl + 1)
    take_record(c, std::string_view(*text).substr(at, nl - at), c.read + at == 0);
  // A record the writer has not finished waits for the next reading, unless
  // it alone fills the whole reading.
  if (at == 0 && text->size() >= kReadMax) {
    c.in_long_record = true;
    at = text->size();
  }
  c.read += at;
}

ConversationFile conversation_file(const std::string& id, const fs::path& file) {
  ConversationFile c{id, platform::file_birth_ns(file)};
  // Where the file system keeps no birth time, the time the agent put in
  // the name, which is only to the second: a file named in the second
  // before the start may be the pane's own.
  if (!c.created_ns)
    if (auto named = named_time_ns(file.filename().string())) c.created_ns = *named + 999'999'999;
  return c;
}

ConversationFile read_conversation(const std::string& id, const fs::path& file) {
  auto c = conversation_file(id, file);
  read_conversation(c, file);
  return c;
}

std::vector<fs::path> recent_conversation_files(const fs::path& folder, int64_t since_ns) {
  using namespace std::chrono;
  std::vector<fs::path> out;
  auto now = system_clock::now();
  auto since = system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(since_ns)));
  // The day folders are named in the agent's time zone, a day either way
  // of the universal one at most.
  auto day = floor<days>(std::max(since, now - days(kMaxDaysBack))) - days(1);
  for (auto last = floor<days>(now) + days(1); day <= last; day += days(1)) {
    year_month_day ymd{day};
    char name[16];
    std::snprintf(name, sizeof name, "%04d/%02u/%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    std::error_code ec;
    for (fs::directory_iterator it(folder / name, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".jsonl") continue;
      auto meta = platform::stat_path(it->path(), false);
      // Changed in the second of the start or after (times may be kept to the second).
      if (meta && meta->regular && int64_t(meta->mtime_ms) * 1'000'000 >= since_ns - 1'000'000'000)
        out.push_back(it->path());
    }
  }
  return out;
}

std::vector<std::string> assign_conversations(const std::vector<PaneConversations>& panes,
                                              const std::vector<ConversationFile>& conversations) {
  std::map<std::string, std::set<size_t>> holders;
  std::map<std::string, size_t> owner;
  std::map<std::string, const ConversationFile*> known;
  for (const auto& c : conversations) known.emplace(c.id, &c);
  for (size_t i = 0; i < panes.size(); ++i) {
    for (const auto& id : panes[i].held) holders[id].insert(i);
    if (!panes[i].owned.empty()) owner.emplace(panes[i].owned, i);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < panes.size(); ++i) {
    const auto& p = panes[i];
    bool holds_own = std::find(p.held.begin(), p.held.end(), p.owned) != p.held.end();
    // Only a conversation newer than the one it has: the one it left stays left.
    std::optional<int64_t> own_made;
    if (auto it = known.find(p.owned); !p.owned.empty() && it != known.end()) own_made = it->second->created_ns;
    std::set<std::string> typed, held;
    for (const auto& c : conversations) {
      auto own = owner.find(c.id);
      if (c.id == p.owned || (own != owner.end() && own->second != i)) continue;
      if (!c.created_ns || *c.created_ns < p.started_ns || (own_made && *c.created_ns <= *own_made)) continue;
      if (c.folder && !same_folder(*c.folder, p.folder)) continue;
      if (std::any_of(c.prompts.begin(), c.prompts.end(),
                      [&](uint64_t k) { return std::find(p.typed.begin(), p.typed.end(), k) != p.typed.end(); }))
        typed.insert(c.id);
      else if (holders[c.id] == std::set<size_t>{i}) held.insert(c.id);
    }
    if (typed.size() == 1) out.push_back(*typed.begin());
    else if (typed.empty() && held.size() == 1 && !holds_own) out.push_back(*held.begin());
    else out.push_back(p.owned);
  }
  // Two panes never share one: a pane that had it keeps it, a newcomer gets none.
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t j = 0; j < out.size(); ++j)
      if (i != j && !out[i].empty() && out[i] == out[j] && panes[i].owned != out[i]) out[i] = panes[i].owned;
  return out;
}

}  // namespace corvane
