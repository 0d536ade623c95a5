// usage_snapshot time per call beside `ps -e -o pid,ppid,nlwp,rss,time`.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/process.h"
#include "usage/usage.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr int kCalls = 200;
  UsageSampler sampler;
  const auto source = UsageSource::system();
  sampler.take({}, source);
  auto t0 = Clock::now();
  uint32_t procs = 0;
  for (int i = 0; i < kCalls; ++i) procs = sampler.take({}, source).procs;
  double ours = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kCalls;

  constexpr int kRuns = 20;
  platform::ProcessOptions ps;
  ps.argv = {"ps", "-e", "-o", "pid,ppid,nlwp,rss,time"};
  size_t rows = 0;
  t0 = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    auto r = platform::run_process(ps);
    if (!r) {
      std::printf("ps failed: %s\n", r.error().c_str());
      return 1;
    }
    rows = static_cast<size_t>(std::count(r->out.begin(), r->out.end(), '\n'));
  }
  double base = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kRuns;

  std::printf("usage_snapshot: %u processes in our tree, %zu in the system\n", procs, rows);
  std::printf("  usage_snapshot   %8.3f ms per call\n", ours);
  std::printf("  ps -e -o ...     %8.3f ms per run\n", base);
  std::printf("  ratio ps/ours    %8.2f\n", base / ours);
  return 0;
}
