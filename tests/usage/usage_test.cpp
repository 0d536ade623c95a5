/*
 * Checks UsageSampler against a prepared /proc tree and a fake clock, then against a real process
 * tree and the usage_snapshot command. FakeProc writes per-process stat, statm and exe files plus
 * system stat and meminfo under a temp folder, which fake_source makes the source's proc root.
 * take receives a map of pane id to process id. It counts the processes under the own pid, sorts
 * them into pane, ui and app groups, and builds a top list. CPU percentages come from tick
 * differences between two takes on the same sampler over the clock's elapsed time, so the first
 * take shows zero CPU.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "support/temp_dir.h"
#include "usage/usage.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Ticks per second: a process using one processor fully for one second gains kHz ticks.
const uint64_t kHz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));

// A prepared /proc: processes with their parent, threads, start and CPU ticks.
struct FakeProc {
  TempDir dir;
  struct P {
    std::string comm, exe;
    uint32_t ppid, threads;
    uint64_t start, ticks, rss_pages, shared_pages;
  };
  std::map<uint32_t, P> procs;

  void add(uint32_t pid, uint32_t ppid, std::string exe, uint64_t ticks = 0, uint32_t threads = 1) {
    // comm is cut to 15 characters, as the kernel does. start is 1000+pid, so each process has its
    // own start time. 100 resident minus 40 shared pages leaves 60 private pages.
    procs[pid] = {exe.substr(0, 15), exe, ppid, threads, 1000 + pid, ticks, 100, 40};
  }
  void system(uint64_t busy_ticks, uint64_t idle_ticks) {
    // Busy ticks go into the first (user) field and idle ticks into the fourth (idle) field.
    write_file(dir / "stat", "cpu  " + std::to_string(busy_ticks) + " 0 0 " + std::to_string(idle_ticks) +
                                 " 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  }
  void write() {
    // Removes the earlier process folders so a rewrite reflects only the current `procs`.
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.is_directory()) fs::remove_all(e.path());
    for (auto& [pid, p] : procs) {
      fs::path d = dir / std::to_string(pid);
      fs::create_directories(d);
      // utime sits in field 14, thread count in field 20 and start time in field 22; other fields
      // are fixed.
      write_file(d / "stat", std::to_string(pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) +
                                 " 1 1 0 -1 0 0 0 0 0 " + std::to_string(p.ticks) + " 0 0 0 20 0 " +
                                 std::to_string(p.threads) + " 0 " + std::to_string(p.start) + " 0 0\n");
      write_file(d / "statm",
                 "500 " + std::to_string(p.rss_pages) + " " + std::to_string(p.shared_pages) + " 1 0 1 0\n");
      // The link target's file name gives the full program name, unlike comm.
      fs::create_symlink("/usr/bin/" + p.exe, d / "exe");
    }
    if (!fs::exists(dir / "stat")) system(0, 0);
    // Used memory is 16000000 - 4000000 kB available, that is 12000000 kB; MemFree does not count.
    write_file(dir / "meminfo", "MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:    4000000 kB\n");
  }
};

struct Clock {
  // Starts at 100 seconds; tests move it forward between takes.
  std::chrono::steady_clock::time_point t{std::chrono::seconds(100)};
};

UsageSource fake_source(FakeProc& fp, Clock& clock, uint32_t own = 10, uint32_t cpus = 4) {
  UsageSource s;
  s.proc.root = fp.dir.path();
  s.own_pid = own;
  s.cpu_count = cpus;
  // Captures the clock by reference, so advancing it changes what later takes see.
  s.now = [&clock] { return clock.t; };
  return s;
}

// Finds a group by kind and pane id; the app and ui groups have no pane id.
const UsageGroup* group(const UsageSnapshot& s, const std::string& kind, std::optional<uint32_t> pane = {}) {
  for (auto& g : s.groups)
    if (g.kind == kind && g.pty_id == pane) return &g;
  return nullptr;
}

// The 60 private pages per fake process, in bytes.
const uint64_t kPrivate = 60 * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

TEST(UsageSnapshot, AttributionAndGroups) {
  FakeProc fp;
  fp.add(1, 0, "init");
  fp.add(10, 1, "corvane", 0, 7);
  fp.add(11, 10, "WebKitWebProcess", 0, 3);
  fp.add(12, 10, "webkitNETWORKprocess");
  fp.add(13, 10, "my-webkitwebprocess-helper");
  fp.add(20, 10, "bash");         // pane 1
  fp.add(21, 20, "node");         // below pane 1
  fp.add(22, 21, "git");          // below pane 1, registered for pane 2 too
  fp.add(30, 10, "zsh");          // pane 3
  fp.add(40, 1, "outsider");      // not ours
  fp.add(41, 40, "bash");         // registered pane, but outside our tree
  fp.write();
  Clock clock;
  UsageSampler sampler;
  // Pane 2's process already lies below pane 1, pane 4's lies outside the tree, and pane 5's pid
  // does not exist; none of them gets a group.
  auto s = sampler.take({{1, 20}, {2, 22}, {3, 30}, {4, 41}, {5, 99}}, fake_source(fp, clock));

  // Counts pid 10 and its seven descendants; 1, 40 and 41 are not below the own pid.
  EXPECT_EQ(s.procs, 8u);
  EXPECT_EQ(s.threads, 7u + 3 + 6);
  EXPECT_EQ(s.corvane_mem, 8 * kPrivate);
  EXPECT_EQ(s.system_mem_total, 16000000ull * 1024);
  EXPECT_EQ(s.system_mem_used, 12000000ull * 1024);
  EXPECT_EQ(s.cpu_count, 4u);
  EXPECT_EQ(s.system_cpu, 0.0);
  for (auto& p : s.top) EXPECT_EQ(p.cpu, 0.0) << p.name;

  ASSERT_TRUE(group(s, "pane", 1));
  EXPECT_EQ(group(s, "pane", 1)->procs, 3u);
  EXPECT_FALSE(group(s, "pane", 2));
  ASSERT_TRUE(group(s, "pane", 3));
  EXPECT_FALSE(group(s, "pane", 4));
  EXPECT_FALSE(group(s, "pane", 5));
  ASSERT_TRUE(group(s, "ui"));
  EXPECT_EQ(group(s, "ui")->procs, 2u);
  ASSERT_TRUE(group(s, "app"));
  // The ui group matches the web-process names regardless of case; "my-webkitwebprocess-helper"
  // stays in app.
  EXPECT_EQ(group(s, "app")->procs, 2u);  // the host and the look-alike
  // Pane 1 has three processes, 3 * kPrivate, more than any other group.
  EXPECT_EQ(s.groups.front().kind, "pane");  // largest memory first
  // The name is the executable's, not the kernel's 15-character one.
  bool web = false;
  for (auto& p : s.top) web |= p.name == "WebKitWebProcess";
  EXPECT_TRUE(web);

  auto json = usage_snapshot_json(s);
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpuCount", "systemCpu", "systemMemUsed", "systemMemTotal", "corvaneCpu",
                                            "corvaneMem", "procs", "threads", "groups", "top"}));
}

TEST(UsageSnapshot, CpuRatesAndReusedIds) {
  FakeProc fp;
  fp.add(10, 1, "corvane");
  fp.add(20, 10, "busy");
  fp.add(21, 10, "reused");
  fp.add(22, 10, "backwards", 500);
  fp.system(1000, 1000);
  fp.write();
  Clock clock;
  UsageSampler sampler;
  auto src = fake_source(fp, clock);
  // The first take only records ticks and start times as the baseline.
  sampler.take({}, src);

  // One second later: "busy" used one of four processors fully; 21 is now
  // another process with the same id; 22's time went backwards.
  clock.t += std::chrono::seconds(1);
  // kHz ticks over one second on four processors gives 100 * 1 / 4 = 25%.
  fp.procs[20].ticks = kHz;
  // A changed start time marks a new process with the same id, which has no baseline and so shows
  // 0.
  fp.procs[21].start += 7;
  fp.procs[21].ticks = kHz;
  fp.procs[22].ticks = 100;
  // Busy and idle each grew by 2 * kHz, so system CPU is 2 / 4 = 50%.
  fp.system(1000 + kHz * 2, 1000 + kHz * 2);
  fp.write();
  auto s = sampler.take({}, src);
  std::map<std::string, double> cpu;
  for (auto& p : s.top) cpu[p.name] = p.cpu;
  EXPECT_NEAR(cpu["busy"], 25.0, 1e-9);
  EXPECT_EQ(cpu["reused"], 0.0);
  EXPECT_EQ(cpu["backwards"], 0.0);
  EXPECT_NEAR(s.system_cpu, 50.0, 1e-9);
  EXPECT_NEAR(s.corvane_cpu, 25.0, 1e-9);
  EXPECT_EQ(s.top.front().name, "busy");

  clock.t += std::chrono::seconds(2);
  // Now 21 has a baseline: 2 * kHz ticks over 2 seconds on four processors gives 25%.
  fp.procs[21].ticks += kHz * 2;
  fp.write();
  s = sampler.take({}, src);
  for (auto& p : s.top) cpu[p.name] = p.cpu;
  EXPECT_NEAR(cpu["reused"], 25.0, 1e-9);
  EXPECT_EQ(s.system_cpu, 0.0);  // no system time passed
}

TEST(UsageSnapshot, TopListAndCaps) {
  FakeProc fp;
  fp.add(10, 1, "corvane");
  // Each child has two threads and, on one processor, later uses half of it.
  for (uint32_t i = 0; i < 29; ++i) fp.add(100 + i, 10, "p" + std::to_string(i), 0, 2);
  fp.write();
  Clock clock;
  UsageSampler sampler;
  auto src = fake_source(fp, clock, 10, 1);
  sampler.take({{1, 100}}, src);
  clock.t += std::chrono::seconds(1);
  for (uint32_t i = 0; i < 29; ++i) fp.procs[100 + i].ticks = kHz / 2;
  fp.write();
  // Process 100 is pane 1, leaving the other 28 children in the app group.
  auto s = sampler.take({{1, 100}}, src);
  EXPECT_EQ(s.procs, 30u);
  EXPECT_EQ(s.threads, 1u + 29 * 2);
  EXPECT_EQ(s.top.size(), 12u);
  // 29 * 50% would exceed one machine, so the total is capped at 100.
  EXPECT_EQ(s.corvane_cpu, 100.0);       // the total is capped
  EXPECT_NEAR(group(s, "app")->cpu, 28 * 50.0, 1e-6);  // a group is not
}

// A real tree: a busy child registered as a pane, with a child of its own.
TEST(UsageSnapshot, RealProcessTree) {
  // The child starts a sleeping background job and busy-loops.
  pid_t busy = fork();
  if (busy == 0) {
    // Its own process group lets kill(-busy) stop both the shell and its sleeping child.
    setpgid(0, 0);
    execlp("sh", "sh", "-c", "sleep 30 & while :; do :; done", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(busy, 0);
  // Set from the parent too, so the group exists before the parent may signal it.
  setpgid(busy, busy);
  UsageSampler sampler;
  auto src = UsageSource::system();
  // Wait (bounded) until the shell has started its sleeping child.
  UsageSnapshot s;
  // Polls up to 100 times at 20 ms until the pane shows both processes.
  for (int i = 0; i < 100; ++i) {
    s = sampler.take({{7, busy}}, src);
    if (group(s, "pane", 7) && group(s, "pane", 7)->procs == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Lets CPU time build up between this take and the last one.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  s = sampler.take({{7, busy}}, src);
  kill(-busy, SIGKILL);
  waitpid(busy, nullptr, 0);
  const UsageGroup* pane = group(s, "pane", 7);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->procs, 2u);
  // One processor's share at most; on a loaded machine it may get less.
  const double one_cpu = 100.0 / s.cpu_count;
  EXPECT_GT(pane->cpu, 0.0);
  // The 20% margin allows for timing error in the measurement.
  EXPECT_LE(pane->cpu, one_cpu * 1.2);
  ASSERT_FALSE(s.top.empty());
  EXPECT_EQ(s.top.front().pid, static_cast<uint32_t>(busy));
  EXPECT_EQ(s.top.front().pty_id, 7u);
  EXPECT_GT(s.system_mem_total, 0u);
  EXPECT_TRUE(group(s, "app"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(UsageSnapshot, CommandMeasuresTheHost) {
  // The command must be registered before call_command can find it.
  ASSERT_TRUE(install_commands());
  PtyState ptys;
  SharedState state{&ptys, nullptr, nullptr};
  auto a = call_command("usage_snapshot", Json::object(), &state);
  ASSERT_TRUE(a && a->ok) << (a ? a->json : "");
  Json j = Json::parse(a->json);
  EXPECT_GE(j["procs"].get<uint32_t>(), 1u);
  ASSERT_FALSE(j["groups"].empty());
  // With no panes open, the first group is app, without a pty id.
  EXPECT_EQ(j["groups"][0]["kind"], "app");
  EXPECT_TRUE(j["groups"][0]["ptyId"].is_null());
  bool self = false;
  // The command measures this test process itself, so its pid must be in the top list.
  for (auto& p : j["top"]) self |= p["pid"] == static_cast<uint32_t>(getpid());
  EXPECT_TRUE(self);
}

}  // namespace
}  // namespace corvane
