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
  // Exec to the first frame showing the marker colour anywhere in the window
  // (a shell prompt drawn in it), when one was asked for.
  std::optional<double> marked_ms;
};

// Ignores X errors for the rest of the process: a window may go while it is
// looked at.
Display* open_display_for_watching();

std::optional<WindowLook> look_at(Display* display, Window window);

// How many pixels of the whole window, sampled every other one, are the
// colour 0xRRGGBB (within a small distance).
int count_colour(Display* display, Window window, unsigned long colour);

// Runs argv with HOME and the XDG folders under home and SHELL=/bin/bash, in
// a process group of its own, ended once it has drawn and, with a marker,
// once the marker colour shows (or after 20 s). Nothing when no window maps
// in that time.
std::optional<FirstWindow> watch_start(Display* display, const std::vector<std::string>& argv, const std::string& home,
                                       std::optional<unsigned long> marker = std::nullopt);

}  // namespace corvane::test
