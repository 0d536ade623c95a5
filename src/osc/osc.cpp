/*
 * Turns one OSC payload into at most one pane event. parse_osc makes the payload valid UTF-8 and
 * empties it, then parse_text takes the code before the first ';' and hands the rest to that
 * code's branch: titles (0, 2), working folders (7 and 9;9), progress (9;4), notifications (9 and
 * 777), prompt marks (133) and agent state (7501). The helpers above it work on string_views into
 * that converted text; each event is built from strings or views that are still inside it.
 */
#include "osc/osc.h"

#include <charconv>
#include <limits>

#include "core/utf8.h"

namespace corvane {
namespace {

// Decodes the code point at s[i] of valid UTF-8; advances i.
char32_t next_code_point(std::string_view s, size_t& i) {
  // Expects valid UTF-8; the lead byte alone sets how many continuation bytes follow, and they are
  // read without bounds checks.
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return s[i++];
  // Example: "é" is C3 A9, so n is 1, the mask 0x1F keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> n);
  for (int k = 0; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
  ++i;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start;
    if (!is_white_space(next_code_point(s, i))) break;
    start = i;
  }
  s.remove_prefix(start);
  // Scan forward, remembering where the last non-blank character ended.
  size_t end = 0;
  // end is the byte just past the last non-blank code point, so trailing blanks, multi-byte ones
  // included, are dropped.
  for (size_t i = 0; i < s.size();) {
    char32_t c = next_code_point(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

// Strips every leading and trailing quote, not a matched pair: "\"\"a\"" becomes "a".
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

template <class T>
std::optional<T> read_decimal(std::string_view s, bool allow_minus) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Only digits remain, so from_chars never sees a sign, and a value too large for uint64_t fails
  // there.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Read the magnitude wide so that the most negative value fits.
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  if (negative) {
    // The magnitude may exceed max by one: for int32_t, "-2147483648" gives v = 2147483648, which
    // is accepted and negated in 64 bits.
    if (v > uint64_t(std::numeric_limits<T>::max()) + 1) return std::nullopt;
    return T(-int64_t(v));
  }
  if (v > uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
  return T(v);
}

// Empty fields are kept: "a;;b" gives "a", "", "b", and an empty input gives one empty field.
std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find_first_of(separators, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands; "%2F" becomes 2 * 16 + 15 =
    // 47, a '/'.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<OscEvent> parse_text(std::string_view text) {
  // Without a ';' the whole text is the code and rest is empty.
  size_t semi = text.find(';');
  std::string_view code = text.substr(0, semi);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);

  // Control characters in a title would reach the page, the window title
  // and the pane's own terminal again.
  if (code == "0" || code == "2") return osc::Title{without_control_characters(rest)};

  if (code == "7") {
    constexpr std::string_view scheme = "file://";
    if (!rest.starts_with(scheme)) return std::nullopt;
    size_t slash = rest.find('/', scheme.size());
    if (slash == std::string_view::npos) return std::nullopt;
    auto path = normalize_osc_path(utf8_lossy(percent_decode(rest.substr(slash))));
    if (!path) return std::nullopt;
    return osc::Cwd{*path};
  }

  if (code == "9") {
    if (rest.starts_with("9;")) {
      auto candidate = trim_quotes(trim_white_space(rest.substr(2)));
      if (candidate.empty()) return std::nullopt;
      // A path that is not absolute is still reported, as its trimmed text.
      return osc::Cwd{normalize_osc_path(candidate).value_or(std::string(candidate))};
    }
    if (rest.starts_with("4;")) {
      auto fields = split(rest.substr(2), ";");
      // A missing or unreadable field becomes 0: "4;1;300" gives Progress{1, 0}, since 300 does
      // not fit uint8_t.
      auto field = [&](size_t k) -> uint8_t {
        return k < fields.size() ? read_decimal<uint8_t>(fields[k], false).value_or(0) : 0;
      };
      return osc::Progress{field(0), field(1)};
    }
    // Text starting with a digit is an unhandled 9 subcommand and yields nothing; any other text
    // is a notification body.
    if (rest.empty() || (rest[0] >= '0' && rest[0] <= '9')) return std::nullopt;
    return osc::Notify{"", std::string(rest)};
  }

  if (code == "133") {
    size_t end = rest.find(';');
    std::string_view first = rest.substr(0, end);
    if (first.empty()) return std::nullopt;
    size_t i = 0;
    // The marker is the first code point only: "D;1" gives marker "D" and exit code 1, "D;x" gives
    // no exit code, and fields after the second are ignored.
    next_code_point(first, i);
    osc::Prompt p{std::string(first.substr(0, i)), std::nullopt};
    if (end != std::string_view::npos) {
      std::string_view second = rest.substr(end + 1);
      second = second.substr(0, second.find(';'));
      p.exit_code = read_decimal<int32_t>(second, true);
    }
    return p;
  }

  if (code == "777") {
    size_t a = rest.find(';');
    if (rest.substr(0, a) != "notify") return std::nullopt;
    osc::Notify n;
    if (a != std::string_view::npos) {
      std::string_view tail = rest.substr(a + 1);
      size_t b = tail.find(';');
      n.title = std::string(tail.substr(0, b));
      // The body keeps any further ';' characters.
      if (b != std::string_view::npos) n.body = std::string(tail.substr(b + 1));
    }
    return n;
  }

  if (code == "7501") {
    osc::AgentState s;
    // ':' and ';' both separate items, items without '=' are skipped, and a later key overrides an
    // earlier one.
    for (auto item : split(rest, ":;")) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      auto key = item.substr(0, eq);
      auto value = item.substr(eq + 1);
      if (key == "state") s.state = std::string(value);
      else if (key == "app") s.app = std::string(value);
    }
    if (s.state.empty()) return std::nullopt;
    return s;
  }

  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize_osc_path(std::string_view path) {
  // Only the leading '/' is checked; the path is returned unchanged.
  if (path.empty() || path[0] != '/') return std::nullopt;
  return std::string(path);
}

void parse_osc(std::string& payload, std::vector<OscEvent>& events) {
  // The lossy conversion gives next_code_point valid UTF-8; the payload is cleared whether or not
  // an event results.
  std::string text = utf8_lossy(payload);
  payload.clear();
  if (auto e = parse_text(text)) events.push_back(std::move(*e));
}

}  // namespace corvane
