#include "platform/unicode.h"

#include <glib.h>

namespace corvane::platform {

std::string unicode_lower(std::string_view utf8) {
  gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
  gchar* lower = g_utf8_strdown(valid, -1);
  std::string out(lower);
  g_free(lower);
  g_free(valid);
  return out;
}

}  // namespace corvane::platform
