#pragma once
#include "core/dispatcher.h"

namespace corvane {

// The commands of OpenRouter and Ollama.
Commands provider_commands();

}  // namespace corvane
