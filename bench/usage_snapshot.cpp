// usage_snapshot time per call beside `ps -e -o pid,ppid,nlwp,rss,time`, in
// interleaved rounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "rounds.h"
#include "usage/usage.h"

using namespace corvane;

// Alternates 20 rounds of usage sampling with a `ps` of the whole system.
int main() {
  constexpr int kRounds = 20;
  constexpr int kCallsPerRound = 10;
  UsageSampler sampler;
  const auto source = UsageSource::system();
  // An untimed first take, so none of the timed ones is the sampler's first.
  sampler.take({}, source);
  uint32_t procs = 0;
  size_t rows = 0;
  platform::ProcessOptions ps;
  ps.argv = {"ps", "-e", "-o", "pid,ppid,nlwp,rss,time"};
  // Each round times ten take calls, then one ps run; alternate answers the two lists of round
  // times in that order.
  auto rounds = bench::alternate(kRounds, {bench::timed([&] {
                                             for (int i = 0; i < kCallsPerRound; ++i)
                                               procs = sampler.take({}, source).procs;
                                           }),
                                           bench::timed([&] {
                                             auto r = platform::run_process(ps);
                                             if (!r) {
                                               std::printf("ps failed: %s\n", r.error().c_str());
                                               std::exit(1);
                                             }
                                             // Counts output lines, the header included, so rows
                                             // is one more than the processes listed.
                                             rows = static_cast<size_t>(std::count(r->out.begin(), r->out.end(), '\n'));
                                           })});
  // Round times become per-call times: 5 ms for ten calls is 0.5 ms.
  for (double& ms : rounds[0]) ms /= kCallsPerRound;

  std::printf("usage_snapshot: %u processes in our tree, %zu in the system\n", procs, rows);
  std::printf("  usage_snapshot   %8.3f ms per call\n", bench::median(rounds[0]));
  std::printf("  ps -e -o ...     %8.3f ms per run\n", bench::median(rounds[1]));
  // Per round ps over ours: 5 ms against 0.5 ms gives 10.
  std::printf("  ratio ps/ours    %s\n", bench::ratio_text(rounds[1], rounds[0]).c_str());
  return 0;
}
