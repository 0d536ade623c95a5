#pragma once
// Pieces of the pane commands shared with their tests.
#include <string>
#include <string_view>

#include "core/dispatcher.h"

namespace corvane {

// One byte per character of text: the low 8 bits of its code point.
std::string bytes_of_code_points(std::string_view text);

// pty_spawn.
Command pty_spawn_command();
// The pane commands and pty_spawn.
Commands pty_commands();

}  // namespace corvane
