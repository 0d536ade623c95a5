#pragma once
// The user's file manager: opening a folder, revealing a file. Programs are
// started detached with argument lists; a file is never handed to a generic
// opener that could run it.
#include <filesystem>

#include "core/result.h"

namespace corvane::platform {

// Opens the folder with xdg-open. Errors: "Couldn't open the folder <folder>:
// <why>", also where xdg-open ends at once without opening it.
Result<void> open_folder_in_file_manager(const std::filesystem::path& folder);

// Shows the file selected in its folder (org.freedesktop.FileManager1
// ShowItems on the session bus); without that service, opens the folder
// that holds the file. Errors: "the file manager couldn't show <name>: <why>".
Result<void> reveal_in_file_manager(const std::filesystem::path& file);

// The os part of a start failure ("failed to start <program>: <text>").
std::string start_failure_text(const std::string& error);

}  // namespace corvane::platform
