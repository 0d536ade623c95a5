#pragma once
// The program's window icon, drawn at any size: a dark rounded square with
// the accent diamond of the title bar's logo.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows top-down, not premultiplied
};

// The sizes handed to the window manager.
inline constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// A square image of that size; sizes below 1 draw 32.
RgbaImage draw_window_icon(int size);

// The same drawing for any size, as the hicolor theme's scalable icon.
std::string_view window_icon_svg();

// The icon files a package puts in the hicolor theme: one PNG per window
// icon size and the scalable drawing (size 0), named by the application id.
struct BundleIcon {
  std::string path;  // relative: icons/hicolor/<size>/apps/<id>.<png|svg>
  int size = 0;
};
std::vector<BundleIcon> bundle_icons();

}  // namespace corvane
