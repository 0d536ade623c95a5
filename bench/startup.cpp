// Start-up: exec to the first top-level window mapped on the X display
// (MapNotify on the root window), and to the first frame with something
// drawn in that window (a mapped window stays one flat colour until its
// program paints), for Corvane and a VTE terminal (sakura), in interleaved
// pairs on the same display. Needs DISPLAY (bench/e2e.sh runs it under
// Xvfb). Usage: bench_startup <corvane binary> [pairs]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rounds.h"

namespace {

using corvane::bench::median;
using corvane::bench::ratio_text;
using Clock = std::chrono::steady_clock;

struct Start {
  double mapped_ms;
  std::optional<double> drawn_ms;
};

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Whether the top of the window (where both programs draw first: a title
// bar, a prompt) shows more than one flat colour: at least a few sampled
// pixels away from the most common one. A band, not the whole window, so
// that looking costs the display little.
bool drawn(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8) return false;
  const int band = std::min(a.height, 64);
  XImage* img = XGetImage(d, w, 0, 0, a.width, band, AllPlanes, ZPixmap);
  if (!img) return false;
  std::vector<unsigned long> samples;
  for (int y = 0; y < band; y += 2)
    for (int x = 0; x < a.width; x += 2) samples.push_back(XGetPixel(img, x, y) & 0xffffff);
  XDestroyImage(img);
  std::map<unsigned long, int> counts;
  for (auto p : samples) ++counts[p];
  unsigned long flat = std::max_element(counts.begin(), counts.end(), [](auto& x, auto& y) {
                         return x.second < y.second;
                       })->first;
  auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 255); };
  int away = 0;
  for (auto p : samples) {
    int diff = 0;
    for (int shift : {0, 8, 16}) diff += std::abs(channel(p, shift) - channel(flat, shift));
    if (diff > 48) ++away;
  }
  return away >= 20;
}

// Runs argv in a process group of its own; answers ms from exec to the
// first managed top-level window mapped and to its first drawn frame, or
// nothing when no window maps within 20 s.
std::optional<Start> time_start(Display* d, const std::vector<std::string>& argv, const std::string& home) {
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  auto start = Clock::now();
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  std::optional<Start> result;
  Window window = 0;
  int fd = ConnectionNumber(d);
  while (!result && Clock::now() - start < std::chrono::seconds(20)) {
    if (!XPending(d)) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 20000};
      select(fd + 1, &set, nullptr, nullptr, &tv);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify && !e.xmap.override_redirect) {
      result = Start{since(), std::nullopt};
      window = e.xmap.window;
    }
  }
  // Looked at every few milliseconds until something is drawn.
  while (result && Clock::now() - start < std::chrono::seconds(20)) {
    if (drawn(d, window)) {
      result->drawn_ms = since();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  kill(-pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Let the web processes and the display settle before the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_startup <corvane> [pairs]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::printf("start-up: no display (bench/e2e.sh runs this under Xvfb)\n");
    return 0;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSetErrorHandler(ignore_x_error);  // a window may go while it is looked at
  int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string home = std::filesystem::temp_directory_path() / ("corvane-bench-start-" + std::to_string(getpid()));
  std::filesystem::create_directories(home + "/.config/Corvane");
  std::ofstream(home + "/.config/Corvane/settings.json")
      << R"({"settingsVersion":3,"onboarded":true,"webgl":false})";
  std::vector<std::string> corvane = {argv[1]};
  std::vector<std::string> vte = {"sakura"};
  bool have_vte = std::system("command -v sakura >/dev/null 2>&1") == 0;

  // One start of each first: the disk cache and the web view's data folder.
  (void)time_start(d, corvane, home);
  if (have_vte) (void)time_start(d, vte, home);
  // Every run of each, and the runs of the pairs where both gave a figure.
  struct Figures {
    std::vector<double> ours, theirs, paired_ours, paired_theirs;
  } mapped, drawn_frame;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which goes first, so neither always has the warmer machine.
    std::optional<Start> a, b;
    if (i % 2 == 0) {
      a = time_start(d, corvane, home);
      if (have_vte) b = time_start(d, vte, home);
    } else {
      if (have_vte) b = time_start(d, vte, home);
      a = time_start(d, corvane, home);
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
