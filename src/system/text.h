#pragma once
// Small text helpers shared by the workspace tools: git output, previews,
// file contents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace corvane {

// Lines ending at "\n" with a "\r" right before it dropped; text after the
// last "\n" is a line only when not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// Pieces between NUL bytes (git's "-z" output), empty ones skipped.
std::vector<std::string_view> split_nul(std::string_view text);

// Unicode white space removed at both ends (ASCII, NEL, NBSP and the
// other White_Space code points).
std::string_view trim(std::string_view text);

// A plain unsigned decimal number that fits the type; nothing otherwise.
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<uint64_t> parse_u64(std::string_view text);

// The text with every leading occurrence of prefix removed.
std::string_view strip_all_prefixes(std::string_view text, std::string_view prefix);

// A path for a diff header as git writes one: as it is, unless it holds a
// control character (a newline would split the header), a double quote or a
// backslash; then between double quotes with C escapes.
std::string git_header_path(std::string_view path);

}  // namespace corvane
