#pragma once
// Process and machine readings from /proc (or a prepared copy of it).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// One process of the system table. Times are in 100-nanosecond units:
// `start` since boot, `cpu` user + system time.
struct ProcRow {
  std::string name;  // the kernel's short command name
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t threads = 0;
  uint64_t start = 0;
  uint64_t cpu = 0;
};

struct ProcMemory {
  std::string exe_name;  // file name of the executable; empty when unreadable
  uint64_t private_bytes = 0;  // resident memory not shared with other processes
};

struct SystemTimes {
  uint64_t total = 0;  // all time of all processors, idle included (100 ns units)
  uint64_t busy = 0;   // total minus idle and I/O wait
};

struct MemoryStatus {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes
};

struct ProcFs {
  std::filesystem::path root = "/proc";

  // Every process, in the order of the folder listing.
  std::vector<ProcRow> process_table() const;
  // None when the process has gone.
  std::optional<ProcMemory> process_memory(uint32_t pid) const;
  std::optional<SystemTimes> system_times() const;
  std::optional<MemoryStatus> memory_status() const;
};

// Logical processors online (at least 1).
uint32_t processor_count();
uint32_t current_pid();

}  // namespace corvane::platform
