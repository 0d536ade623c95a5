// Start-up: exec to the first top-level window mapped on the X display
// (MapNotify on the root window), for Corvane and a VTE terminal (sakura),
// in interleaved pairs on the same display. Needs DISPLAY (bench/e2e.sh runs
// it under Xvfb). Usage: bench_startup <corvane binary> [pairs]
#include <X11/Xlib.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rounds.h"

namespace {

using corvane::bench::median;
using Clock = std::chrono::steady_clock;

// Runs argv in a process group of its own; answers ms from exec to the
// first managed top-level window mapped, or nothing after 20 s.
std::optional<double> time_to_map(Display* d, const std::vector<std::string>& argv, const std::string& home) {
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  auto start = Clock::now();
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
  std::optional<double> ms;
  int fd = ConnectionNumber(d);
  while (!ms && Clock::now() - start < std::chrono::seconds(20)) {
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
    if (e.type == MapNotify && !e.xmap.override_redirect)
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  kill(-pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Let the web processes and the display settle before the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return ms;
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
  int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string home = std::filesystem::temp_directory_path() / ("corvane-bench-start-" + std::to_string(getpid()));
  std::filesystem::create_directories(home + "/.config/Corvane");
  std::ofstream(home + "/.config/Corvane/settings.json")
      << R"({"settingsVersion":3,"onboarded":true,"webgl":false})";
  std::vector<std::string> corvane = {argv[1]};
  std::vector<std::string> vte = {"sakura"};
  bool have_vte = std::system("command -v sakura >/dev/null 2>&1") == 0;

  // One start of each first: the disk cache and the web view's data folder.
  (void)time_to_map(d, corvane, home);
  if (have_vte) (void)time_to_map(d, vte, home);
  std::vector<double> ours, theirs, ratios;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which goes first, so neither always has the warmer machine.
    std::optional<double> a, b;
    if (i % 2 == 0) {
      a = time_to_map(d, corvane, home);
      if (have_vte) b = time_to_map(d, vte, home);
    } else {
      if (have_vte) b = time_to_map(d, vte, home);
      a = time_to_map(d, corvane, home);
    }
    if (a) ours.push_back(*a);
    if (b) theirs.push_back(*b);
    if (a && b) ratios.push_back(*a / *b);
  }
  std::filesystem::remove_all(home);
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f..%.0f", v.empty() ? 0 : v.front(), v.empty() ? 0 : v.back());
    return std::string(buf);
  };
  std::printf("start-up exec->window mapped: corvane p50 %.0f ms (%s ms, %zu runs)\n", median(ours),
              range(ours).c_str(), ours.size());
  if (!have_vte) {
    std::printf("start-up baseline: sakura (VTE) is not installed (`make bench` installs it)\n");
    return 0;
  }
  std::printf("start-up baseline sakura (VTE): p50 %.0f ms (%s ms, %zu runs)\n", median(theirs), range(theirs).c_str(),
              theirs.size());
  std::sort(ratios.begin(), ratios.end());
  std::printf("start-up ratio corvane/VTE over %zu interleaved pairs: p50 %.2f (spread %.2f..%.2f); goal <= 1.6 and "
              "<= 800 ms\n",
              ratios.size(), median(ratios), ratios.empty() ? 0 : ratios.front(), ratios.empty() ? 0 : ratios.back());
  return 0;
}
