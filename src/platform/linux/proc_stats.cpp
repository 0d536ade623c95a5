/*
 * Reads process and system figures from the /proc-style tree under ProcFs's root and turns clock
 * ticks into 100-nanosecond units and pages or kilobytes into bytes. Each method reads one small
 * file with read_small, splits it with for_each_field and parses whole-number fields with
 * parse_u64. A file that cannot be read or parsed yields nullopt or is skipped, so a process that
 * exits mid-scan just drops out of the table. The only state kept between calls is the cached
 * clock rate and page size.
 */
#include "platform/proc_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"

namespace corvane::platform {
namespace fs = std::filesystem;

namespace {

// Small /proc files are read with one read into a stack buffer.
bool read_small(const fs::path& p, std::string& out, size_t cap = 8192) {
  unique_fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  out.resize(cap);
  size_t got = 0;
  // Reads until end of file or until cap bytes; anything past cap is dropped without error, so
  // callers pick a cap larger than the file they expect.
  while (got < cap) {
    ssize_t n = ::read(fd.get(), out.data() + got, cap - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

uint64_t ticks_to_100ns(uint64_t ticks) {
  // Computed once; 100 is used when sysconf gives no rate. At 100 ticks a second each tick is
  // 100000 units, 10 ms.
  static const uint64_t hz = [] {
    long v = sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<uint64_t>(v) : 100;
  }();
  return ticks * (10000000 / hz);
}

bool parse_u64(std::string_view s, uint64_t& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole view must be digits, so an empty field or one like "12kB" fails.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Splits at blanks.
template <class F>
void for_each_field(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\n') ++i;
    // The callback returns false to stop the walk early.
    if (i > b && !f(s.substr(b, i - b))) return;
  }
}

// "pid (comm) state ppid ..." where comm may hold blanks and parentheses.
std::optional<ProcRow> parse_stat(uint32_t pid, std::string_view s) {
  size_t open = s.find('(');
  // The last ')' ends the name, since the name itself may hold ')'.
  size_t close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcRow row;
  row.pid = pid;
  row.name = std::string(s.substr(open + 1, close - open - 1));
  uint64_t ppid = 0, utime = 0, stime = 0, threads = 0, start = 0;
  int idx = 0;  // 0 is the state field (field 3 of proc(5))
  bool ok = true;
  for_each_field(s.substr(close + 1), [&](std::string_view f) {
    // idx counts from the state field, so proc(5) field N is idx N-3: ppid 4, utime 14, stime 15,
    // num_threads 20, starttime 22.
    switch (idx) {
      case 1: ok &= parse_u64(f, ppid); break;
      case 11: ok &= parse_u64(f, utime); break;
      case 12: ok &= parse_u64(f, stime); break;
      case 17: ok &= parse_u64(f, threads); break;
      case 19: ok &= parse_u64(f, start); break;
      default: break;
    }
    // Stops after idx 19; a line with fewer fields leaves idx below 20 and is rejected.
    return ++idx <= 19;
  });
  if (!ok || idx < 20) return std::nullopt;
  row.ppid = static_cast<uint32_t>(ppid);
  row.threads = static_cast<uint32_t>(threads);
  row.cpu = ticks_to_100ns(utime + stime);
  row.start = ticks_to_100ns(start);
  return row;
}

}  // namespace

std::vector<ProcRow> ProcFs::process_table() const {
  std::vector<ProcRow> rows;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  std::string buf;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    uint64_t pid = 0;
    // Only numeric entries are processes; the rest of the tree is skipped.
    if (!parse_u64(name, pid) || pid > UINT32_MAX) continue;
    if (!read_small(it->path() / "stat", buf, 4096)) continue;
    if (auto row = parse_stat(static_cast<uint32_t>(pid), buf)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::optional<ProcMemory> ProcFs::process_memory(uint32_t pid) const {
  const fs::path dir = root / std::to_string(pid);
  std::string buf;
  if (!read_small(dir / "statm", buf, 512)) return std::nullopt;
  uint64_t v[3] = {0, 0, 0};
  int i = 0;
  for_each_field(buf, [&](std::string_view f) {
    // A field that fails to parse stays 0 instead of failing the call.
    parse_u64(f, v[i]);
    return ++i < 3;
  });
  if (i < 3) return std::nullopt;
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  ProcMemory m;
  // statm gives size, resident and shared pages; private is resident minus shared, floored at 0,
  // e.g. (5000 - 1200) * 4096 bytes.
  m.private_bytes = (v[1] > v[2] ? v[1] - v[2] : 0) * page;
  std::error_code ec;
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  // The link may be unreadable, as for kernel threads, leaving exe_name unset.
  if (!ec) {
    std::string n = exe.filename().string();
    // Ten characters, the length of " (deleted)".
    if (n.ends_with(" (deleted)")) n.resize(n.size() - 10);
    m.exe_name = std::move(n);
  }
  return m;
}

std::optional<SystemTimes> ProcFs::system_times() const {
  std::string buf;
  if (!read_small(root / "stat", buf, 4096) || !buf.starts_with("cpu ")) return std::nullopt;
  std::string_view line(buf);
  // Keeps only the aggregate "cpu" line's numbers.
  line = line.substr(4, line.find('\n') - 4);
  // user nice system idle iowait irq softirq steal (guest time is inside user)
  uint64_t f[8] = {};
  int i = 0;
  bool ok = true;
  for_each_field(line, [&](std::string_view s) {
    ok &= parse_u64(s, f[i]);
    return ++i < 8;
  });
  // At least the first four counters are needed; missing later ones stay 0.
  if (!ok || i < 4) return std::nullopt;
  uint64_t total = 0;
  for (uint64_t x : f) total += x;
  // Idle plus iowait counts as idle, so busy is everything else, e.g. total 1000, idle 700, iowait
  // 50 gives busy 250.
  uint64_t idle = f[3] + f[4];
  return SystemTimes{ticks_to_100ns(total), ticks_to_100ns(total - idle)};
}

std::optional<MemoryStatus> ProcFs::memory_status() const {
  std::string buf;
  if (!read_small(root / "meminfo", buf, 16384)) return std::nullopt;
  std::optional<uint64_t> total, avail;
  std::string_view s(buf);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, (nl == std::string_view::npos ? s.size() : nl) - pos);
    pos = nl == std::string_view::npos ? s.size() : nl + 1;
    auto value = [&](std::string_view key) -> std::optional<uint64_t> {
      if (!line.starts_with(key)) return std::nullopt;
      uint64_t v = 0;
      bool got = false;
      for_each_field(line.substr(key.size()), [&](std::string_view f) {
        got = parse_u64(f, v);
        return false;
      });
      // meminfo gives kilobytes; only the first field after the key is read.
      return got ? std::optional<uint64_t>(v * 1024) : std::nullopt;
    };
    if (auto v = value("MemTotal:")) total = v;
    if (auto v = value("MemAvailable:")) avail = v;
  }
  if (!total || !avail) return std::nullopt;
  return MemoryStatus{*total, *avail};
}

uint32_t processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Never reports fewer than one processor.
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

uint32_t current_pid() { return static_cast<uint32_t>(getpid()); }

}  // namespace corvane::platform
