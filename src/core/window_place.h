#pragma once
// Where the main window may be put back: a saved place is used only when the
// window would still be reachable there on the screens the display has now.
#include <span>

namespace corvane {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// How much of the window's top strip, where the page draws the title bar,
// must lie on one screen for the user to take hold of it.
inline constexpr int kTitleStripHeight = 40;
inline constexpr int kGraspWidth = 64;
inline constexpr int kGraspHeight = 20;

bool window_place_on_screen(const ScreenRect& window, std::span<const ScreenRect> screens);

}  // namespace corvane
