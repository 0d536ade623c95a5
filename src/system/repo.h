#pragma once
// Repository information, changes, diffs and worktrees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct GitInfo {
  bool is_repo = false;
  std::optional<std::string> root;
  std::optional<std::string> branch;
  uint64_t changed = 0;
};

struct GitChange {
  std::string path;
  std::string status;
  std::optional<uint32_t> added;
  std::optional<uint32_t> removed;
};

// isRepo false for a folder in no repository (or without git); a folder
// that is missing or no folder is an error.
Result<GitInfo> read_git_info(const std::string& path);
Result<std::vector<GitChange>> read_git_changes(const std::string& path);
Result<std::string> read_git_diff(const std::string& path, const std::string& file, bool untracked);
Result<std::string> add_git_worktree(const std::string& repo, const std::string& branch);

// The pure pieces, for tests.
std::optional<std::string> branch_from_status(std::string_view status, uint64_t* changed);
std::vector<GitChange> parse_changes(std::string_view status_z, std::string_view numstat_z);
bool is_valid_diff_file(std::string_view file);
std::string worktree_slug(std::string_view branch);
// The git repository's relative path check, shared with the space checks:
// a drive, share or device prefix at the start.
bool has_path_prefix(std::string_view path);

OJson to_json(const GitInfo& info);
OJson to_json(const GitChange& change);

// The preview limit: an untracked file or a diff of this size is still shown.
inline constexpr uint64_t kPreviewLimit = 2u << 20;
// A tracked file's diff is made only when neither side is past the preview
// limit or has more lines than this: git's time grows faster than the lines.
inline constexpr uint64_t kDiffLineLimit = 100000;

// git's arguments with files past the preview limit taken as binary: a diff,
// line count or comparison never reads them line by line.
std::vector<std::string> with_preview_limit(std::vector<std::string> args);

}  // namespace corvane
