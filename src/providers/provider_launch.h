#pragma once
// How a model provider (OpenRouter, a local Ollama server) hands a prepared
// agent launch to pty_spawn.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvane {

struct ProviderLaunch {
  // Set in the child's environment, in order; an empty value is still set.
  std::vector<std::pair<std::string, std::string>> env;
  // Appended to the agent's command line after one blank; empty: nothing.
  std::string args;
};

// A launch; nullopt when the agent cannot run on that provider; or the
// provider's own error text (key, model or server checks come first).
using ProviderOutcome = Result<std::optional<ProviderLaunch>>;
using ProviderLauncher = std::function<ProviderOutcome(const std::string& agent_id, const std::string& model)>;

// Replaces a provider's launcher ("openrouter" and "ollama" are built in);
// tests put stand-ins in. Blocking: called on the worker pool.
void set_provider_launcher(std::string_view provider, ProviderLauncher launcher);

// Runs the launcher installed for provider (exact name). A provider whose
// launcher is not installed launches nothing.
ProviderOutcome provider_launch(std::string_view provider, const std::string& agent_id, const std::string& model);

}  // namespace corvane
