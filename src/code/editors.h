#pragma once
// Opening files in the user's code editor and folders in the file manager.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::code {

// The arguments after the program: "-g" (except for Zed) and the location.
std::vector<std::string> editor_arguments(const std::string& program, const std::string& file,
                                          std::optional<uint32_t> line, std::optional<uint32_t> col);

Result<void> launch_editor(const std::optional<std::string>& editor, const std::string& file,
                           std::optional<uint32_t> line, std::optional<uint32_t> col);
Result<void> open_in_explorer(const std::string& path);

}  // namespace corvane::code
