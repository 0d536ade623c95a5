#include "core/utf8.h"

namespace corvane {
namespace {

// Length of the valid sequence at s[i], or 0 (with *bad set to the length of
// the maximal invalid subpart) when it is not valid.
size_t valid_sequence(std::string_view s, size_t i, size_t* bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) break;
  }
  if (k > need) return need + 1;
  *bad = k;
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t n = valid_sequence(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  size_t i = 0;
  // Fast path: most text is valid; copy runs of ASCII at once.
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size() && start == 0) return std::string(s);
    out.append(s.substr(start, i - start));
    if (i == s.size()) break;
    size_t bad = 0;
    size_t n = valid_sequence(s, i, &bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string without_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // a C1 control
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace {
// The byte after the character at i: a lead byte with what follows it, at
// most four bytes, so that stray continuation bytes count as characters too.
size_t next_character(std::string_view s, size_t i) {
  size_t end = i + 1;
  while (end < s.size() && end < i + 4 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  return end;
}
}  // namespace

std::string shortened(std::string_view text, size_t max_chars) {
  if (text.size() <= max_chars) return std::string(text);
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i = next_character(text, i)) ++count;
  if (count <= max_chars) return std::string(text);
  // The "…" takes one of the characters; the start keeps the larger half.
  const size_t keep = max_chars > 0 ? max_chars - 1 : 0, head = keep - keep / 2, tail = keep / 2;
  size_t cut = 0, from = 0;
  for (size_t i = 0, n = 0; i < text.size(); i = next_character(text, i), ++n) {
    if (n == head) cut = i;
    if (n == count - tail) {
      from = i;
      break;
    }
  }
  if (tail == 0) from = text.size();
  return std::string(text.substr(0, cut)) + "\u2026" + std::string(text.substr(from));
}

std::string as_reason(std::string_view error) {
  std::string out(error);
  if (out.ends_with('.')) out.pop_back();
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && (out.size() < 2 || out[1] < 'A' || out[1] > 'Z'))
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

}  // namespace corvane
