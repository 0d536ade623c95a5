#pragma once

namespace corvane {

// The command bodies of OpenRouter and Ollama.
void register_provider_commands();

}  // namespace corvane
