/*
 * Builds home folders with Codex and Claude logs inside temporary directories, sets file and
 * folder modification times relative to kSince, and checks what scan_agent_logs_in answers. The
 * Claude tests call it repeatedly on the same log, appending or replacing bytes between calls, and
 * expect each call to count only what was added, so they rely on state kept between calls. Other
 * tests put special files where a log belongs, measure the bytes read and the peak memory through
 * /proc/self, and call the agent_usage command through the dispatcher.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "agentusage/agent_usage.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Every log and folder time in these tests is set relative to this value.
constexpr uint64_t kSince = 1700000000000;  // the pane's start, Unix ms

void set_mtime(const fs::path& p, int64_t unix_ms) {
  // Goes through system_clock, whose epoch is the Unix epoch, and converts with
  // file_clock::from_sys, so a file's time matches the Unix milliseconds given.
  auto sys = std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

void append(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << s;
}

// A one-line session header naming the folder the session ran in.
std::string codex_first(const std::string& cwd) {
  return Json{{"type", "session_meta"}, {"payload", {{"cwd", cwd}}}}.dump() + "\n";
}

// A token_count event with running totals; rate_limits is added only when a value is passed, so
// the default null leaves it out.
std::string codex_tokens(uint64_t total, uint64_t out, Json rate = nullptr) {
  Json info = {{"total_token_usage", {{"total_tokens", total}, {"output_tokens", out}}}};
  Json payload = {{"type", "token_count"}, {"info", info}};
  if (!rate.is_null()) payload["rate_limits"] = rate;
  return Json{{"type", "event_msg"}, {"payload", payload}}.dump() + "\n";
}

// ~/.codex/sessions/2026/12/13/<name>, with the day folder's and the log's times.
fs::path codex_log(const fs::path& home, const std::string& day, const std::string& name, const std::string& body,
                   int64_t file_ms, int64_t day_ms) {
  fs::path dir = home / ".codex" / "sessions" / "2026" / "12" / day;
  fs::create_directories(dir);
  fs::path p = dir / name;
  write_file(p, body);
  set_mtime(p, file_ms);
  // This must come after write_file, because creating the file changes the folder's own time.
  set_mtime(dir, day_ms);
  return p;
}

TEST(AgentUsage, OtherAgentsAndSpellings) {
  TempDir home;
  // "Claude" with a capital letter gets no answer, unlike "claude" below, so agent names are
  // matched as written.
  EXPECT_FALSE(scan_agent_logs_in(home.path(), "gemini", "/w", kSince));
  EXPECT_FALSE(scan_agent_logs_in(home.path(), "Claude", "/w", kSince));
  EXPECT_FALSE(scan_agent_logs_in(home.path(), "codex", "/w", kSince));  // no log folder
}

TEST(AgentUsage, NormalizedFolders) {
  // Folding covers case, slash direction and a trailing separator.
  EXPECT_EQ(normalize_cwd("C:/Work/App/"), normalize_cwd("c:\\work\\app"));
  // Slashes become backslashes, non-ASCII letters fold too (Ä becomes ä), and doubled and trailing
  // separators go.
  EXPECT_EQ(normalize_cwd("/home/Ä/Proj//"), "\\home\\ä\\proj");
  // ':', '\\' and ' ' each become '-' and the trailing separator adds nothing: C, '-', '-', Users,
  // '-', me, '-', my, '-', app.
  EXPECT_EQ(claude_project_name("C:\\Users\\me\\my app\\"), "C--Users-me-my-app");
  EXPECT_EQ(claude_project_name("/home/me/app.v2"), "-home-me-app-v2");
  // Each non-ASCII character becomes one dash, not one per UTF-8 byte: "/h/" gives "-h-", é gives
  // "-", t, then é gives "-".
  EXPECT_EQ(claude_project_name("/h/\u00e9t\u00e9"), "-h--t-");
}

TEST(AgentUsage, CodexRecencyAndChoice) {
  TempDir home;
  const std::string cwd = "/work/App";
  Json rate = {{"primary", {{"used_percent", 42}, {"resets_at", 1700003600}}}};
  // Two logs for the same folder: the newer wins, the older is never opened.
  codex_log(home.path(), "13", "older.jsonl", codex_first(cwd) + codex_tokens(10, 1), kSince + 1000, kSince + 9000);
  // This header differs in letter case and a trailing slash, yet matches cwd after normalizing.
  // The trailing {"x":1} line shows that the last token_count line is used, not the last line.
  codex_log(home.path(), "13", "newer.jsonl", codex_first("/WORK/app/") + codex_tokens(500, 50, rate) + "{\"x\":1}\n",
            kSince + 2000, kSince + 9000);
  // A log of another folder that is newer still.
  codex_log(home.path(), "13", "other.jsonl", codex_first("/elsewhere") + codex_tokens(7, 7), kSince + 3000,
            kSince + 9000);
  auto u = scan_agent_logs_in(home.path(), "codex", cwd, kSince);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 500u);
  EXPECT_EQ(u->output, 50u);
  EXPECT_EQ(u->plan_percent, 42.0);
  // resets_at is in seconds and comes back in milliseconds: 1700003600 × 1000.
  EXPECT_EQ(u->plan_resets_at, 1700003600000u);

  auto j = agent_usage_json(*u);
  // planPercent is printed as 42.0 because it is kept as a double.
  EXPECT_EQ(j.dump(), "{\"tokens\":500,\"output\":50,\"planPercent\":42.0,\"planResetsAt\":1700003600000}");
}

TEST(AgentUsage, CodexGraceOnFoldersAndFiles) {
  struct Case {
    const char* why;
    int64_t file_ms, day_ms;
    bool found;
  } cases[] = {
      {"file 4 s before the start counts", kSince - 4000, kSince, true},
      {"file 6 s before does not", kSince - 6000, kSince, false},
      {"day folder older than the grace hides a fresh log", kSince + 1000, kSince - 6000, false},
  };
  for (auto& c : cases) {
    TempDir home;
    codex_log(home.path(), "13", "a.jsonl", codex_first("/w") + codex_tokens(3, 1), c.file_ms, c.day_ms);
    // The day folder's time alone decides the third case: the file inside is newer than the start,
    // yet nothing is found.
    EXPECT_EQ(scan_agent_logs_in(home.path(), "codex", "/w", kSince).has_value(), c.found) << c.why;
  }
}

TEST(AgentUsage, CodexTokenLineForms) {
  struct Case {
    const char* why;
    std::string last;
    std::optional<uint64_t> tokens;
    std::optional<double> percent;
    std::optional<uint64_t> resets;
  } cases[] = {
      {"info null, limits present",
       Json{{"payload",
             {{"type", "token_count"},
              {"info", nullptr},
              {"rate_limits", {{"primary", {{"used_percent", 12.5}, {"resets_at", 5}}}}}}}}
           .dump(),
       0, 12.5, 5000},
      {"fractional reset time",
       Json{{"payload", {{"type", "token_count"}, {"rate_limits", {{"primary", {{"resets_at", 5.5}}}}}}}}.dump(), 0,
       std::nullopt, std::nullopt},
      {"newest token line broken", "{\"type\":\"token_count\", broken", std::nullopt, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    TempDir home;
    // Each log ends in CRLF, so a trailing carriage return must not break the last line.
    codex_log(home.path(), "13", "a.jsonl", codex_first("/w") + codex_tokens(9, 9) + c.last + "\r\n", kSince, kSince);
    auto u = scan_agent_logs_in(home.path(), "codex", "/w", kSince);
    // A case with no expected tokens expects no answer at all.
    ASSERT_EQ(u.has_value(), c.tokens.has_value()) << c.why;
    if (!u) continue;
    EXPECT_EQ(u->tokens, *c.tokens) << c.why;
    EXPECT_EQ(u->plan_percent, c.percent) << c.why;
    EXPECT_EQ(u->plan_resets_at, c.resets) << c.why;
  }
}

// cw and cr are the cache-creation and cache-read input counts; both count toward tokens.
std::string claude_line(const std::string& id, uint64_t in, uint64_t out, uint64_t cw = 0, uint64_t cr = 0) {
  return Json{{"type", "assistant"},
              {"message",
               {{"id", id},
                {"usage",
                 {{"input_tokens", in},
                  {"output_tokens", out},
                  {"cache_creation_input_tokens", cw},
                  {"cache_read_input_tokens", cr}}}}}}
             .dump() +
         "\n";
}

TEST(AgentUsage, ClaudeIncrementalDedupeAndShrink) {
  TempDir home;
  const std::string cwd = home.path().string() + "/proj x/";
  fs::path dir = home.path() / ".claude" / "projects" / claude_project_name(cwd);
  fs::create_directories(dir);
  fs::path log = dir / "conv.jsonl";
  // tokens = 10 + 5 + 100 + 1000 = 1115. The second m1 line is not added again, and the last line
  // mentions usage without being JSON.
  write_file(log, claude_line("m1", 10, 5, 100, 1000) + claude_line("m1", 10, 5) + "not json \"usage\"\n");
  write_file(dir / "old.jsonl", claude_line("z", 1, 1));
  // A log last written a minute before the start is not counted.
  set_mtime(dir / "old.jsonl", kSince - 60000);
  set_mtime(log, kSince);
  auto u = scan_agent_logs_in(home.path(), "claude", cwd, kSince);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 1115u);
  EXPECT_EQ(u->output, 5u);
  EXPECT_FALSE(u->plan_percent);

  // A half-written line waits for its line feed; a seen id stays counted once.
  std::string next = claude_line("m2", 1, 2);
  // Another m1 line, then only the first 20 bytes of m2 with no line feed.
  append(log, claude_line("m1", 10, 5) + next.substr(0, 20));
  set_mtime(log, kSince);
  u = scan_agent_logs_in(home.path(), "claude", cwd, kSince);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 1115u);
  // The rest of m2 arrives: 1115 + 1 + 2 = 1118 tokens and 5 + 2 = 7 output.
  append(log, next.substr(20));
  set_mtime(log, kSince);
  u = scan_agent_logs_in(home.path(), "claude", cwd, kSince);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 1118u);
  EXPECT_EQ(u->output, 7u);

  // The log shrinks (replaced): counted again from its start.
  write_file(log, claude_line("m1", 1, 1));
  set_mtime(log, kSince);
  u = scan_agent_logs_in(home.path(), "claude", cwd, kSince);
  ASSERT_TRUE(u);
  // m1 counts again after the shrink, so the ids already seen are forgotten along with the read
  // position: 1 + 1 = 2.
  EXPECT_EQ(u->tokens, 2u);
}

TEST(AgentUsage, ClaudeLogWithoutUsageCountsZero) {
  TempDir home;
  fs::path dir = home.path() / ".claude" / "projects" / claude_project_name("/p");
  fs::create_directories(dir);
  write_file(dir / "c.jsonl", "{\"type\":\"user\"}\n");
  set_mtime(dir / "c.jsonl", kSince);
  auto u = scan_agent_logs_in(home.path(), "claude", "/p", kSince);
  // A recent log without usage lines still answers, with 0 tokens.
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 0u);
}

// What this process has read through read and pread so far (/proc/self/io).
uint64_t bytes_read_so_far() {
  // rchar counts every byte returned by read-family calls, including those served from the page
  // cache. A missing file or field gives 0.
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The most this process has held in memory so far, in bytes.
uint64_t peak_memory() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A FIFO, device or socket where a log is expected answers null at once:
// nothing waits for a peer, and nothing reads without end.
TEST(AgentUsage, LogsThatAreNoRegularFilesAnswerAtOnce) {
  TempDir home;
  const std::string cwd = "/w";
  fs::path claude = home.path() / ".claude" / "projects" / claude_project_name(cwd) / "conv.jsonl";
  fs::path codex = home.path() / ".codex" / "sessions" / "2026" / "12" / "13" / "rollout.jsonl";
  fs::create_directories(claude.parent_path());
  fs::create_directories(codex.parent_path());
  // Each agent's special file sits exactly where that agent's log would be looked up.
  for (auto [agent, log] : {std::pair{"claude", claude}, std::pair{"codex", codex}}) {
    test::with_each_special_file(log, [&](const char* what) {
      auto answer = std::async(std::launch::async, [&] { return scan_agent_logs_in(home.path(), agent, cwd, kSince); });
      // The scan runs on its own thread so that a blocked read shows up as a timeout instead of
      // hanging the test. The future still waits for that thread before it is destroyed, hence the
      // writer below.
      bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      if (!answered) {
        // Frees the stuck reader so that the test can end.
        std::ofstream peer(log);
      }
      ASSERT_TRUE(answered) << agent << " " << what;
      // Every special file must answer with no value.
      EXPECT_FALSE(answer.get()) << agent << " " << what;
    });
  }
}

// A huge log (2 GiB of zeros without a line feed, a sparse file) costs each
// call a bounded read and bounded memory; it is not read whole on every
// call, and a line over the longest kept is skipped once, never re-read.
TEST(AgentUsage, HugeLogsAndOverlongLinesCostBoundedReads) {
  TempDir home;
  const std::string cwd = "/big";
  fs::path dir = home.path() / ".claude" / "projects" / claude_project_name(cwd);
  fs::create_directories(dir);
  fs::path log = dir / "conv.jsonl";
  write_file(log, "");
  // 2 GiB of zeros with no line feed; resize_file makes it sparse, so the test writes nothing to
  // disk.
  fs::resize_file(log, 2ull << 30);
  set_mtime(log, kSince);
  constexpr uint64_t kMiB = 1 << 20;
  const uint64_t memory_before = peak_memory();
  for (int call = 0; call < 3; ++call) {
    uint64_t before = bytes_read_so_far();
    auto u = scan_agent_logs_in(home.path(), "claude", cwd, kSince);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->tokens, 0u);
    // Each of three calls reads at most 65 MiB of the 2 GiB, so no call reads the whole log and
    // none starts over from its beginning.
    EXPECT_LE(bytes_read_so_far() - before, 65 * kMiB) << "call " << call;
  }
  // VmHWM only rises, so this bounds the peak over all three calls.
  EXPECT_LE(peak_memory() - memory_before, 32 * kMiB);

  // Usage lines around a 3 MiB line that would count too: the long one is
  // skipped, the others count.
  const std::string cwd2 = "/long";
  fs::path dir2 = home.path() / ".claude" / "projects" / claude_project_name(cwd2);
  fs::create_directories(dir2);
  fs::path log2 = dir2 / "conv.jsonl";
  std::string padded = claude_line("huge", 1000, 1000);
  // Inserted before the final "}\n", so the pad is a top-level field and the line stays valid JSON
  // with 2000 tokens.
  padded.insert(padded.size() - 2, ",\"pad\":\"" + std::string(3 * kMiB, 'x') + "\"");
  write_file(log2, claude_line("a", 1, 1) + padded + claude_line("b", 2, 2));
  set_mtime(log2, kSince);
  auto u = scan_agent_logs_in(home.path(), "claude", cwd2, kSince);
  ASSERT_TRUE(u);
  // a and b give 1 + 1 + 2 + 2 = 6; the 2000 of the padded line are skipped.
  EXPECT_EQ(u->tokens, 6u);

  // A 3 MiB line still being written: passed over once, not read again at
  // each call while it grows; the line after it counts.
  append(log2, std::string(3 * kMiB, 'y'));
  set_mtime(log2, kSince);
  ASSERT_TRUE(scan_agent_logs_in(home.path(), "claude", cwd2, kSince));
  append(log2, std::string(10, 'y'));
  set_mtime(log2, kSince);
  uint64_t before = bytes_read_so_far();
  u = scan_agent_logs_in(home.path(), "claude", cwd2, kSince);
  // After the long partial line was passed over once, the next call reads at most 64 KiB, so the 3
  // MiB are not read again.
  EXPECT_LE(bytes_read_so_far() - before, 64u * 1024);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 6u);
  // The line feed ends the long line, which is still skipped, and c adds 3 + 3: 6 + 6 = 12.
  append(log2, "\n" + claude_line("c", 3, 3));
  set_mtime(log2, kSince);
  u = scan_agent_logs_in(home.path(), "claude", cwd2, kSince);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->tokens, 12u);
}

TEST(AgentUsage, CommandArguments) {
  TempDir home;
  // HOME points at an empty folder, so the command finds no logs.
  test::ScopedEnv h("HOME", home.path().string());
  ASSERT_TRUE(install_commands());
  // A valid call with nothing found succeeds and answers JSON null.
  auto none = call_command("agent_usage", Json{{"agent", "codex"}, {"cwd", "/w"}, {"sinceMs", 5u}});
  ASSERT_TRUE(none.has_value());
  ASSERT_TRUE(none->ok) << none->json;
  EXPECT_EQ(none->json, "null");
  // A negative sinceMs is rejected, and so is a missing one below.
  auto bad = call_command("agent_usage", Json{{"agent", "codex"}, {"cwd", "/w"}, {"sinceMs", -1}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  auto missing = call_command("agent_usage", Json{{"agent", "codex"}, {"cwd", "/w"}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
}

}  // namespace
}  // namespace corvane
