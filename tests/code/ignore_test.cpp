// The gitignore matcher against git's own verdicts.
#include <gtest/gtest.h>

#include <filesystem>

#include "code/ignore.h"
#include "platform/process.h"
#include "support/git_repo.h"

namespace corvane::code {
namespace {
namespace fs = std::filesystem;

// git's view: a path inside an ignored folder is ignored whatever follows.
bool ignored_like_git(const IgnoreRules& rules, const std::string& path, bool is_dir) {
  // Each proper prefix that ends before a slash is checked as a folder, so "logs.log/inner.txt"
  // first tries "logs.log" as a directory; an Ignore there answers true before the full path is
  // looked at, since git never looks inside an ignored folder.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (rules.match(path.substr(0, slash), true) == IgnoreMatch::Ignore) return true;
  // Only when no parent folder is ignored does the path's own verdict count, and Whitelist and
  // None both give false here.
  return rules.match(path, is_dir) == IgnoreMatch::Ignore;
}

// One case is a .gitignore text and the paths checked under it.
struct Case {
  std::string gitignore;
  std::vector<std::string> paths;  // a trailing "/" makes a folder
};

TEST(IgnoreRules, AgreeWithGitCheckIgnore) {
  const std::vector<Case> cases = {
      {"*.log\n", {"a.log", "dir/b.log", "c.txt", "logs.log/", "logs.log/inner.txt"}},
      {"/root.txt\n", {"root.txt", "sub/root.txt"}},
      {"build/\n", {"sub/build/", "sub/build/x.o", "other/build"}},
      {"doc/*.txt\n", {"doc/a.txt", "doc/sub/b.txt", "x/doc/a.txt"}},
      {"**/foo\n", {"foo", "a/foo", "a/b/foo", "a/foofoo"}},
      {"abc/**\n", {"abc/x", "abc/d/e", "abc/", "xabc/y"}},
      {"a/**/b\n", {"a/b", "a/x/b", "a/x/y/b", "a/xb"}},
      {"*.o\n!keep.o\n", {"x.o", "keep.o", "d/keep.o"}},
      {"!keep.o\n*.o\n", {"keep.o"}},
      {"[a-c]*.md\n", {"a.md", "d.md", "B.md", "c-notes.md"}},
      {"[!a]x\n[^b]y\n", {"ax", "bx", "by", "cy"}},
      {"\\#hash\n\\!bang\n#comment\n", {"#hash", "!bang", "#comment"}},
      {"trailing\\ \nspaced   \n", {"trailing ", "spaced", "trailing"}},
      {"?.c\n", {"a.c", "ab.c", "d/e.c"}},
      {"only/\n", {"only"}},
      {"foo/bar\n", {"foo/bar", "x/foo/bar"}},
      {"[[:digit:]]*\n[[:upper:]][[:lower:]]\n", {"1a", "a1", "Ab", "AB"}},
      {"a/*/c\n", {"a/b/c", "a/b/d/c"}},
      {"crlf.txt\r\n", {"crlf.txt"}},
      {"*.txt\n!important/\n", {"important/", "important/a.txt", "other/a.txt"}},
      {"node_modules\n", {"node_modules/", "packages/app/node_modules/", "packages/app/node_modules/x.js"}},
      {"**/deep/**/*.js\n", {"deep/a.js", "x/deep/y/z/a.js", "deep/a.ts"}},
      {"*/\n", {"dirA/", "fileA"}},
      {"lit[eral\n", {"lit[eral", "lite"}},
  };
  // Each case in its own folder with its own ".gitignore"; one git run for all.
  test::GitRepo repo;
  // One path per line, in exactly the order the answer loop below walks the cases, so git's output
  // lines are matched back to paths by position alone.
  std::string input;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case lives in its own folder, e.g. case 2 under "c2/", so its .gitignore governs only
    // its own paths.
    std::string dir = "c" + std::to_string(i) + "/";
    repo.write(dir + ".gitignore", cases[i].gitignore);
    for (const auto& p : cases[i].paths) {
      // A trailing "/" makes a real directory on disk so git sees a folder, while the line sent to
      // git drops the slash.
      if (p.ends_with('/')) fs::create_directories(repo / (dir + p));
      else repo.write(dir + p, "x");
      input += dir + (p.ends_with('/') ? p.substr(0, p.size() - 1) : p) + '\n';
    }
  }
  platform::ProcessOptions o;
  // --stdin reads the paths, -v prints the deciding "source:line:pattern", and -n prints unmatched
  // paths too, so every input path yields exactly one output line; --no-index keeps git from
  // consulting the index.
  o.argv = {"git", "-C", repo.str(), "check-ignore", "--no-index", "--stdin", "-v", "-n"};
  o.stdin_data = input;
  auto r = platform::run_process(o);
  ASSERT_TRUE(r) << r.error();
  size_t line_start = 0;
  for (const auto& c : cases) {
    IgnoreRules rules;
    rules.add_lines(c.gitignore);
    for (const auto& p : c.paths) {
      // Each expected path consumes the next output line; running short of lines fails the test
      // here rather than misreading.
      size_t end = r->out.find('\n', line_start);
      ASSERT_NE(end, std::string::npos);
      std::string line = r->out.substr(line_start, end - line_start);
      line_start = end + 1;
      std::string source = line.substr(0, line.find('\t'));
      // The pattern is the text after the second colon: "c0/.gitignore:1:*.log<TAB>c0/a.log" gives
      // "*.log", while an unmatched line "::<TAB>c0/c.txt" gives "".
      std::string pattern = source.substr(source.find(':', source.find(':') + 1) + 1);
      // A match by a negated pattern means git re-includes the path, so only a non-empty pattern
      // not starting with '!' counts as ignored.
      bool git_says = !pattern.empty() && pattern[0] != '!';
      bool is_dir = p.ends_with('/');
      std::string path = is_dir ? p.substr(0, p.size() - 1) : p;
      EXPECT_EQ(ignored_like_git(rules, path, is_dir), git_says) << "pattern " << c.gitignore << " path " << p;
    }
  }
}

TEST(IgnoreRules, AnIgnoredParentFolderDecidesFirst) {
  IgnoreRules rules;
  // "build/" ignores the folder itself, so the later "!build/keep.txt" cannot bring back anything
  // inside it.
  rules.add_lines("build/\n!build/keep.txt\n*.log\n!keep.log\n");
  // As git: nothing below an ignored folder comes back.
  EXPECT_EQ(rules.match_with_parents("build/keep.txt", false), IgnoreMatch::Ignore);
  // This path matches "!keep.log", yet the ignored parent "build" decides first.
  EXPECT_EQ(rules.match_with_parents("build/keep.log", false), IgnoreMatch::Ignore);
  // Outside an ignored parent the last matching line, "!keep.log", wins and gives Whitelist rather
  // than None.
  EXPECT_EQ(rules.match_with_parents("src/keep.log", false), IgnoreMatch::Whitelist);
  EXPECT_EQ(rules.match_with_parents("build/x/y.o", false), IgnoreMatch::Ignore);
  EXPECT_EQ(rules.match_with_parents("keep.log", false), IgnoreMatch::Whitelist);
  EXPECT_EQ(rules.match_with_parents("a.log", false), IgnoreMatch::Ignore);
  // No rule matches at all, which is None, distinct from Whitelist.
  EXPECT_EQ(rules.match_with_parents("src/a.c", false), IgnoreMatch::None);
  EXPECT_TRUE(rules.has_whitelist());
  IgnoreRules empty;
  // A blank line, a comment, a bare "!" and a bare "/" each add no rule, so the set stays empty.
  empty.add_lines("\n# only a comment\n!\n/\n");
  EXPECT_TRUE(empty.empty());
}

// In pathname mode '*', '?' and brackets never match '/', while "**" spans folders; e.g. "*"
// against "a/b" matches only in plain mode.
TEST(Wildmatch, PathnameAndPlainModes) {
  struct W {
    const char* pattern;
    const char* text;
    bool pathname;
    bool match;
  } cases[] = {
      {"*", "a/b", false, true},     {"*", "a/b", true, false},         {"**", "a/b", true, true},
      {"a/**", "a/b/c", true, true}, {"**/c", "c", true, true},         {"a?c", "a/c", true, false},
      {"a?c", "a/c", false, true},   {"[a/]b", "/b", true, false},      {"x*y", "xay", true, true},
      {"\\*", "*", true, true},      {"\\*", "a", true, false},         {"[]]", "]", true, true},
      {"[a-]", "-", true, true},     {"[[:bogus:]]", "a", true, false},
  };
  for (const auto& w : cases)
    EXPECT_EQ(wildmatch(w.pattern, w.text, w.pathname), w.match) << w.pattern << " " << w.text;
}

}  // namespace
}  // namespace corvane::code
