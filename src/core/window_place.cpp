/*
 * Decides whether a saved window rectangle can still be reached: some current screen must overlap
 * the window's top strip by at least a grasp-sized patch. The overlap with each screen is worked
 * out in 64-bit, and the first screen large enough answers true.
 */
#include "core/window_place.h"

#include <algorithm>

namespace corvane {

bool window_place_on_screen(const ScreenRect& window, std::span<const ScreenRect> screens) {
  // An empty or inverted window can never be grasped, whatever the screens.
  if (window.width <= 0 || window.height <= 0) return false;
  // 64-bit: saved places and screens may sit far apart.
  const long long strip_h = std::min(window.height, kTitleStripHeight);
  const long long grasp_w = std::min(window.width, kGraspWidth), grasp_h = std::min<long long>(strip_h, kGraspHeight);
  for (const auto& s : screens) {
    long long left = std::max<long long>(window.x, s.x);
    long long right = std::min<long long>(0LL + window.x + window.width, 0LL + s.x + s.width);
    long long top = std::max<long long>(window.y, s.y);
    long long bottom = std::min<long long>(window.y + strip_h, 0LL + s.y + s.height);
    // For example, an 800-wide window at x=-700 on a screen at x=0 overlaps it from 0 to 100,
    // which is at least 64, so the window counts as reachable.
    if (right - left >= grasp_w && bottom - top >= grasp_h) return true;
  }
  return false;
}

}  // namespace corvane
