#pragma once
// The user's login shell.
#include <filesystem>
#include <optional>

namespace corvane::platform {

// $SHELL when it is an absolute path, else the shell of the password
// database; none when neither is known.
std::optional<std::filesystem::path> login_shell();

}  // namespace corvane::platform
