// Pane throughput, echo latency and memory, each beside a bare read loop on
// the same kind of pseudo terminal in the same run.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "env/environment.h"
#include "platform/pty.h"
#include "pty/registry.h"
#include "pty/spawn.h"
#include "rounds.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

// 64 MiB is 67108864 bytes; each `yes` line is 79 digits plus its newline, 80 columns.
constexpr uint64_t kFloodBytes = 64ull << 20;
// Rounds of bare and pane taken in alternation; medians and ratios are over these.
constexpr int kPairs = 5;
// 80-column lines, as a build log or a `cat` of source prints them.
const std::string kFlood =
    "yes 0123456789012345678901234567890123456789012345678901234567890123456789012345678 | head -c " +
    std::to_string(kFloodBytes);

// User plus system CPU of this process's threads; RUSAGE_SELF leaves out the child shell and
// `yes`, so only host work is counted.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmRSS is in kB; stol skips the leading spaces and stops at " kB". Answers 0 if the line is not
// found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

struct Figures {
  double seconds = 0, cpu = 0;
  uint64_t bytes = 0;
  // Decimal megabytes: 67108864 bytes in 0.5 s gives about 134.2 MB/s.
  double mbps() const { return double(bytes) / 1e6 / seconds; }
  // CPU seconds scaled to a GiB: 0.5 s for 64 MiB is 0.5 / (1/16) = 8 s/GiB.
  double cpu_per_gib() const { return cpu / (double(bytes) / double(1ull << 30)); }
};

// The same command read by a plain loop: the ceiling for the pane.
Figures bare_read(const std::string& script) {
  auto console = platform::PtyConsole::open(40, 120);
  platform::PtyCommand cmd{"/bin/sh", {"-c", script}, own_environment(), std::nullopt};
  auto child = (*console)->spawn(cmd);
  auto reader = (*console)->clone_reader();
  std::vector<char> buf(64 << 10);
  Figures f;
  auto t0 = Clock::now();
  double c0 = cpu_seconds();
  // The loop below ends only on a failed or zero-byte read; resetting the console once the child
  // has exited is what it relies on for that.
  std::thread waiter([&] {
    (*child)->wait();
    console->reset();
  });
  for (;;) {
    auto n = reader->read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    f.bytes += *n;
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = cpu_seconds() - c0;
  waiter.join();
  return f;
}

// A page side that counts bytes and acknowledges them, at once or late.
struct CountingPage {
  // Registry the pane lives in; send and the acker look the pane up here by id.
  PtyState ptys;
  std::mutex lock;
  std::condition_variable done;
  // Guarded by lock; read by other threads under it.
  uint64_t bytes = 0;
  uint64_t peak_unacked = 0;
  bool acknowledge = true;
  // The pane's id while it runs; close sets it to 0, which is what wait_end waits for.
  std::atomic<uint32_t> id{0};

  std::shared_ptr<ByteChannel> channel() {
    auto ch = std::make_shared<ByteChannel>();
    ch->send = [this](std::string_view b) {
      uint32_t pane = id.load();
      // Sampled under the pane's flow lock before this batch is acknowledged, so the peak includes
      // the batch in hand.
      if (auto p = find_pane(ptys, pane); p) {
        std::lock_guard g((*p)->flow->lock);
        peak_unacked = std::max(peak_unacked, (*p)->flow->unacked);
      }
      {
        std::lock_guard g(lock);
        bytes += b.size();
      }
      // Read without the lock; callers set it before spawn.
      if (acknowledge) ack_pane(ptys, pane, b.size());
      return true;
    };
    ch->close = [this] {
      std::lock_guard g(lock);
      id = 0;
      done.notify_all();
    };
    return ch;
  }

  uint32_t spawn(const std::string& script) {
    SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    spec.cols = 120;
    spec.rows = 40;
    // Set before start_pty so send can find the pane from its very first batch; it relies on the
    // registry handing out next_id + 1.
    id = ptys.next_id->load() + 1;
    auto r = start_pty(ptys, spec, channel());
    if (!r) {
      std::fprintf(stderr, "spawn failed: %s\n", r.error().c_str());
      // A failed spawn ends the whole benchmark rather than reporting empty figures.
      std::exit(1);
    }
    return *r;
  }

  void wait_end() {
    std::unique_lock g(lock);
    done.wait(g, [&] { return id.load() == 0; });
  }
};

// Unlike bare_read, the span here starts before the spawn and ends when the channel closes.
Figures pane_read(const std::string& script) {
  CountingPage page;
  Figures f;
  auto t0 = Clock::now();
  double c0 = cpu_seconds();
  page.spawn(script);
  page.wait_end();
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = cpu_seconds() - c0;
  f.bytes = page.bytes;
  return f;
}

// Each pair runs bare then pane, so both see the same machine load; printed figures are medians
// over the pairs and ratios are per pair.
void throughput() {
  std::vector<double> bare_speed, pane_speed, bare_cpu, pane_cpu;
  for (int i = 0; i < kPairs; ++i) {
    auto bare = bare_read(kFlood);
    auto pane = pane_read(kFlood);
    bare_speed.push_back(bare.mbps());
    pane_speed.push_back(pane.mbps());
    bare_cpu.push_back(bare.cpu_per_gib());
    pane_cpu.push_back(pane.cpu_per_gib());
  }
  std::printf("throughput, 64 MiB of 80-column lines through `yes | head`, %d interleaved pairs:\n", kPairs);
  std::printf("  bare read loop: %7.1f MB/s  %5.2f host CPU s/GiB\n", bench::median(bare_speed),
              bench::median(bare_cpu));
  std::printf("  pane:           %7.1f MB/s  %5.2f host CPU s/GiB\n", bench::median(pane_speed),
              bench::median(pane_cpu));
  std::printf("  pane / bare:    speed %s\n", bench::ratio_text(pane_speed, bare_speed).c_str());
  std::printf("                  CPU   %s\n", bench::ratio_text(pane_cpu, bare_cpu).c_str());
}

// Takes a copy, sorts it and picks by index: with 400 samples, p50 is element 200 and p99 element
// 396.
std::pair<double, double> percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

constexpr int kKeys = 400;  // per round
// Raw mode without echo sends each written byte back once from cat; "R" marks that the shell has
// got that far, and exec leaves cat as the only process.
const std::string kEcho = "stty raw -echo; echo R; exec cat";

// Keystrokes through `cat` in raw mode: write one byte, wait for its echo.
std::vector<double> pane_echo() {
  std::mutex m;
  std::condition_variable cv;
  std::string seen;
  PtyState ptys;
  auto ch = std::make_shared<ByteChannel>();
  // Appends under m and wakes wait_for, which compares the total length with a target.
  ch->send = [&](std::string_view b) {
    std::lock_guard g(m);
    seen.append(b);
    cv.notify_all();
    return true;
  };
  ch->close = [] {};
  // 80 by 24, the size bare_echo opens its console with.
  SpawnSpec spec{"/bin/sh", {"-c", kEcho}, {}, std::nullopt, 80, 24};
  uint32_t id = *start_pty(ptys, spec, ch);
  auto wait_for = [&](size_t n) {
    std::unique_lock g(m);
    cv.wait(g, [&] { return seen.size() >= n; });
  };
  wait_for(2);  // "R\n": raw mode has no output processing
  std::vector<double> us;
  for (int i = 0; i < kKeys; ++i) {
    // Length taken before the write, so the byte's echo is the first thing past it.
    size_t before;
    {
      std::lock_guard g(m);
      before = seen.size();
    }
    auto t0 = Clock::now();
    (void)write_to_pane(ptys, id, "k");
    wait_for(before + 1);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  (void)kill_pane(ptys, id);
  // Polls up to 500 times 5 ms, 2.5 s, for the pane to leave the registry before the locals that
  // send captures by reference go out of scope.
  for (int i = 0; i < 500 && find_pane(ptys, id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return us;
}

std::vector<double> bare_echo() {
  auto console = platform::PtyConsole::open(24, 80);
  platform::PtyCommand cmd{"/bin/sh", {"-c", kEcho}, own_environment(), std::nullopt};
  auto child = *(*console)->spawn(cmd);
  auto reader = *(*console)->clone_reader();
  auto writer = *(*console)->take_writer();
  char buf[4096];
  size_t got = 0;
  while (got < 2) got += reader.read(buf, sizeof buf).value_or(0);
  std::vector<double> us;
  for (int i = 0; i < kKeys; ++i) {
    auto t0 = Clock::now();
    (void)writer.write_all("k");
    (void)reader.read(buf, sizeof buf);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  child->kill_tree();
  child->wait();
  return us;
}

// Per pair, bare before pane; the figures are the medians over the pairs of each run's p50 and
// p99.
void echo_latency() {
  std::vector<double> bare50, bare99, pane50, pane99;
  for (int i = 0; i < kPairs; ++i) {
    auto [b50, b99] = percentiles(bare_echo());
    auto [p50, p99] = percentiles(pane_echo());
    bare50.push_back(b50), bare99.push_back(b99), pane50.push_back(p50), pane99.push_back(p99);
  }
  std::printf("keystroke echo through `cat`, %d keys in each of %d interleaved pairs:\n", kKeys, kPairs);
  std::printf("  bare: p50 %7.1f us  p99 %7.1f us\n", bench::median(bare50), bench::median(bare99));
  std::printf("  pane: p50 %7.1f us  p99 %7.1f us\n", bench::median(pane50), bench::median(pane99));
  std::printf("  pane / bare of the p50s: %s\n", bench::ratio_text(pane50, bare50).c_str());
  std::printf("  pane / bare of the p99s: %s\n", bench::ratio_text(pane99, bare99).c_str());
}

// With no immediate acknowledgement, the acker returns credit every 200 ms for all bytes counted
// since its last acknowledgement, so peak_unacked shows how far output runs ahead of
// acknowledgements.
void late_acknowledgements() {
  CountingPage page;
  page.acknowledge = false;
  std::atomic<bool> stop{false};
  // Acknowledges what arrived, 200 ms late, in one piece.
  std::thread acker([&] {
    uint64_t acked = 0;
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      uint64_t seen;
      {
        std::lock_guard g(page.lock);
        seen = page.bytes;
      }
      // Once close has set the id to 0 there is no pane to acknowledge.
      if (uint32_t id = page.id.load()) ack_pane(page.ptys, id, seen - acked);
      acked = seen;
    }
  });
  page.spawn("yes | head -c " + std::to_string(64ull << 20));
  page.wait_end();
  stop = true;
  acker.join();
  std::printf(
      "late acknowledgements (200 ms), 64 MiB: peak unacknowledged %.2f MiB (bound: 4 MiB + one batch of ~1 MiB)\n",
      double(page.peak_unacked) / double(1 << 20));
}

// `yes` never ends and nothing is acknowledged; resident memory is sampled every 50 ms for 10 s,
// then the pane is killed and its close awaited.
void no_acknowledgements() {
  CountingPage page;
  page.acknowledge = false;
  long base = rss_kib();
  long peak = base;
  uint32_t id = page.spawn("yes");
  auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    peak = std::max(peak, rss_kib());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  uint64_t sent;
  {
    std::lock_guard g(page.lock);
    sent = page.bytes;
  }
  (void)kill_pane(page.ptys, id);
  page.wait_end();
  std::printf("no acknowledgements, `yes` for 10 s: %.1f MiB sent, resident memory %+.1f MiB at peak (from %.1f MiB)\n",
              double(sent) / double(1 << 20), double(peak - base) / 1024.0, double(base) / 1024.0);
}

}  // namespace

// Runs every figure, or those named on the command line.
int main(int argc, char** argv) {
  (void)system_environment();  // the login shell's PATH, asked once, outside the figures
  // Each name is the command-line word that selects its figure.
  std::vector<std::pair<std::string, void (*)()>> figures = {{"throughput", throughput},
                                                             {"echo", echo_latency},
                                                             {"late", late_acknowledgements},
                                                             {"memory", no_acknowledgements}};
  // With no arguments every figure runs; otherwise those named, always in this table's order.
  for (auto& [name, run] : figures)
    if (argc < 2 || std::find(argv + 1, argv + argc, name) != argv + argc) run();
}
