#include "platform/unicode.h"

#include "platform/linux/glib_owned.h"

namespace corvane::platform {

std::string unicode_lower(std::string_view utf8) {
  glib::String valid(g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size())));
  glib::String lower(g_utf8_strdown(valid.get(), -1));
  return lower.get();
}

std::string_view utf8_prefix(std::string_view utf8, size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

}  // namespace corvane::platform
