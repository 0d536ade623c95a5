#include "code/walker.h"

#include <memory>
#include <optional>
#include <vector>

#include "code/ignore.h"

namespace corvane::code {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_text(const fs::path& p) {
  auto fd = platform::open_read_beneath(p.parent_path(), p.filename().string());
  if (!fd) return std::nullopt;
  auto meta = platform::stat_fd(fd->get());
  if (!meta || !meta->regular) return std::nullopt;
  auto text = platform::read_all(fd->get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The ignore files of one visited folder.
struct Frame {
  std::string rel;  // the folder relative to the walked folder ("" for itself)
  IgnoreRules ignore, gitignore, exclude;
  bool has_git = false;
};

enum Kind { kIgnore, kGitignore, kExclude };

class Walker {
 public:
  Walker(const fs::path& root, size_t max_depth, const std::function<bool(const WalkEntry&)>& visit)
      : root_(root), max_depth_(max_depth), visit_(visit) {}

  // False when the visitor ended the walk.
  bool walk(const std::string& rel, size_t depth) {
    fs::path dir = rel.empty() ? root_ : root_ / rel;
    auto entries = platform::list_dir(dir);
    if (!entries) return true;
    auto frame = std::make_unique<Frame>();
    frame->rel = rel;
    bool git_dir = false;
    for (const auto& e : *entries) {
      // A ".git" file (worktree, submodule) marks a repository as well.
      if (e.name == ".git") {
        frame->has_git = true;
        git_dir = e.type == platform::EntryType::Dir;
      }
    }
    if (auto t = read_text(dir / ".ignore")) frame->ignore.add_lines(*t);
    if (auto t = read_text(dir / ".gitignore")) frame->gitignore.add_lines(*t);
    if (git_dir)
      if (auto t = read_text(dir / ".git" / "info" / "exclude")) frame->exclude.add_lines(*t);
    frames_.push_back(std::move(frame));
    bool go_on = true;
    for (const auto& e : *entries) {
      if (e.name == ".git") continue;
      std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      bool is_dir = e.type == platform::EntryType::Dir;
      if (ignored(child, is_dir)) continue;
      if (!visit_({child, e.name, depth, e.type})) {
        go_on = false;
        break;
      }
      if (is_dir && depth < max_depth_ && !walk(child, depth + 1)) {
        go_on = false;
        break;
      }
    }
    frames_.pop_back();
    return go_on;
  }

 private:
  // .ignore beats .gitignore beats info/exclude; within one kind the deepest
  // folder with a matching rule decides. git rules of folders above a nested
  // repository do not reach into it.
  bool ignored(const std::string& rel, bool is_dir) const {
    for (Kind kind : {kIgnore, kGitignore, kExclude}) {
      bool saw_git = false;
      for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        const Frame& f = **it;
        if (kind != kIgnore && saw_git) break;
        const IgnoreRules& rules = kind == kIgnore ? f.ignore : kind == kGitignore ? f.gitignore : f.exclude;
        if (!rules.empty()) {
          std::string_view sub = rel;
          if (!f.rel.empty()) sub.remove_prefix(f.rel.size() + 1);
          auto m = rules.match(sub, is_dir);
          if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
        }
        saw_git = saw_git || f.has_git;
      }
    }
    return false;
  }

  fs::path root_;
  size_t max_depth_;
  const std::function<bool(const WalkEntry&)>& visit_;
  std::vector<std::unique_ptr<Frame>> frames_;
};

}  // namespace

void project_walk(const fs::path& folder, size_t max_depth, const std::function<bool(const WalkEntry&)>& visit) {
  Walker(folder, max_depth, visit).walk("", 1);
}

}  // namespace corvane::code
