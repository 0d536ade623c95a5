#pragma once
// A program's start as the X display sees it: exec to its first top-level
// window mapped (MapNotify on the root window), what that window shows at
// once, and exec to its first frame with something drawn. For the start-up
// benchmark and the window tests; needs DISPLAY.
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// The top band of a window (where a title bar or a prompt is drawn first):
// its most common colour (0xRRGGBB) and how many sampled pixels are far
// from it.
struct WindowLook {
  unsigned long dominant = 0;
  int away = 0;
  // More than one flat colour: the program has drawn something.
  bool drawn() const { return away >= 20; }
};

struct FirstWindow {
  double mapped_ms = 0;
  WindowLook at_map;  // looked at as soon as the window maps
  std::optional<double> drawn_ms;
};

// Ignores X errors for the rest of the process: a window may go while it is
// looked at.
Display* open_display_for_watching();

std::optional<WindowLook> look_at(Display* display, Window window);

// Runs argv with HOME and the XDG folders under home, in a process group of
// its own, ended once it has drawn (or after 20 s). Nothing when no window
// maps in that time.
std::optional<FirstWindow> watch_start(Display* display, const std::vector<std::string>& argv, const std::string& home);

}  // namespace corvane::test
