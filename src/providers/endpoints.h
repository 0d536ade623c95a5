#pragma once
// Where the providers are reached. Fixed in the program; tests point them at
// servers of their own on the loopback address.
#include <string>

namespace corvane {

// OpenRouter's API base, ending in "/api/v1".
std::string openrouter_api_base();
// The local Ollama server: scheme, address and port, no path.
std::string ollama_base();

// For tests only: empty texts restore the fixed addresses.
void set_provider_endpoints_for_tests(const std::string& openrouter_api, const std::string& ollama);

}  // namespace corvane
