#pragma once
// Project file access for the code view: listing, reading and saving files
// of a space, never outside it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::code {

struct CodeEntry {
  std::string name;
  std::string path;
  bool dir = false;
};

struct CodeFile {
  std::optional<std::string> text;
  uint64_t size = 0;
  uint64_t mtime = 0;
  bool binary = false;
  // The bytes are not valid UTF-8: text holds U+FFFD in their place, so
  // saving it would not give the file back.
  bool lossy = false;
};

inline constexpr uint64_t kReadLimit = 5u << 20;
inline constexpr size_t kBinarySniff = 8000;
inline constexpr size_t kFileListCap = 60000;
// A file being written is read again after a pause, this many times at most.
inline constexpr int kReadAttempts = 25;
inline constexpr std::chrono::milliseconds kReadRetryPause{4};
inline constexpr std::string_view kOutsideSpace = "That path is outside this space.";

// rel made of plain components ("/" separators, "." and empty ones
// dropped), or the refusal text.
Result<std::string> resolve_in_space(std::string_view rel);
bool compare_dir_entries(const CodeEntry& a, const CodeEntry& b);

Result<std::vector<CodeEntry>> code_list_dir(const std::string& root, const std::string& rel);
Result<std::vector<std::string>> code_list_files(const std::string& root, size_t cap = kFileListCap);
Result<CodeFile> code_read(const std::string& root, const std::string& rel);
// make_folders: the folders of rel that are missing are made first.
Result<uint64_t> code_write(const std::string& root, const std::string& rel, const std::string& text,
                            std::optional<uint64_t> expected, bool make_folders = false);

OJson to_json(const CodeEntry& e);
OJson to_json(const CodeFile& f);

}  // namespace corvane::code
