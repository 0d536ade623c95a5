#include "clipboard/sensitive.h"

#include <array>
#include <string>

namespace corvane {
namespace {

// Vendors' published credential prefixes (compared case-sensitively at the
// start of the text).
constexpr std::array<std::string_view, 23> known_token_prefixes = {
    "sk-",          // OpenAI secret key
    "sk_live_",     // Stripe live secret key
    "sk_test_",     // Stripe test secret key
    "rk_live_",     // Stripe live restricted key
    "pk_live_",     // Stripe live publishable key
    "ghp_",         // GitHub personal access token (classic)
    "gho_",         // GitHub OAuth access token
    "ghs_",         // GitHub server-to-server token
    "ghu_",         // GitHub user-to-server token
    "github_pat_",  // GitHub fine-grained token
    "glpat-",       // GitLab personal access token
    "xoxb-",        // Slack bot token
    "xoxp-",        // Slack user token
    "AKIA",         // AWS access key id
    "ASIA",         // AWS temporary access key id
    "AIza",         // Google API key
    "ya29.",        // Google OAuth 2.0 access token
    "eyJhbGci",     // JSON Web Token whose header starts with "alg"
    "npm_",         // npm access token
    "pypi-",        // PyPI API token
    "hf_",          // Hugging Face access token
    "SG.",          // SendGrid API key
    "dop_v1_",      // DigitalOcean personal access token
};

constexpr std::array<std::string_view, 7> assignment_markers = {
    "password=", "passwd=", "secret=", "api_key=", "apikey=", "token=", "authorization: bearer",
};

constexpr std::string_view kPemBegin = "-----BEGIN";
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at i (1-4 bytes); invalid bytes decode
// as a non-space.
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  *len = n;
  return cp;
}

// Start of the code point that ends just before position end.
size_t previous_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  size_t steps = 0;
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  return i;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    if (!is_white_space(decode_at(s, b, &len))) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = previous_start(s, e);
    size_t len;
    char32_t cp = decode_at(s, start, &len);
    if (start + len != e || !is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool is_sensitive_text(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  const size_t n = t.size();

  if (contains(t, kPemBegin) && contains(t, kPrivateKeyLabel)) return true;

  const bool multi_line = contains(t, "\n");
  if (n >= 16 && !multi_line) {
    for (auto prefix : known_token_prefixes)
      if (t.starts_with(prefix)) return true;
  }

  std::string lowered(t);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto marker : assignment_markers)
    if (contains(lowered, marker)) return true;

  if (multi_line || contains(t, " ")) return false;
  if (n < 32 || n > 200) return false;
  bool lower = false, upper = false, digit = false;
  for (char c : t) {
    if (c == '\\' || c == '/' || c == '.') return false;
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    digit |= c >= '0' && c <= '9';
  }
  return lower && upper && digit;
}

}  // namespace corvane
