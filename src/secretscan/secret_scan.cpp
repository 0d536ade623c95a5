#include "secretscan/secret_scan.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/utf8.h"
#include "platform/files.h"
#include "system/git.h"
#include "system/text.h"

namespace corvane {
namespace {

// Known credential shapes. Letter case matters; no word boundaries. Every
// open-ended run is possessive: its character class cannot hold what
// follows, so giving characters back could never make a match.
constexpr const char* kKeyPattern =
    "-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY-----"
    "|-----BEGIN PGP PRIVATE KEY BLOCK-----"        // OpenPGP armour
    "|sk-ant-[A-Za-z0-9_-]{32,}+"                   // Anthropic
    "|sk-or-v1-[0-9a-f]{48,}+"                      // OpenRouter
    "|sk-proj-[A-Za-z0-9_-]{32,}+"                  // OpenAI project key
    "|sk-[A-Za-z0-9]{40,}+"                         // OpenAI secret key
    "|(?:sk|rk)_live_[A-Za-z0-9]{20,}+"             // Stripe live secret / restricted
    "|gh[pousr]_[A-Za-z0-9]{36,}+"                  // GitHub tokens
    "|github_pat_[A-Za-z0-9_]{40,}+"                // GitHub fine-grained
    "|glpat-[A-Za-z0-9_-]{20,}+"                    // GitLab
    "|xox[abposr]-[A-Za-z0-9-]{20,}+"               // Slack
    "|(?:AKIA|ASIA)[A-Z0-9]{16}"                    // AWS access key id
    "|AIza[A-Za-z0-9_-]{35}"                        // Google API key
    "|npm_[A-Za-z0-9]{36}"                          // npm
    "|hf_[A-Za-z0-9]{34,}+"                         // Hugging Face
    "|SG\\.[A-Za-z0-9_-]{22}\\.[A-Za-z0-9_-]{43}"   // SendGrid
    "|dop_v1_[0-9a-f]{64}";                         // DigitalOcean

// The JSON Web Token shape, the key pattern's last alternative, searched on
// its own: its first segment must be followed by more, and every later
// "eyJ" inside a segment that failed fails the same way, so (*SKIP) resumes
// the search after that segment rather than inside it. That keeps a long run
// of token-like text linear; in the shared pattern it would also skip the
// other shapes inside the run.
constexpr const char* kJwtPattern = "eyJ[A-Za-z0-9_-]{10,}+(*SKIP)\\.eyJ[A-Za-z0-9_-]{10,}+\\.[A-Za-z0-9_-]{10,}+";

// A quoted value assigned to a credential-like name; group 1 is the value.
// Linear as it stands: a value cannot hold the quotation mark that starts
// the next candidate, so no two candidates scan the same characters.
constexpr const char* kAssignmentPattern =
    "\\b(?:api[_-]?key|secret(?:[_-]?key)?|client[_-]?secret|access[_-]?token|auth[_-]?token|token|passwd|password)"
    "\\b[\"']?\\s*[:=]\\s*[\"']([^\"'\\s]{12,})[\"']";

constexpr std::array<std::string_view, 13> placeholder_markers = {
    "your",  "xxx",         "<",        "${",   "{{",          "changeme", "example",
    "dummy", "placeholder", "redacted", "****", "process.env", "env(",
};

constexpr size_t kUntrackedLimit = 1048576;
constexpr size_t kBinaryProbe = 8192;

pcre2_code* compile(const char* pattern, uint32_t options) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options | PCRE2_UTF,
                                   &err, &offset, nullptr);
  if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  return code;
}

// Compiled on first use, shared read-only by every scan.
const pcre2_code* key_pattern() {
  static pcre2_code* code = compile(kKeyPattern, 0);
  return code;
}
const pcre2_code* jwt_pattern() {
  static pcre2_code* code = compile(kJwtPattern, 0);
  return code;
}
const pcre2_code* assignment_pattern() {
  static pcre2_code* code = compile(kAssignmentPattern, PCRE2_CASELESS | PCRE2_UCP);
  return code;
}

struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(4, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

// The span of the given group of the first match, or none. The line is
// valid UTF-8 (decoded before).
std::optional<std::string_view> first_match(const pcre2_code* code, std::string_view line, int group) {
  if (!code) return std::nullopt;
  thread_local MatchData md;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, PCRE2_NO_UTF_CHECK, md.data,
                       nullptr);
  if (rc <= group) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  if (ov[2 * group] == PCRE2_UNSET) return std::nullopt;
  return line.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
}

// The first n code points (n counted from the start) of valid UTF-8.
size_t offset_of_char(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

uint32_t hunk_start(std::string_view rest) {
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t b = rest.find_first_not_of(" \t\r\n\f\v", pos);
    if (b == std::string_view::npos) break;
    size_t e = rest.find_first_of(" \t\r\n\f\v", b);
    if (e == std::string_view::npos) e = rest.size();
    std::string_view piece = rest.substr(b, e - b);
    pos = e;
    if (!piece.starts_with('+')) continue;
    piece.remove_prefix(1);
    piece = piece.substr(0, piece.find(','));
    if (piece.starts_with('+')) piece.remove_prefix(1);
    return parse_u32(piece).value_or(0);
  }
  return 0;
}

// git's diff output, fed in pieces as git prints it, read line by line.
class DiffScanner {
 public:
  explicit DiffScanner(std::vector<SecretFinding>& findings) : findings_(findings) {}

  void feed(std::string_view piece) {
    while (!piece.empty()) {
      size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(piece);
        return;
      }
      if (partial_.empty()) {
        line(piece.substr(0, nl));
      } else {
        partial_.append(piece.substr(0, nl));
        line(partial_);
        partial_.clear();
      }
      piece.remove_prefix(nl + 1);
    }
  }

  void finish() {
    if (!partial_.empty()) line(partial_);
    partial_.clear();
  }

 private:
  void line(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (valid_utf8(raw)) return decoded(raw);
    const std::string text = utf8_lossy(raw);
    decoded(text);
  }

  void decoded(std::string_view line) {
    if (line.size() >= 4 && line.starts_with("+++ ")) {
      std::string_view rest = line.substr(4);
      if (rest.size() >= 2 && rest.starts_with("b/")) rest.remove_prefix(2);
      // git ends a name holding a blank with a TAB; a real TAB in a name is
      // always quoted.
      if (rest.ends_with('\t')) rest.remove_suffix(1);
      file_.assign(rest);
    } else if (line.size() >= 3 && line.starts_with("@@ ")) {
      line_no_ = hunk_start(line.substr(3));
    } else if (line.starts_with('+')) {
      if (file_ != "/dev/null") {
        if (auto preview = match_secret_rules(line.substr(1)))
          findings_.push_back({file_, line_no_, std::move(*preview)});
      }
      ++line_no_;
    } else if (line.starts_with(' ')) {
      ++line_no_;  // context between hunks git joined
    }
  }

  std::vector<SecretFinding>& findings_;
  std::string file_;
  std::string partial_;
  uint32_t line_no_ = 0;
};

void scan_untracked(const std::string& top, const std::string& list, std::vector<SecretFinding>& findings) {
  for (std::string_view listed : split_nul(list)) {
    if (findings.size() >= kMaxSecretFindings) break;
    const std::string name(listed);
    auto meta = platform::stat_beneath(top, name, false);
    if (!meta || !meta->regular || meta->size > kUntrackedLimit) continue;
    auto fd = platform::open_read_beneath(top, name);
    if (!fd) continue;
    auto bytes = platform::read_all(fd->get());
    if (!bytes || bytes->size() > kUntrackedLimit) continue;
    if (std::string_view(*bytes).substr(0, kBinaryProbe).find('\0') != std::string_view::npos) continue;
    const std::string text = utf8_lossy(*bytes);
    uint32_t line_no = 0;
    for (std::string_view line : split_lines(text)) {
      ++line_no;
      if (auto preview = match_secret_rules(line)) findings.push_back({name, line_no, std::move(*preview)});
    }
  }
}

}  // namespace

std::string mask_secret(std::string_view secret) {
  size_t n = utf8_length(secret);
  if (n < 13) return "\u2026";
  size_t head = std::min<size_t>(n / 3, 8);
  std::string out(secret.substr(0, offset_of_char(secret, head)));
  out += "\u2026";
  out += secret.substr(offset_of_char(secret, n - 4));
  return out;
}

std::optional<std::string> match_secret_rules(std::string_view line) {
  auto key = first_match(key_pattern(), line, 0);
  // The leftmost shape wins; no other shape starts with the token's "eyJ".
  if (line.find("eyJ") != std::string_view::npos) {
    if (auto jwt = first_match(jwt_pattern(), line, 0); jwt && (!key || jwt->data() < key->data())) key = jwt;
  }
  if (key) {
    if (key->size() >= 10 && key->starts_with("-----BEGIN")) return std::string(*key);
    return mask_secret(*key);
  }
  // The assignment needs a separator and quotation marks: most lines have none.
  if (line.find_first_of("\"'") == std::string_view::npos || line.find_first_of(":=") == std::string_view::npos)
    return std::nullopt;
  auto value = first_match(assignment_pattern(), line, 1);
  if (!value) return std::nullopt;
  std::string lowered(*value);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto marker : placeholder_markers)
    if (lowered.find(marker) != std::string::npos) return std::nullopt;
  // One character repeated ("aaaaaaaaaaaa") is a placeholder too.
  std::string_view v = *value;
  const std::string_view first = v.substr(0, offset_of_char(v, 1));
  bool same = true;
  for (size_t i = first.size(); i < v.size() && same; i += first.size()) same = v.substr(i, first.size()) == first;
  if (same) return std::nullopt;
  return mask_secret(v);
}

Result<std::vector<SecretFinding>> scan_secrets(const std::string& path) {
  std::vector<SecretFinding> findings;
  // Only the folder's own changes ("." is the scanned folder); names stay
  // relative to the top level.
  auto diff_of = [&](std::vector<std::string> args) {
    findings.clear();
    DiffScanner scanner(findings);
    auto r = git_run_stream(path, args, [&](std::string_view piece) { scanner.feed(piece); });
    scanner.finish();
    return r;
  };
  auto diff = diff_of({"--literal-pathspecs", "diff", "HEAD", "--unified=0", "--no-color", "--no-ext-diff",
                       "--no-textconv", "--", "."});
  if (!diff)
    diff = diff_of(
        {"--literal-pathspecs", "diff", "--unified=0", "--no-color", "--no-ext-diff", "--no-textconv", "--", "."});
  auto top = git_run(path, {"rev-parse", "--show-toplevel"});
  // Outside a repository git diff answers its usage text; what rev-parse
  // says names the cause.
  if (!diff) return fail(top ? diff.error() : top.error());
  if (!top) return fail(top.error());
  const std::string top_level(trim(*top));
  if (findings.size() < kMaxSecretFindings) {
    // The folder's untracked files, named from the top level like the diff's.
    if (auto list = git_run(path, {"ls-files", "--others", "--exclude-standard", "--full-name", "-z"}))
      scan_untracked(top_level, *list, findings);
  }
  if (findings.size() > kMaxSecretFindings) findings.resize(kMaxSecretFindings);
  return findings;
}

}  // namespace corvane
