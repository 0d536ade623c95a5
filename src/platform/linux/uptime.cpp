#include "platform/uptime.h"
#include "platform/files.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace corvane::platform {

std::chrono::milliseconds since_process_start() {
  std::string stat = read_proc_file("/proc/self/stat").value_or("");
  // Field 22 (starttime) counts after the command name, which may hold blanks.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  long ticks = sysconf(_SC_CLK_TCK);
  double start_ms = static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(ticks > 0 ? ticks : 100);
  double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return std::chrono::milliseconds(static_cast<long long>(now_ms - start_ms));
}

}  // namespace corvane::platform
