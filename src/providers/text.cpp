/*
 * Text helpers for the provider code. A strict UTF-8 decoder backs trim_white_space, which drops
 * Unicode white space at both ends, and last_scalars takes a tail for display. is_model_id,
 * parse_decimal and parse_json check model ids, price strings and JSON answers.
 */
#include "providers/text.h"

#include <charconv>
#include <cstdint>

namespace corvane {
namespace {

// Decodes one scalar at s[i]; 0 bytes when the sequence is not valid UTF-8.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Overlong forms, values above U+10FFFF and surrogates are refused; e.g. C0 80 decodes to 0,
  // which is below min 0x80, so it fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view s) {
  size_t begin = 0, end = 0;
  bool seen = false;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    if (n == 0) n = 1, cp = 0xFFFD;  // an invalid byte is not white space
    if (!is_white_space(cp)) {
      if (!seen) begin = i, seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

std::string last_scalars(std::string_view s, size_t n) {
  size_t start = s.size();
  for (size_t count = 0; start > 0 && count < n; ++count) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  }
  return std::string(s.substr(start));
}

bool is_model_id(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<double> parse_decimal(std::string_view s) {
  // A leading '+' is accepted because from_chars refuses one; "+-" is refused so the sign is not
  // doubled.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Trailing text such as "1.5x" fails, and an out-of-range value sets ec and fails too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Result<Json> parse_json(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    std::string what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos)
      what.erase(0, close + 2);
    return fail(what);
  }
}

}  // namespace corvane
