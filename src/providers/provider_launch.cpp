#include "providers/provider_launch.h"

#include "providers/ollama.h"
#include "providers/openrouter.h"

namespace corvane {

Result<ProviderLaunch> provider_launch(const std::string& provider, const std::optional<std::string>& model,
                                       const std::string& agent_id) {
  const std::string model_text = model.value_or("");
  Result<std::optional<ProviderLaunch>> launch;
  const char* unsupported;
  if (provider == "openrouter") {
    launch = openrouter_launch(agent_id, model_text);
    unsupported = "This agent can't run on OpenRouter. Claude Code, Codex and OpenCode can.";
  } else if (provider == "ollama") {
    launch = ollama_launch(agent_id, model_text);
    unsupported = "This agent can't run on local models. Claude Code, Codex and OpenCode can.";
  } else {
    return ProviderLaunch{};
  }
  if (!launch) return fail(launch.error());
  if (!*launch) return fail(unsupported);
  return std::move(**launch);
}

}  // namespace corvane
