#pragma once
// The user's folders, in their XDG form.
#include <filesystem>
#include <optional>

namespace corvane::platform {

// Per-user settings (the roaming application-data folder): $XDG_CONFIG_HOME
// or ~/.config. None when neither the variable nor a home folder is known.
std::optional<std::filesystem::path> config_home();
// Per-user data (the local application-data folder): $XDG_DATA_HOME or ~/.local/share.
std::optional<std::filesystem::path> data_home();
// Per-user cache: $XDG_CACHE_HOME or ~/.cache.
std::optional<std::filesystem::path> cache_home();
// The user's home folder: $HOME, else the password database.
std::optional<std::filesystem::path> home_folder();
// The system temporary folder ($TMPDIR or /tmp).
std::filesystem::path temp_folder();
// A private temporary folder of this user (mode 0700, owned by us):
// $XDG_RUNTIME_DIR/corvane, else <temp>/corvane-<uid>. Created when missing;
// none when it cannot be created safely.
std::optional<std::filesystem::path> private_temp_folder();
// private_temp_folder, else a new uniquely named 0700 folder under <temp>
// (someone else holds the usual name). Never a folder others can use.
std::filesystem::path private_folder_of_this_run();

}  // namespace corvane::platform
