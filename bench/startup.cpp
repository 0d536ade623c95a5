// Start-up: exec to the first top-level window mapped on the X display
// (MapNotify on the root window), and to the first frame with something
// drawn in that window (a mapped window stays one flat colour until its
// program paints), for Corvane and a VTE terminal (sakura), in interleaved
// pairs on the same display. Needs DISPLAY (bench/e2e.sh runs it under
// Xvfb). Usage: bench_startup <corvane binary> [pairs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "rounds.h"
#include "support/first_window.h"

namespace {

using corvane::bench::median;
using corvane::bench::ratio_text;
using corvane::test::FirstWindow;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_startup <corvane> [pairs]\n");
    return 2;
  }
  Display* d = corvane::test::open_display_for_watching();
  if (!d) {
    std::printf("start-up: no display (bench/e2e.sh runs this under Xvfb)\n");
    return 0;
  }
  int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string home = std::filesystem::temp_directory_path() / ("corvane-bench-start-" + std::to_string(getpid()));
  std::filesystem::create_directories(home + "/.config/Corvane");
  std::ofstream(home + "/.config/Corvane/settings.json")
      << R"({"settingsVersion":3,"onboarded":true,"webgl":false})";
  std::vector<std::string> corvane = {argv[1]};
  std::vector<std::string> vte = {"sakura"};
  bool have_vte = std::system("command -v sakura >/dev/null 2>&1") == 0;

  // One start of each first: the disk cache and the web view's data folder.
  (void)corvane::test::watch_start(d, corvane, home);
  if (have_vte) (void)corvane::test::watch_start(d, vte, home);
  // Every run of each, and the runs of the pairs where both gave a figure.
  struct Figures {
    std::vector<double> ours, theirs, paired_ours, paired_theirs;
  } mapped, drawn_frame;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which goes first, so neither always has the warmer machine.
    std::optional<FirstWindow> a, b;
    if (i % 2 == 0) {
      a = corvane::test::watch_start(d, corvane, home);
      if (have_vte) b = corvane::test::watch_start(d, vte, home);
    } else {
      if (have_vte) b = corvane::test::watch_start(d, vte, home);
      a = corvane::test::watch_start(d, corvane, home);
    }
    auto add = [](Figures& f, std::optional<double> x, std::optional<double> y) {
      if (x) f.ours.push_back(*x);
      if (y) f.theirs.push_back(*y);
      if (x && y) {
        f.paired_ours.push_back(*x);
        f.paired_theirs.push_back(*y);
      }
    };
    add(mapped, a ? std::optional(a->mapped_ms) : std::nullopt, b ? std::optional(b->mapped_ms) : std::nullopt);
    add(drawn_frame, a ? a->drawn_ms : std::nullopt, b ? b->drawn_ms : std::nullopt);
  }
  std::filesystem::remove_all(home);
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f..%.0f", v.empty() ? 0 : v.front(), v.empty() ? 0 : v.back());
    return std::string(buf);
  };
  auto print = [&](const char* what, const Figures& f, const char* goal) {
    std::printf("start-up exec->%s: corvane p50 %.0f ms (%s ms, %zu runs)\n", what, median(f.ours), range(f.ours).c_str(),
                f.ours.size());
    if (!have_vte) return;
    std::printf("start-up exec->%s, baseline sakura (VTE): p50 %.0f ms (%s ms, %zu runs)\n", what, median(f.theirs),
                range(f.theirs).c_str(), f.theirs.size());
    std::printf("start-up exec->%s, ratio corvane/VTE in interleaved pairs: %s%s\n", what,
                ratio_text(f.paired_ours, f.paired_theirs).c_str(), goal);
  };
  print("window mapped", mapped, "; goal <= 1.6 and <= 800 ms");
  print("first frame drawn", drawn_frame, "");
  if (!have_vte) std::printf("start-up baseline: sakura (VTE) is not installed (`make bench` installs it)\n");
  return 0;
}
