/*
 * Draws the window icon at every listed size and checks its shape and a few sample pixels. Each
 * buffer must be square RGBA with transparent corners, an opaque blue centre and a visible,
 * non-blue top edge. A size below one falls back to 32.
 */
#include <gtest/gtest.h>

#include "context/window_icon.h"

namespace corvane {
namespace {

struct Rgba {
  int r, g, b, a;
};

// Pixels are row-major, four bytes each in R, G, B, A order. At size 16, pixel (8, 8) starts at
// byte (8·16+8)·4 = 544. The cast to `size_t` comes before the multiply.
Rgba at(const RgbaImage& img, int x, int y) {
  const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, EverySizeIsSquareWithTransparentCornersAndTheMarkInTheMiddle) {
  for (int size : kWindowIconSizes) {
    SCOPED_TRACE(size);
    RgbaImage img = draw_window_icon(size);
    ASSERT_EQ(img.width, size);
    ASSERT_EQ(img.height, size);
    ASSERT_EQ(img.pixels.size(), static_cast<size_t>(size) * size * 4);
    EXPECT_EQ(at(img, 0, 0).a, 0);
    // Both the first and last pixel are checked, so the transparency must hold at opposite
    // corners.
    EXPECT_EQ(at(img, size - 1, size - 1).a, 0);
    Rgba centre = at(img, size / 2, size / 2);
    EXPECT_EQ(centre.a, 255);
    EXPECT_GT(centre.b, 0xf0);  // the accent blue
    Rgba edge = at(img, size / 2, 0);  // the square's top edge, outside the mark
    EXPECT_GT(edge.a, 0);
    EXPECT_LT(edge.b, 0x40);
  }
}

TEST(WindowIcon, ASizeBelowOneDraws32) {
  for (int size : {0, -5}) {
    RgbaImage img = draw_window_icon(size);
    EXPECT_EQ(img.width, 32);
    EXPECT_EQ(img.height, 32);
  }
}

}  // namespace
}  // namespace corvane
