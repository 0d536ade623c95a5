#pragma once
#include <filesystem>
#include <string_view>

namespace corvane::platform {

// On a fatal signal (segmentation fault, abort, bus error...) appends
// "[unix <seconds>] <label>: fatal signal <n> (<name>)" to log_file, then the
// process ends by that signal. The handler only makes async-signal-safe
// calls: the path and label are copied now, the file is opened then.
void on_fatal_signal(const std::filesystem::path& log_file, std::string_view label);

}  // namespace corvane::platform
