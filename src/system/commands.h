#pragma once

namespace corvane {

// The command bodies of git, files and editors (src/system, src/checkpoints, src/code).
void register_workspace_commands();

}  // namespace corvane
