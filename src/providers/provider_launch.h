#pragma once
// What a model provider hands to the spawn path for an agent pane: variables
// for the child's environment and arguments for the agent's command line.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace corvane {

struct ProviderLaunch {
  // Set in this order; an empty value sets the variable, empty.
  std::vector<std::pair<std::string, std::string>> env;
  // Appended to the agent's command line, each one a single argument.
  std::vector<std::string> args;
};

// The launch of agent_id on the provider named by `provider` ("openrouter" or
// "ollama", compared exactly); any other name means no provider and an empty
// launch. Errors: the provider's key, model and server messages, then, for an
// agent other than claude, codex and opencode, that it can't run there.
// Blocking (keyring, HTTP): run it on the blocking worker pool.
Result<ProviderLaunch> provider_launch(const std::string& provider, const std::optional<std::string>& model,
                                       const std::string& agent_id);

}  // namespace corvane
