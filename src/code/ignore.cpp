#include "code/ignore.h"

#include <cctype>

namespace corvane::code {
namespace {

enum { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

bool char_class(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

bool known_class(std::string_view name) {
  for (auto n :
       {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper", "xdigit"})
    if (name == n) return true;
  return false;
}

// Both texts are NUL-terminated; the algorithm is git's, including its
// abort codes that cut the backtracking short.
int dowild(const unsigned char* pattern_start, const unsigned char* p, const unsigned char* text, bool pathname) {
  unsigned char p_ch;
  for (; (p_ch = *p) != '\0'; text++, p++) {
    unsigned char t_ch = *text;
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\': p_ch = *++p; [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const unsigned char* prev_p = p - 2;
          while (*++p == '*') {
          }
          if (!pathname) {
            match_slash = true;
          } else if ((prev_p < pattern_start || *prev_p == '/') &&
                     (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            if (p[0] == '/' && dowild(pattern_start, p + 1, text, pathname) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          if (!match_slash && std::string_view(reinterpret_cast<const char*>(text)).find('/') != std::string_view::npos)
            return kAbortToStarStar;
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          const unsigned char* slash = text;
          while (*slash && *slash != '/') ++slash;
          if (!*slash) return kAbortAll;
          text = slash;
          break;  // the slash is consumed by the loop
        }
        for (;;) {
          if (t_ch == '\0') break;
          int matched = dowild(pattern_start, p, text, pathname);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        unsigned char prev_ch = 0;
        bool matched = false;
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;
          } else if (p_ch == '[' && p[1] == ':') {
            const unsigned char* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') p++;
            if (!p_ch) return kAbortAll;
            long i = p - s - 1;
            if (i < 0 || p[-1] != ':') {
              // No ":]": an ordinary "[" in the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            std::string_view name(reinterpret_cast<const char*>(s), static_cast<size_t>(i));
            if (!known_class(name)) return kAbortAll;
            if (char_class(name, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  std::string p(pattern), t(text);
  auto pp = reinterpret_cast<const unsigned char*>(p.c_str());
  return dowild(pp, pp, reinterpret_cast<const unsigned char*>(t.c_str()), pathname) == kMatch;
}

void IgnoreRules::add_lines(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing blanks go unless escaped with a backslash.
    while (!line.empty() && line.back() == ' ') {
      size_t backslashes = 0;
      for (size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
      if (backslashes % 2 == 1) break;
      line.remove_suffix(1);
    }
    Rule rule;
    if (!line.empty() && line[0] == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    }
    if (line.empty()) continue;
    if (line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
      if (line.empty()) continue;
    }
    rule.basename = line.find('/') == std::string_view::npos;
    if (line[0] == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    rule.pattern = std::string(line);
    has_whitelist_ = has_whitelist_ || rule.negate;
    rules_.push_back(std::move(rule));
  }
}

IgnoreMatch IgnoreRules::match(std::string_view rel, bool is_dir) const {
  while (rel.starts_with("./")) rel.remove_prefix(2);
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty()) return IgnoreMatch::None;
  size_t slash = rel.rfind('/');
  std::string_view base = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    bool hit = it->basename ? wildmatch(it->pattern, base, false) : wildmatch(it->pattern, rel, true);
    if (hit) return it->negate ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

IgnoreMatch IgnoreRules::match_with_parents(std::string_view rel, bool is_dir) const {
  if (rules_.empty()) return IgnoreMatch::None;
  while (rel.starts_with("./")) rel.remove_prefix(2);
  // As git: nothing below an ignored folder can be re-included, so the
  // folders are tested from the outermost inwards.
  for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    if (slash == 0) continue;
    if (match(rel.substr(0, slash), true) == IgnoreMatch::Ignore) return IgnoreMatch::Ignore;
  }
  return match(rel, is_dir);
}

}  // namespace corvane::code
