#include "support/first_window.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The display's next event, or nothing once the deadline has passed.
std::optional<XEvent> next_event(Display* d, Clock::time_point deadline) {
  int fd = ConnectionNumber(d);
  while (!XPending(d)) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
  XEvent e;
  XNextEvent(d, &e);
  return e;
}

// A pixel as 0xRRGGBB. Read straight from the image where it holds 32-bit
// pixels in this machine's byte order: XGetPixel's call per pixel made each
// look at a whole window cost milliseconds.
unsigned long pixel_at(XImage* img, int x, int y) {
  constexpr bool little = std::endian::native == std::endian::little;
  if (img->bits_per_pixel == 32 && (img->byte_order == LSBFirst) == little) {
    uint32_t p;
    std::memcpy(&p, img->data + static_cast<size_t>(y) * img->bytes_per_line + static_cast<size_t>(x) * 4, 4);
    return p & 0xffffff;
  }
  return XGetPixel(img, x, y) & 0xffffff;
}

// A whole window's image, read into memory shared with the display where it
// offers that: through the socket, each look cost the watcher and the
// display some megabytes of copying and fresh memory, on the cores the
// watched program starts on.
class WindowImage {
 public:
  // The image, or null; valid until the next read.
  XImage* read(Display* d, Window w, int width, int height) {
    drop_copy();
    if (shared(d, width, height) && XShmGetImage(d, w, img_, 0, 0, AllPlanes)) return img_;
    copy_ = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    return copy_;
  }

 private:
  bool shared(Display* d, int width, int height) {
    if (img_ && d == d_ && img_->width == width && img_->height == height) return true;
    release();
    if (!XShmQueryExtension(d)) return false;
    img_ = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap, nullptr,
                           &info_, width, height);
    if (!img_) return false;
    d_ = d;
    int id = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (id < 0) return release(), false;
    void* at = shmat(id, nullptr, 0);
    if (at != reinterpret_cast<void*>(-1)) {
      info_.shmid = id;
      info_.shmaddr = img_->data = static_cast<char*>(at);
      info_.readOnly = False;
      attached_ = XShmAttach(d, &info_);
      XSync(d, False);
    }
    // Freed once the display and this process let go of it, also should
    // this process die first.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached_) return release(), false;
    return true;
  }

  void release() {
    if (attached_) XShmDetach(d_, &info_);
    if (info_.shmaddr) shmdt(info_.shmaddr);
    if (img_) {
      img_->data = nullptr;
      XDestroyImage(img_);
    }
    img_ = nullptr;
    info_ = {};
    attached_ = false;
  }

  void drop_copy() {
    if (copy_) XDestroyImage(copy_);
    copy_ = nullptr;
  }

  Display* d_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* img_ = nullptr;
  XImage* copy_ = nullptr;
  bool attached_ = false;
};

WindowImage window_image;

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
    for (int x = 0; x < a.width; x += 2) samples.push_back(pixel_at(img, x, y));
  XDestroyImage(img);
  std::map<unsigned long, int> counts;
  for (auto p : samples) ++counts[p];
  WindowLook look;
  look.dominant = std::max_element(counts.begin(), counts.end(), [](auto& x, auto& y) {
                    return x.second < y.second;
                  })->first;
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
  XImage* img = window_image.read(d, w, a.width, a.height);
  if (!img) return 0;
  int hits = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      unsigned long p = pixel_at(img, x, y);
      int diff = 0;
      for (int shift : {0, 8, 16})
        diff += std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((colour >> shift) & 255));
      if (diff <= 24) ++hits;
    }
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
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  std::optional<FirstWindow> result;
  Window window = 0;
  const auto give_up = start + std::chrono::seconds(20);
  while (!result) {
    auto e = next_event(d, give_up);
    if (!e) break;
    if (e->type == MapNotify && !e->xmap.override_redirect) {
      result = FirstWindow{since(), {}, std::nullopt};
      window = e->xmap.window;
      if (auto look = look_at(d, window)) result->at_map = *look;
    }
  }
  // Looked at again each time the program draws into the window (X Damage),
  // until something is drawn and then until the marker shows. Looking
  // costs a whole window's image: polling for it every few milliseconds took
  // a good part of two cores while a slow program started, and none while a
  // quick one did. Without Damage, or should the program draw where Damage
  // does not report it, the window is still looked at every 50 ms.
  int damage_event = 0, damage_error = 0;
  Damage damage = 0;
  if (result && XDamageQueryExtension(d, &damage_event, &damage_error))
    damage = XDamageCreate(d, window, XDamageReportNonEmpty);
  while (result && Clock::now() < give_up) {
    if (!result->drawn_ms) {
      auto look = look_at(d, window);
      if (look && look->drawn()) result->drawn_ms = since();
    }
    // A marker block of a few cells: some hundred sampled pixels.
    if (marker && !result->marked_ms && count_colour(d, window, *marker) >= 100) result->marked_ms = since();
    if (result->drawn_ms && (!marker || result->marked_ms)) break;
    auto limit = Clock::now() + std::chrono::milliseconds(damage ? 50 : 4);
    bool damaged = false;
    while (!damaged) {
      auto e = next_event(d, limit);
      if (!e) break;
      damaged = damage && e->type == damage_event + XDamageNotify;
    }
    // Emptied so that the next drawing reports again; anything drawn from
    // here on is seen by the look that follows or reported anew.
    if (damaged) XDamageSubtract(d, damage, None, None);
  }
  if (damage) XDamageDestroy(d, damage);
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
