#include "system/repo.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <unordered_map>

#include "platform/files.h"
#include "platform/os_error.h"
#include "system/git.h"
#include "system/text.h"

namespace corvane {
namespace {

// Components split at "/" and "\" alike.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

constexpr std::string_view kTooLarge = "(file too large to preview)";

// git's diff, read no further than the preview limit: a bigger one is never
// held whole, and git is ended as soon as it passes the limit. A file past
// the limit that the size checks missed (a filter's output) is not diffed.
Result<std::string> bounded_diff(const std::string& top, const std::vector<std::string>& args) {
  auto diff = git_run_bounded(top, with_preview_limit(args), kPreviewLimit);
  if (!diff) return fail(diff.error());
  if (!*diff) return std::string(kTooLarge);
  return std::move(**diff);
}

// Lines of a text, a last one without its line break counted.
uint64_t line_count(std::string_view text) {
  uint64_t n = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The committed side past the preview limit or the line limit: HEAD's blob,
// else (no commit yet) the index's; no blob at all is an empty side.
bool committed_too_large(const std::string& top, const std::string& file) {
  for (const std::string& rev : {"HEAD:" + file, ":0:" + file}) {
    auto blob = git_run_bounded(top, {"cat-file", "blob", rev}, kPreviewLimit);
    if (!blob) continue;
    return !*blob || line_count(**blob) > kDiffLineLimit;
  }
  return false;
}

// The working tree's side past either limit; anything but a regular file
// (a link, a folder, nothing) is small.
bool working_too_large(const std::string& top, const std::string& file) {
  auto meta = platform::stat_beneath(top, file, false);
  if (!meta || !meta->regular) return false;
  if (meta->size > kPreviewLimit) return true;
  auto fd = platform::open_read_beneath(top, file);
  if (!fd) return false;
  auto bytes = platform::read_all(fd->get(), kPreviewLimit);
  if (!bytes) return bytes.error() == EFBIG;
  return line_count(*bytes) > kDiffLineLimit;
}

std::string diff_preview(std::string_view file, std::string_view content) {
  std::string text = utf8_lossy(content);
  std::string out = "+++ " + git_header_path("b/" + std::string(file)) + " (new file)\n";
  for (auto line : split_lines(text)) {
    out += '+';
    out += line;
    out += '\n';
  }
  return out;
}

Result<std::string> untracked_preview(const std::string& top, const std::string& file) {
  // A "\\" is part of a name here, not a separator.
  const std::string& rel = file;
  // Links are examined themselves, and every folder on the way must stay in the repository.
  auto meta = platform::stat_beneath(top, rel, false);
  if (!meta && meta.error() == EXDEV) return fail("invalid path");
  if (!meta) return fail(platform::file_error_text(meta.error()));
  if (!meta->regular) return std::string("(not a regular file)");
  if (meta->size > kPreviewLimit) return std::string(kTooLarge);
  auto fd = platform::open_read_beneath(top, rel);
  if (!fd && fd.error() == EXDEV) return fail("invalid path");
  if (!fd) return fail(platform::file_error_text(fd.error()));
  auto content = platform::read_all(fd->get());
  if (!content) return fail(platform::file_error_text(content.error()));
  if (content->find('\0') != std::string::npos) return std::string("(binary file)");
  return diff_preview(file, *content);
}

// The name a staged rename came from: git pairs the two names only when the
// diff is asked for both of them.
std::optional<std::string> rename_source(const std::string& top, const std::string& file) {
  auto status = git_run(top, {"status", "--porcelain=v1", "-z", "-uno"});
  if (!status) return std::nullopt;
  auto entries = split_nul(*status);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string_view e = entries[i];
    if (e.size() < 4 || (e[0] != 'R' && e[0] != 'C')) continue;
    if (e[0] == 'R' && e.substr(3) == file && i + 1 < entries.size()) return std::string(entries[i + 1]);
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> with_preview_limit(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "core.bigFileThreshold=" + std::to_string(kPreviewLimit)});
  return args;
}

bool has_path_prefix(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return true;
  return path.starts_with("\\\\") || path.starts_with("//");
}

std::optional<std::string> branch_from_status(std::string_view status, uint64_t* changed) {
  std::optional<std::string> branch;
  for (auto line : split_lines(status)) {
    if (line.empty()) continue;
    if (!line.starts_with("## ")) {
      ++*changed;
      continue;
    }
    std::string_view rest = line.substr(3);
    if (rest.size() >= 18 && (rest.starts_with("No commits yet on ") || rest.starts_with("Initial commit on ")))
      rest.remove_prefix(18);
    if (rest.starts_with("HEAD (")) {
      branch = "HEAD";
      continue;
    }
    if (auto dots = rest.find("..."); dots != std::string_view::npos) rest = rest.substr(0, dots);
    if (auto blank = rest.find(' '); blank != std::string_view::npos) rest = rest.substr(0, blank);
    if (!rest.empty()) branch = std::string(rest);
  }
  return branch;
}

Result<GitInfo> read_git_info(const std::string& path) {
  GitInfo info;
  auto top = git_run(path, {"rev-parse", "--show-toplevel"});
  if (!top) {
    if (auto problem = folder_problem(path)) return fail(*problem);
    return info;
  }
  info.is_repo = true;
  info.root = std::string(trim(*top));
  // Each file counts, in untracked folders too, as the Changes list shows them.
  if (auto status = git_run(path, {"status", "--porcelain=v1", "--branch", "-uall"}))
    info.branch = branch_from_status(*status, &info.changed);
  return info;
}

std::vector<GitChange> parse_changes(std::string_view status_z, std::string_view numstat_z) {
  struct Counts {
    std::optional<uint32_t> added, removed;
  };
  std::unordered_map<std::string_view, Counts> counts;
  auto pieces = split_nul(numstat_z);
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    size_t t1 = piece.find('\t');
    size_t t2 = t1 == std::string_view::npos ? t1 : piece.find('\t', t1 + 1);
    std::string_view a = piece.substr(0, t1);
    std::string_view r = t1 == std::string_view::npos ? std::string_view() : piece.substr(t1 + 1, t2 - t1 - 1);
    std::string_view p = t2 == std::string_view::npos ? std::string_view() : piece.substr(t2 + 1);
    if (p.empty()) {
      if (i + 2 >= pieces.size()) break;
      i += 2;
      p = pieces[i];
    }
    counts[p] = {parse_u32(a), parse_u32(r)};
  }
  std::vector<GitChange> out;
  auto entries = split_nul(status_z);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string_view e = entries[i];
    if (e.size() < 4) continue;
    GitChange c;
    c.status = std::string(trim(e.substr(0, 2)));
    c.path = std::string(e.substr(3));
    if (e[0] == 'R' || e[0] == 'C') ++i;
    if (auto it = counts.find(c.path); it != counts.end()) {
      c.added = it->second.added;
      c.removed = it->second.removed;
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<GitChange>> read_git_changes(const std::string& path) {
  // Neither run waits for the other: the line counts are read meanwhile.
  auto counting = std::async(std::launch::async, [&] {
    return git_run(path, with_preview_limit({"diff", "HEAD", "--numstat", "-z", "--no-ext-diff", "--no-textconv"}));
  });
  auto status = git_run(path, {"status", "--porcelain=v1", "-z", "-uall"});
  auto numstat = counting.get();
  if (!status) return fail(status.error());
  return parse_changes(*status, numstat ? std::string_view(*numstat) : std::string_view());
}

bool is_valid_diff_file(std::string_view file) {
  if (file.empty() || file[0] == '/' || file[0] == '\\' || has_path_prefix(file)) return false;
  for (auto c : components(file))
    if (c == "..") return false;
  return true;
}

namespace {

Result<std::string> git_diff_text(const std::string& path, const std::string& file, bool untracked) {
  auto top_out = git_run(path, {"rev-parse", "--show-toplevel"});
  if (!top_out) return fail(top_out.error());
  std::string top(trim(*top_out));
  if (untracked) return untracked_preview(top, file);
  // Told from both sides before any diff is made: git takes seconds to a
  // minute over a big file with many changed lines, only to be cut off.
  auto from = rename_source(top, file);
  if (committed_too_large(top, from.value_or(file)) || working_too_large(top, file)) return std::string(kTooLarge);
  // The name is a file name, never a pattern or pathspec magic.
  if (from)
    if (auto diff = bounded_diff(
            top, {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "-M", "HEAD", "--", *from, file}))
      return diff;
  auto diff = bounded_diff(top, {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "HEAD", "--", file});
  if (diff) return diff;
  return bounded_diff(top, {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "--", file});
}

}  // namespace

Result<std::string> read_git_diff(const std::string& path, const std::string& file, bool untracked) {
  if (!is_valid_diff_file(file)) return fail("invalid path");
  auto diff = git_diff_text(path, file, untracked);
  if (!diff && diff.error() != "invalid path")
    return fail("Couldn't show the changes of " + shown_input(file) + ": " + as_reason(diff.error()));
  return diff;
}

std::string worktree_slug(std::string_view branch) {
  std::string text = utf8_lossy(branch);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '.' || c == '-'))
      out += static_cast<char>(c);
    else out += '-';
    i += len;
  }
  return out;
}

namespace {

bool has_control_character(std::string_view name) {
  std::string text = utf8_lossy(name);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> add_git_worktree(const std::string& repo, const std::string& branch) {
  auto top_out = git_run(repo, {"rev-parse", "--show-toplevel"});
  if (!top_out) return fail(top_out.error());
  std::string top(trim(*top_out));
  const std::string named = "\u201C" + shown_input(branch) + "\u201D";
  const std::string refused = named + " isn't a valid branch name";
  if (branch.empty() || branch.size() > 200 || branch[0] == '-' || branch.find("@{") != std::string::npos ||
      has_control_character(branch))
    return fail(refused);
  if (!git_run(top, {"check-ref-format", "--branch", branch})) return fail(refused);

  // The folder sits beside the repository: <parent>/<name>.worktrees/<slug>.
  std::string trimmed = top;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty()) name = "repo";
  std::string base = slash == std::string::npos ? trimmed : trimmed.substr(0, slash);
  if (slash == 0) base = "/";
  if (base.empty()) base = trimmed;
  std::string folder = (base.ends_with('/') ? base : base + "/") + name + ".worktrees/" + worktree_slug(branch);

  auto exists = git_run(top, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
  auto added = exists ? git_run(top, {"worktree", "add", folder, branch})
                      : git_run(top, {"worktree", "add", "-b", branch, folder});
  if (!added) {
    // git makes the branch before it finds the folder unusable: a failed
    // worktree takes back whatever it made, the branch included.
    if (!exists && git_run(top, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}))
      (void)git_run(top, {"branch", "-D", "--", branch});
    (void)git_run(top, {"worktree", "prune"});
    return fail("Couldn't make a worktree for " + named + ": " + as_reason(added.error()));
  }
  return folder;
}

OJson to_json(const GitInfo& info) {
  OJson j;
  j["isRepo"] = info.is_repo;
  j["root"] = or_null(info.root);
  j["branch"] = or_null(info.branch);
  j["changed"] = info.changed;
  return j;
}

OJson to_json(const GitChange& c) {
  OJson j;
  j["path"] = c.path;
  j["status"] = c.status;
  j["added"] = or_null(c.added);
  j["removed"] = or_null(c.removed);
  return j;
}

}  // namespace corvane
