#pragma once
#include "context/assets.h"

namespace corvane {

// Starts the program: the window, the page from the table, the event loop.
// Answers the process's exit code.
int run(int argc, char** argv, const EmbeddedAssetTable& table);

}  // namespace corvane
