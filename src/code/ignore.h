#pragma once
// gitignore rules: the pattern language of git's ignore files, matched the
// way git matches them. Serves the project walker and the code watcher.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::code {

enum class IgnoreMatch { None, Ignore, Whitelist };

// git's wildmatch; pathname: "*" and "?" stop at "/" and "**/" spans folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

// The rules of one or more ignore files whose patterns are relative to one
// base folder; matched against paths relative to that base ("/" separators).
class IgnoreRules {
 public:
  // Adds the lines of an ignore file; lines that are not patterns are skipped.
  void add_lines(std::string_view text);
  bool empty() const { return rules_.empty(); }
  bool has_whitelist() const { return has_whitelist_; }
  // The last matching rule decides.
  IgnoreMatch match(std::string_view rel, bool is_dir) const;
  // As git decides: Ignore when a parent folder of rel is ignored (no rule
  // re-includes anything below it), otherwise rel's own match.
  IgnoreMatch match_with_parents(std::string_view rel, bool is_dir) const;

 private:
  struct Rule {
    std::string pattern;
    bool negate = false;
    bool dir_only = false;
    bool basename = false;  // no "/" in the pattern: matched against the last component
  };
  std::vector<Rule> rules_;
  bool has_whitelist_ = false;
};

}  // namespace corvane::code
