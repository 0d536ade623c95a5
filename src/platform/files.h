#pragma once
// File access that stays beneath a folder even through symbolic links, and
// plain folder listing. Errors are errno values; EXDEV means the path would
// leave the folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace corvane::platform {

struct FileMeta {
  bool dir = false;
  bool regular = false;
  bool link = false;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;  // 0 when before 1970
};

template <class T>
using Errno = std::expected<T, int>;

// rel uses "/" separators; the empty text names root itself. Every link met
// on the way is resolved and must stay beneath root.
Errno<unique_fd> open_read_beneath(const std::filesystem::path& root, std::string_view rel);
// Created when missing (the parent must exist), else truncated.
Errno<unique_fd> open_write_beneath(const std::filesystem::path& root, std::string_view rel);
// follow_last false: a link at the end is examined itself.
Errno<FileMeta> stat_beneath(const std::filesystem::path& root, std::string_view rel, bool follow_last);

Errno<FileMeta> stat_fd(int fd);
Errno<FileMeta> stat_path(const std::filesystem::path& path, bool follow);
// Reads to the end.
Errno<std::string> read_all(int fd);
Errno<void> write_all(int fd, std::string_view bytes);

enum class EntryType { File, Dir, Link, Other };
struct DirEntry {
  std::string name;
  EntryType type;
};
// One folder's entries in the order the file system lists them, "." and ".."
// left out; a link is reported as a link. Stops quietly at a read error.
Errno<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

}  // namespace corvane::platform
