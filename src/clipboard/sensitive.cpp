#include "clipboard/sensitive.h"

#include "system/text.h"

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

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

bool is_sensitive_text(std::string_view text) {
  const std::string_view t = trim(text);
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
