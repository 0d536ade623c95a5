#pragma once

namespace corvane {

// The command bodies of the file-manager menu.
void register_explorer_commands();

}  // namespace corvane
