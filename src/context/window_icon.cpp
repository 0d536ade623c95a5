#include "context/window_icon.h"

#include <algorithm>
#include <cmath>

#include "context/app_context.h"

namespace corvane {
namespace {

constexpr uint8_t kSquare[3] = {0x0e, 0x10, 0x14};
constexpr uint8_t kMark[3] = {0x5e, 0x9e, 0xff};
constexpr int kSamples = 4;  // per axis, for smooth edges

bool in_rounded_square(double x, double y, double size) {
  const double r = size * 0.22;
  const double cx = std::clamp(x, r, size - r);
  const double cy = std::clamp(y, r, size - r);
  const double dx = x - cx, dy = y - cy;
  return x >= 0 && y >= 0 && x <= size && y <= size && dx * dx + dy * dy <= r * r;
}

bool in_diamond(double x, double y, double size) {
  const double c = size / 2;
  return std::abs(x - c) + std::abs(y - c) <= size * 0.3;
}

}  // namespace

RgbaImage draw_window_icon(int size) {
  if (size < 1) size = 32;
  RgbaImage img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
  const double step = 1.0 / kSamples;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int square = 0, mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) * step, y = py + (sy + 0.5) * step;
          if (!in_rounded_square(x, y, size)) continue;
          ++square;
          if (in_diamond(x, y, size)) ++mark;
        }
      }
      uint8_t* p = &img.pixels[(static_cast<size_t>(py) * size + px) * 4];
      if (square == 0) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>((kSquare[c] * (square - mark) + kMark[c] * mark + square / 2) / square);
      p[3] = static_cast<uint8_t>((255 * square + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
  }
  return img;
}

std::string_view window_icon_svg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="0" y="0" width="256" height="256" rx="56.32" fill="#0e1014"/>
  <path d="M128 51.2 L204.8 128 L128 204.8 L51.2 128 Z" fill="#5e9eff"/>
</svg>
)";
}

std::vector<BundleIcon> bundle_icons() {
  const std::string name = "/apps/" + std::string(kAppIdentifier);
  std::vector<BundleIcon> icons;
  for (int size : kWindowIconSizes) {
    std::string dim = std::to_string(size);
    icons.push_back({"icons/hicolor/" + dim + "x" + dim + name + ".png", size});
  }
  icons.push_back({"icons/hicolor/scalable" + name + ".svg", 0});
  return icons;
}

}  // namespace corvane
