#include "core/window_place.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

TEST(WindowPlace, OnlyAPlaceWhoseTitleBarCanBeReachedIsOnAScreen) {
  const std::vector<ScreenRect> one{{0, 0, 1600, 1000}};
  // A second screen to the right, lower than the first.
  const std::vector<ScreenRect> two{{0, 0, 1600, 1000}, {1600, 200, 1280, 800}};
  struct Case {
    ScreenRect window;
    const std::vector<ScreenRect>* screens;
    bool on;
  } cases[] = {
      {{60, 140, 1320, 840}, &one, true},
      {{0, 0, 1600, 1000}, &one, true},
      // Hanging off the right and bottom, its title bar's left end still shown.
      {{1530, 980, 1320, 840}, &one, true},
      {{1540, 100, 1320, 840}, &one, false},
      {{100, 985, 1320, 840}, &one, false},
      // Above the top: the title bar is out of reach even though the rest shows.
      {{100, -30, 1320, 840}, &one, false},
      {{100, -15, 1320, 840}, &one, true},
      // Left of the screen: only the last 64 pixels of the title bar count.
      {{-1256, 100, 1320, 840}, &one, true},
      {{-1260, 100, 1320, 840}, &one, false},
      // On a screen that has been unplugged since.
      {{1700, 300, 1000, 700}, &two, true},
      {{1700, 300, 1000, 700}, &one, false},
      // In the gap above the lower second screen, and just inside it.
      {{1700, 100, 1000, 700}, &two, false},
      {{1700, 190, 1000, 700}, &two, true},
      {{60, 140, 0, 840}, &one, false},
      {{2147483000, 2147483000, 16384, 16384}, &one, false},
      {{-2147483000, -2147483000, 16384, 16384}, &one, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_place_on_screen(c.window, *c.screens), c.on)
        << c.window.x << "," << c.window.y << " " << c.window.width << "x" << c.window.height << " on "
        << c.screens->size() << " screen(s)";
  EXPECT_FALSE(window_place_on_screen({60, 140, 1320, 840}, {}));
}

}  // namespace
}  // namespace corvane
