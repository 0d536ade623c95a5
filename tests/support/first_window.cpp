#include "support/first_window.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

Display* open_display_for_watching() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSetErrorHandler(ignore_x_error);
  return d;
}

std::optional<WindowLook> look_at(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8) return std::nullopt;
  // A band, not the whole window, so that looking costs the display little.
  const int band = std::min(a.height, 64);
  XImage* img = XGetImage(d, w, 0, 0, a.width, band, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  std::vector<unsigned long> samples;
  for (int y = 0; y < band; y += 2)
    for (int x = 0; x < a.width; x += 2) samples.push_back(XGetPixel(img, x, y) & 0xffffff);
  XDestroyImage(img);
  std::map<unsigned long, int> counts;
  for (auto p : samples) ++counts[p];
  WindowLook look;
  look.dominant =
      std::max_element(counts.begin(), counts.end(), [](auto& x, auto& y) { return x.second < y.second; })->first;
  auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 255); };
  for (auto p : samples) {
    int diff = 0;
    for (int shift : {0, 8, 16}) diff += std::abs(channel(p, shift) - channel(look.dominant, shift));
    if (diff > 48) ++look.away;
  }
  return look;
}

int count_colour(Display* d, Window w, unsigned long colour) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 8 || a.height < 8) return 0;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  int hits = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      unsigned long p = XGetPixel(img, x, y) & 0xffffff;
      int diff = 0;
      for (int shift : {0, 8, 16})
        diff += std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((colour >> shift) & 255));
      if (diff <= 24) ++hits;
    }
  XDestroyImage(img);
  return hits;
}

std::optional<FirstWindow> watch_start(Display* d, const std::vector<std::string>& argv, const std::string& home,
                                       std::optional<unsigned long> marker) {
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
    setenv("SHELL", "/bin/bash", 1);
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
  std::optional<FirstWindow> result;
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
      result = FirstWindow{since(), {}, std::nullopt};
      window = e.xmap.window;
      if (auto look = look_at(d, window)) result->at_map = *look;
    }
  }
  // Looked at every few milliseconds until something is drawn, then until
  // the marker shows.
  while (result && Clock::now() - start < std::chrono::seconds(20)) {
    if (!result->drawn_ms) {
      auto look = look_at(d, window);
      if (look && look->drawn()) result->drawn_ms = since();
    }
    // A marker block of a few cells: some hundred sampled pixels.
    if (marker && !result->marked_ms && count_colour(d, window, *marker) >= 100) result->marked_ms = since();
    if (result->drawn_ms && (!marker || result->marked_ms)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  kill(-pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Let the program's other processes and the display settle before the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return result;
}

}  // namespace corvane::test
