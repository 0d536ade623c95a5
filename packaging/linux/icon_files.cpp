// Writes the program's icon in the hicolor theme's layout under the folder
// given (a PNG at every size the window hands the window manager, and the
// scalable drawing), for the installers to copy as it stands.
// Usage: corvane-icon-files <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "clipboard/png.h"
#include "context/window_icon.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  for (const auto& icon : corvane::bundle_icons()) {
    fs::path file = fs::path(argv[1]) / icon.path;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (icon.size == 0) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << corvane::window_icon_svg();
      if (!out.flush()) {
        std::fprintf(stderr, "could not write %s\n", file.c_str());
        return 1;
      }
      continue;
    }
    auto image = corvane::draw_window_icon(icon.size);
    corvane::Picture picture{static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                             std::string(image.pixels.begin(), image.pixels.end())};
    if (auto written = corvane::write_png(file, picture); !written) {
      std::fprintf(stderr, "could not write %s: %s\n", file.c_str(), written.error().c_str());
      return 1;
    }
  }
  return 0;
}
