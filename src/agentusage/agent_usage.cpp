/*
 * Reads an agent's token usage for a working folder from the JSON-lines logs under a home folder,
 * choosing one of two scanners by agent name. For codex, the newest recent session log whose first
 * line names the same normalized folder is chosen, and only its last 512 KiB are searched for the
 * newest "token_count" line. For claude, the newest recent log in the project folder derived from
 * the working folder is read incrementally. A process-wide cache, guarded by one mutex, keeps each
 * log's offset, running totals and already counted message ids, so each call counts only lines
 * appended since the previous one.
 */
#include "agentusage/agent_usage.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "core/utf8.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/unicode.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// A log modified up to five seconds before since_ms still counts as recent (see recent()).
constexpr int64_t kGraceMs = 5000;
// A codex first line longer than this has no line feed in the read, so it fails to parse and that
// log is skipped.
constexpr size_t kFirstLineRead = 65536;
// Only this many bytes from the end of the chosen codex log are searched; a line cut by the tail's
// start fails to parse.
constexpr uint64_t kCodexTail = 524288;
// Logs are read as the workspace commands read files: regular files only,
// never waiting, in pieces, so a huge or endless log costs a bounded time
// and memory per call and the rest waits for the next call.
constexpr size_t kReadPiece = 1 << 20;
// Claude lines longer than this are skipped rather than buffered.
constexpr size_t kLongestLine = 1 << 20;
// A longer claude backlog is read over several calls, since the offset is kept between them.
constexpr uint64_t kMostReadPerCall = 64 << 20;

// One claude log's progress: totals so far, ids already counted so a message logged twice counts
// once, and the byte offset just past the last complete line handled.
struct ClaudeLogState {
  AgentUsage usage;
  std::set<std::string> seen;
  uint64_t offset = 0;
  // The offset lies inside a line longer than kLongestLine: what follows up
  // to its line feed is skipped, never kept or read again.
  bool in_long_line = false;
};

// Held for the whole of a claude read, so two calls on the same log cannot count the same lines
// twice.
std::mutex claude_lock;
std::map<std::string, ClaudeLogState>& claude_log_cache() {
  // The map is never destroyed, so a call during program exit still finds it.
  static auto* cache = new std::map<std::string, ClaudeLogState>();
  return *cache;
}

// An unreadable time or one before the epoch gives 0, which is never recent once since_ms exceeds
// 5000.
int64_t mtime_ms(const fs::directory_entry& e) {
  std::error_code ec;
  auto t = e.last_write_time(ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// Example: since_ms 100000 accepts an mtime of 95000 (95000 + 5000 >= 100000) but not 94999.
bool recent(int64_t mtime, uint64_t since_ms) { return static_cast<uint64_t>(mtime) + kGraceMs >= since_ms; }

// Exactly ".jsonl", and a name that is only the extension has none.
bool is_jsonl(const fs::path& p) {
  const std::string name = p.filename().string();
  // ".jsonl" alone (6 characters) is rejected; "a.jsonl" is accepted.
  return name.size() > 6 && name.ends_with(".jsonl");
}

// ok reports only whether the folder opened; an error partway through silently ends the list
// early.
std::vector<fs::directory_entry> list(const fs::path& dir, bool* ok = nullptr) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ok) *ok = !ec;
  for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// Walks nested object keys; null as soon as a step is not an object or lacks the key.
const Json* path_of(const Json& j, std::initializer_list<const char*> keys) {
  const Json* cur = &j;
  for (const char* k : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// Only non-negative integers count; negatives, fractions, strings and missing values give 0.
uint64_t count_of(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return 0;
}

std::optional<AgentUsage> codex_scan(const fs::path& home, std::string_view cwd, uint64_t since_ms) {
  bool ok = false;
  auto roots = list(home / ".codex" / "sessions", &ok);
  if (!ok) return std::nullopt;
  std::vector<std::pair<int64_t, fs::path>> candidates;
  for (auto& a : roots)
    for (auto& b : list(a.path()))
      for (auto& c : list(b.path())) {
        // Folders three levels below sessions are skipped whole when their own mtime is not
        // recent, so old days are never listed.
        if (!recent(mtime_ms(c), since_ms)) continue;
        for (auto& d : list(c.path())) {
          if (!is_jsonl(d.path())) continue;
          int64_t t = mtime_ms(d);
          if (recent(t, since_ms)) candidates.emplace_back(t, d.path());
        }
      }
  // Newest first; stable, so equal times keep listing order.
  std::stable_sort(candidates.begin(), candidates.end(), [](auto& x, auto& y) { return x.first > y.first; });

  const std::string want = normalize_cwd(cwd);
  std::optional<fs::path> chosen;
  // The newest candidate whose first line's payload.cwd normalizes to the same folder wins.
  for (auto& [t, path] : candidates) {
    auto fd = platform::open_regular_read(path);
    if (!fd) continue;
    auto buf = platform::read_at(fd->get(), 0, kFirstLineRead);
    if (!buf) continue;
    std::string text = utf8_lossy(*buf);
    if (text.empty()) continue;
    std::string_view first(text);
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    Json j = Json::parse(first, nullptr, false);
    if (j.is_discarded()) continue;
    const Json* c = path_of(j, {"payload", "cwd"});
    if (!c || !c->is_string()) continue;
    if (normalize_cwd(c->get<std::string>()) == want) {
      chosen = path;
      break;
    }
  }
  if (!chosen) return std::nullopt;

  auto fd = platform::open_regular_read(*chosen);
  if (!fd) return std::nullopt;
  auto meta = platform::stat_fd(fd->get());
  if (!meta) return std::nullopt;
  // Example: a 600000-byte log is read from 75712, which is 524288 bytes; a 1000-byte log is read
  // from 0.
  uint64_t from = meta->size > kCodexTail ? meta->size - kCodexTail : 0;
  auto tail = platform::read_at(fd->get(), from, static_cast<size_t>(meta->size - from));
  if (!tail) return std::nullopt;
  const std::string text = utf8_lossy(*tail);

  const auto lines = split_lines(text);
  // Walks backwards so the newest usage line is used; a malformed one ends the search with nothing
  // instead of trying older lines.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find("\"token_count\"") == std::string_view::npos) continue;
    Json j = Json::parse(*it, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    AgentUsage u;
    u.tokens = count_of(path_of(j, {"payload", "info", "total_token_usage", "total_tokens"}));
    u.output = count_of(path_of(j, {"payload", "info", "total_token_usage", "output_tokens"}));
    if (auto* p = path_of(j, {"payload", "rate_limits", "primary", "used_percent"}); p && p->is_number())
      u.plan_percent = p->get<double>();
    if (auto* r = path_of(j, {"payload", "rate_limits", "primary", "resets_at"});
        r && r->is_number_integer() && (r->is_number_unsigned() || r->get<int64_t>() >= 0))
      u.plan_resets_at = r->get<uint64_t>() * 1000;
    return u;
  }
  return std::nullopt;
}

void add_claude_usage_line(ClaudeLogState& state, std::string_view line) {
  // A cheap substring test before parsing; most lines carry no usage.
  if (line.find("\"usage\"") == std::string_view::npos) return;
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  const Json* message = path_of(j, {"message"});
  const Json* usage = message ? path_of(*message, {"usage"}) : nullptr;
  if (!usage || usage->is_null()) return;
  // message.id, else requestId, identifies a message; lines with neither are counted every time
  // they are read.
  const Json* id = path_of(*message, {"id"});
  if (!id || !id->is_string()) id = path_of(j, {"requestId"});
  if (id && id->is_string()) {
    if (!state.seen.insert(id->get<std::string>()).second) return;
  }
  uint64_t in = count_of(path_of(*usage, {"input_tokens"}));
  uint64_t out = count_of(path_of(*usage, {"output_tokens"}));
  uint64_t cw = count_of(path_of(*usage, {"cache_creation_input_tokens"}));
  uint64_t cr = count_of(path_of(*usage, {"cache_read_input_tokens"}));
  // tokens sums input, output and both cache kinds; output keeps output alone.
  state.usage.tokens += in + out + cw + cr;
  state.usage.output += out;
}

// Counts the complete lines from the state's offset up to end. A line still
// being written (no line feed yet) is left for a later call.
bool read_claude_lines(int fd, uint64_t end, ClaudeLogState& state) {
  std::string line;
  // When offset already equals end the buffer is empty and the loop does not run.
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(kReadPiece, end - state.offset)), '\0');
  uint64_t at = state.offset;
  while (at < end) {
    auto got = platform::read_at(fd, at, buffer.data(),
                                 static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at)));
    if (!got) return false;
    // A zero read means the file ended early; progress so far stands.
    if (*got == 0) break;
    const std::string_view piece(buffer.data(), *got);
    std::string_view rest = piece;
    uint64_t piece_at = at;
    at += piece.size();
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      // A partial line is carried in line across pieces; offset stays at its start, so a line
      // still being written is read again next call.
      if (nl == std::string_view::npos) {
        if (!state.in_long_line) line.append(rest);
        if (line.size() > kLongestLine) {
          line.clear();
          state.in_long_line = true;
        }
        // Once a line is known to be too long, offset moves past what was read and reading resumes
        // skipping up to its line feed.
        if (state.in_long_line) state.offset = at;
        break;
      }
      // Absolute offset just past this line feed.
      uint64_t line_end = piece_at + (piece.size() - rest.size()) + nl + 1;
      // A line that exceeds the limit only in its final piece is dropped as well.
      if (!state.in_long_line && line.size() + nl <= kLongestLine) {
        line.append(rest.substr(0, nl));
        if (line.ends_with('\r')) line.pop_back();
        add_claude_usage_line(state, utf8_lossy(line));
      }
      line.clear();
      state.in_long_line = false;
      // Offset advances after every complete line, whether counted or dropped.
      state.offset = line_end;
      rest.remove_prefix(nl + 1);
    }
  }
  return true;
}

std::optional<AgentUsage> claude_scan(const fs::path& home, std::string_view cwd, uint64_t since_ms) {
  bool ok = false;
  auto entries = list(home / ".claude" / "projects" / claude_project_name(cwd), &ok);
  if (!ok) return std::nullopt;
  std::optional<fs::directory_entry> chosen;
  int64_t best = 0;
  for (auto& e : entries) {
    if (!is_jsonl(e.path())) continue;
    int64_t t = mtime_ms(e);
    if (!recent(t, since_ms)) continue;
    // >= makes the later-listed log win a tie in mtime.
    if (!chosen || t >= best) {
      chosen = e;
      best = t;
    }
  }
  if (!chosen) return std::nullopt;

  std::lock_guard g(claude_lock);
  ClaudeLogState& state = claude_log_cache()[chosen->path().string()];
  auto fd = platform::open_regular_read(chosen->path());
  if (!fd) return std::nullopt;
  auto meta = platform::stat_fd(fd->get());
  if (!meta) return std::nullopt;
  // A log shorter than the saved offset has been replaced or truncated, so counting starts again
  // from zero.
  if (meta->size < state.offset) state = ClaudeLogState{};
  // A failed read returns nothing but keeps the progress already stored in state.
  if (!read_claude_lines(fd->get(), std::min(meta->size, state.offset + kMostReadPerCall), state)) return std::nullopt;
  return state.usage;
}

}  // namespace

// Example: "C:/Work/" becomes "c:\work"; trailing separators are removed so both spellings match.
std::string normalize_cwd(std::string_view cwd) {
  std::string s(cwd);
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return platform::unicode_lower(s);
}

// Each ASCII letter or digit is kept and every other character becomes one "-": "/home/me/my app"
// gives "-home-me-my-app".
std::string claude_project_name(std::string_view cwd) {
  std::string s(cwd);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  // One "-" per character: a multi-byte character is one character.
  std::string valid = utf8_lossy(s);
  std::string out;
  for (size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    // UTF-8 continuation bytes are skipped so a multi-byte character yields one "-".
    if ((c & 0xC0) == 0x80) continue;
    out += c < 0x80 && std::isalnum(c) ? static_cast<char>(c) : '-';
  }
  return out;
}

std::optional<AgentUsage> scan_agent_logs_in(const fs::path& home, std::string_view agent, std::string_view cwd,
                                             uint64_t since_ms) {
  // Any other agent name gives nothing.
  if (agent == "codex") return codex_scan(home, cwd, since_ms);
  if (agent == "claude") return claude_scan(home, cwd, since_ms);
  return std::nullopt;
}

std::optional<AgentUsage> scan_agent_logs(std::string_view agent, std::string_view cwd, uint64_t since_ms) {
  auto home = platform::home_folder();
  // Without a home folder there are no logs to read.
  if (!home) return std::nullopt;
  return scan_agent_logs_in(*home, agent, cwd, since_ms);
}

// Plan values that are absent are written as JSON null.
OJson agent_usage_json(const AgentUsage& u) {
  OJson o;
  o["tokens"] = u.tokens;
  o["output"] = u.output;
  o["planPercent"] = or_null(u.plan_percent);
  o["planResetsAt"] = or_null(u.plan_resets_at);
  return o;
}

}  // namespace corvane
