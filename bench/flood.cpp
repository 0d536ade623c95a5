// Host resident memory while 1, 10 and 40 panes flood their terminals (`yes`)
// into bounded channel streams, with a page that acknowledges and one that
// has stalled. Each case runs in a process of its own, all at the same time,
// for 120 s (CORVANE_FLOOD_SECONDS to change it); the baseline is the
// process's memory before its panes start.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/flood_page.h"

using namespace corvane;
using namespace corvane::test;

namespace {

struct Case {
  int panes;
  FloodPage::Mode mode;
  const char* name;
};

std::string run_case(const Case& c, std::chrono::seconds duration) {
  uint64_t base = rss_bytes();
  uint64_t peak = base;
  uint64_t received = 0;
  {
    FloodRig rig;
    for (int i = 0; i < c.panes; ++i) rig.start(c.mode);
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < duration) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      peak = std::max(peak, rss_bytes());
    }
    for (auto& p : rig.pages) received += p->received();
  }
  uint64_t end = rss_bytes();
  char line[300];
  std::snprintf(line, sizeof line,
                "flood %2d panes, page %-12s: resident before %6.1f MiB, peak %6.1f MiB (+%.1f), after %6.1f MiB; "
                "%.0f MB reached the page; stream bound %llu MiB per pane, %llu MiB in all\n",
                c.panes, c.name, base / 1048576.0, peak / 1048576.0, (peak - base) / 1048576.0, end / 1048576.0,
                received / 1e6, static_cast<unsigned long long>(kChannelStreamLimit >> 20),
                static_cast<unsigned long long>(kStreamTotalLimit >> 20));
  return line;
}

}  // namespace

int main() {
  auto duration = flood_seconds(120);
  std::vector<Case> cases = {
      {1, FloodPage::Mode::Acknowledges, "acknowledges"},  {10, FloodPage::Mode::Acknowledges, "acknowledges"},
      {40, FloodPage::Mode::Acknowledges, "acknowledges"}, {1, FloodPage::Mode::Stalled, "stalled"},
      {10, FloodPage::Mode::Stalled, "stalled"},           {40, FloodPage::Mode::Stalled, "stalled"},
  };
  std::printf("flood: host memory over %lld s, %zu cases side by side\n", static_cast<long long>(duration.count()),
              cases.size());
  std::fflush(stdout);
  std::vector<std::pair<pid_t, int>> children;
  for (const auto& c : cases) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string line = run_case(c, duration);
      (void)!write(fds[1], line.data(), line.size());
      _exit(0);
    }
    close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  for (auto [pid, fd] : children) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    waitpid(pid, nullptr, 0);
    std::fputs(out.c_str(), stdout);
  }
  return 0;
}
