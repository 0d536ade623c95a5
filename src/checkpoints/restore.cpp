/*
 * Restores a working tree to a checkpoint commit by running git. restore_checkpoint first takes a
 * safety snapshot that also records the tree's empty folders, found by empty_folders. It then gets
 * the differing paths from paths_to_restore, hands only those to git restore, and recreates the
 * folders named in the checkpoint's message with make_empty_folders. Last, it reports the new
 * files left in place and the ones the restore removed. A failing git run stops the restore,
 * except the final listing of untracked files, whose failure only shortens the report.
 */
#include "checkpoints/restore.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <unordered_set>

#include "checkpoints/checkpoints.h"
#include "checkpoints/snapshot.h"
#include "checkpoints/state.h"
#include "platform/files.h"
#include "system/git.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// Entries looked at while looking for empty folders inside untracked ones.
constexpr size_t kEmptyFolderWalkCap = 20000;

}  // namespace

// Results go through a std::set, so a folder reached twice is listed once and the list comes back
// sorted.
std::vector<std::string> empty_folders(const std::string& top) {
  std::set<std::string> out;
  size_t looked = 0;
  auto is_dir = [&](const std::string& rel) {
    auto meta = platform::stat_path(fs::path(top) / rel, false);
    return meta && meta->dir;
  };
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    auto entries = platform::list_dir(fs::path(top) / rel);
    if (!entries) return;
    if (entries->empty()) out.insert(rel);
    for (const auto& e : *entries) {
      // The count is shared by the whole walk: once 20000 entries have been seen, every later call
      // returns on its first entry, so the list may be partial for huge untracked trees.
      if (++looked > kEmptyFolderWalkCap) return;
      if (e.type == platform::EntryType::Dir && e.name != ".git") walk(rel + "/" + e.name);
    }
  };
  // With --directory, an untracked folder is reported once with a trailing "/" instead of its
  // files; untracked files have no slash and are skipped.
  if (auto others = git_run(top, {"ls-files", "-z", "--others", "--directory", "--exclude-standard"}))
    for (auto piece : split_nul(*others)) {
      if (!piece.ends_with('/')) continue;
      std::string rel(piece.substr(0, piece.size() - 1));
      // A nested repository is not an empty folder.
      if (!platform::stat_path(fs::path(top) / rel / ".git", false) && is_dir(rel)) walk(rel);
    }
  // A deleted tracked file can leave its folder empty. Only that parent is checked, not its
  // ancestors, and a top-level file has none: deleting "a/b/c.txt" lists "a/b" if it is now empty.
  if (auto deleted = git_run(top, {"ls-files", "-z", "--deleted"}))
    for (auto piece : split_nul(*deleted)) {
      size_t slash = piece.rfind('/');
      if (slash == std::string_view::npos) continue;
      std::string rel(piece.substr(0, slash));
      if (!is_dir(rel)) continue;
      auto entries = platform::list_dir(fs::path(top) / rel);
      if (entries && entries->empty()) out.insert(rel);
    }
  return {out.begin(), out.end()};
}

void make_empty_folders(const std::string& top, const std::string& sha) {
  auto commit = git_run(top, {"cat-file", "commit", sha});
  if (!commit) return;
  // The last such line: the one written after the label.
  size_t at = commit->rfind("\n" + std::string(kEmptyFoldersLine));
  if (at == std::string::npos) return;
  // Skips the newline and the label, so start is the first character of the JSON list; end is the
  // next newline, or the message's end.
  size_t start = at + 1 + kEmptyFoldersLine.size();
  size_t end = commit->find('\n', start);
  // Parsing without exceptions gives a discarded value for bad text, which is not an array, so a
  // malformed line makes nothing.
  Json names = Json::parse(commit->substr(start, end == std::string::npos ? std::string::npos : end - start), nullptr,
                           false);
  if (!names.is_array()) return;
  for (const auto& name : names) {
    if (!name.is_string()) continue;
    const std::string& rel = name.get_ref<const std::string&>();
    fs::path inner(rel);
    // Only relative names made of ordinary parts are accepted, so a name cannot reach outside top
    // or into a .git folder: "../x", "/x" and "a/.git/b" are all skipped.
    bool plain = !rel.empty() && !inner.is_absolute() &&
                 std::none_of(inner.begin(), inner.end(), [](const fs::path& part) {
                   return part.empty() || part == "." || part == ".." || part == ".git";
                 });
    if (!plain) continue;
    fs::path folder(top);
    // Built one part at a time: an existing folder is passed through, and anything else standing
    // there, or a failed creation, stops this name. For "a/b" with "a" a file, nothing is made.
    for (const auto& part : inner) {
      folder /= part;
      auto meta = platform::stat_path(folder, false);
      if (meta && meta->dir) continue;
      std::error_code ec;
      if (meta || !fs::create_directory(folder, ec)) break;
    }
  }
}

Result<std::string> paths_to_restore(const std::string& top, const std::string& tree, const std::string& target) {
  auto diff = git_run(top, {"diff-tree", "-r", "-z", "--no-renames", "--name-status", tree, target});
  if (!diff) return fail(diff.error());
  auto pieces = split_nul(*diff);
  std::string out;
  std::vector<std::string_view> gone;
  // The -z name-status output alternates a status and a path; an odd trailing piece is ignored.
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (pieces[i] == "D") gone.push_back(pieces[i + 1]);
    else out.append(pieces[i + 1]).push_back('\0');
  }
  // A "D" path is in the working tree's tree but not the target. It is named to git restore only
  // when the index tracks it, so untracked new files are not removed here.
  if (!gone.empty()) {
    auto tracked = git_run(top, {"ls-files", "-z", "--cached"});
    if (!tracked) return fail(tracked.error());
    std::unordered_set<std::string_view> index;
    for (auto p : split_nul(*tracked)) index.insert(p);
    for (auto p : gone)
      if (index.contains(p)) out.append(p).push_back('\0');
  }
  return out;
}

Result<RestoreResult> restore_checkpoint(CheckpointState& state, const std::string& path, const std::string& sha) {
  if (!validate_checkpoint_sha(sha)) return fail("invalid checkpoint");
  auto top_out = git_run(path, {"rev-parse", "--show-toplevel"});
  if (!top_out) return fail(top_out.error());
  std::string top(trim(*top_out));
  // Whatever the restore overwrites or removes stays recoverable from this
  // checkpoint, empty folders included.
  auto safety = snapshot(state.cache, top, {"Before restore", false, sha, empty_folders(top)});
  if (!safety) return fail(safety.error());
  // Only what differs is written: a file that already holds the
  // checkpoint's bytes and mode is left alone, untouched for watchers.
  auto paths = paths_to_restore(top, safety->tree, sha);
  if (!paths) return fail(paths.error());
  if (!paths->empty()) {
    // --literal-pathspecs keeps names with glob characters from matching other files, and the
    // NUL-separated list is read from standard input rather than from arguments.
    auto r = GitPending(top, {"--literal-pathspecs", "restore", "--source=" + sha, "--worktree",
                              "--pathspec-from-file=-", "--pathspec-file-nul"})
                 .finish(std::move(*paths));
    if (!r) return fail(r.error());
  }
  // Its failures are not reported; a folder blocked by a file or a link is simply not made.
  make_empty_folders(top, sha);
  auto files = git_run(top, {"ls-tree", "-r", "-z", "--name-only", sha});
  if (!files) return fail(files.error());
  std::unordered_set<std::string_view> in_checkpoint;
  for (auto name : split_nul(*files)) in_checkpoint.insert(name);
  // Untracked, non-ignored files that the checkpoint does not hold are left in place and listed as
  // kept.
  RestoreResult result{safety->made, {}, {}};
  // If this listing fails, the restore still succeeds, with an empty kept list.
  auto others = git_run(top, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (others)
    for (auto name : split_nul(*others))
      // A name ending in "/" is a nested repository, not a file.
      if (!name.ends_with('/') && !in_checkpoint.contains(name)) result.kept_new_files.emplace_back(name);
  // Counted as removed only when git did remove it.
  for (auto& name : safety->removed) {
    // A path now missing, or a folder, was removed by git; one still standing as a file or link
    // was not, and is left out.
    auto meta = platform::stat_path(fs::path(top) / name, false);
    if (!meta || meta->dir) result.removed_new_files.push_back(std::move(name));
  }
  // Sorted for a stable report; kept_new_files stays in git's order.
  std::sort(result.removed_new_files.begin(), result.removed_new_files.end());
  return result;
}

}  // namespace corvane
