#pragma once
// CPU and memory of the program's own process tree, grouped per pane.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/proc_stats.h"
#include "pty/registry.h"

namespace corvane {

struct UsageProc {
  uint32_t pid = 0;
  std::string name;
  double cpu = 0;
  uint64_t mem = 0;
  uint32_t threads = 0;
  std::optional<uint32_t> pty_id;
};

struct UsageGroup {
  std::string kind;  // "pane", "ui", "hosts" or "app"
  std::optional<uint32_t> pty_id;
  double cpu = 0;
  uint64_t mem = 0;
  uint32_t procs = 0;
};

struct UsageSnapshot {
  uint32_t cpu_count = 1;
  double system_cpu = 0;
  uint64_t system_mem_used = 0;
  uint64_t system_mem_total = 0;
  double corvane_cpu = 0;
  uint64_t corvane_mem = 0;
  uint32_t procs = 0;
  uint32_t threads = 0;
  std::vector<UsageGroup> groups;
  std::vector<UsageProc> top;
};

using PanePids = std::vector<std::pair<uint32_t, pid_t>>;

// Where the readings come from: the live system, or prepared samples.
struct UsageSource {
  platform::ProcFs proc;
  uint32_t own_pid = 0;
  uint32_t cpu_count = 1;
  std::function<std::chrono::steady_clock::time_point()> now;

  static UsageSource system();
};

// Keeps the previous call's measurements, which CPU rates are computed against.
class UsageSampler {
 public:
  UsageSnapshot take(const PanePids& panes, const UsageSource& source);

 private:
  struct Sample {
    std::chrono::steady_clock::time_point start;
    std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> times;  // pid → (start, cpu)
    bool system_valid = false;
    uint64_t system_total = 0;
    uint64_t system_busy = 0;
  };
  std::mutex lock_;
  std::optional<Sample> sample_;
};

// The process-wide sampler over the live system.
UsageSnapshot take_usage_snapshot(const PanePids& panes);
OJson usage_snapshot_json(const UsageSnapshot& s);

}  // namespace corvane
