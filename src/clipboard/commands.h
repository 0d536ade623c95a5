#pragma once

namespace corvane {

// The command bodies of the clipboard, the secret scanner, usage and agent usage.
void register_clipboard_commands();

}  // namespace corvane
