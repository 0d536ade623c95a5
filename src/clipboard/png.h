#pragma once
// PNG decoding and encoding of 8-bit RGBA pictures (libpng).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgba;  // 4 bytes per pixel, rows top to bottom
};

Result<Picture> decode_png(std::string_view bytes);
// Writes the picture as an 8-bit RGBA PNG file (created or replaced).
Result<void> write_png(const std::filesystem::path& path, const Picture& picture);

}  // namespace corvane
