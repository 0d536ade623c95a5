/*
 * Keeps a name-to-launcher registry seeded with the OpenRouter and Ollama launchers, which
 * set_provider_launcher can replace or extend. provider_launch copies the launcher out under the
 * lock and runs it after unlocking, so a slow launcher does not block other lookups or
 * replacements.
 */
#include "providers/provider_launch.h"

#include <map>
#include <mutex>

#include "providers/ollama.h"
#include "providers/openrouter.h"

namespace corvane {
namespace {

std::mutex launchers_lock;
std::map<std::string, ProviderLauncher, std::less<>>& launchers() {
  // Allocated and never freed, so the map outlives static destruction.
  static auto* m = new std::map<std::string, ProviderLauncher, std::less<>>{
      {"openrouter", openrouter_launch},
      {"ollama", ollama_launch},
  };
  return *m;
}

}  // namespace

void set_provider_launcher(std::string_view provider, ProviderLauncher launcher) {
  std::lock_guard g(launchers_lock);
  launchers()[std::string(provider)] = std::move(launcher);
}

ProviderOutcome provider_launch(std::string_view provider, const std::string& agent_id, const std::string& model) {
  ProviderLauncher launcher;
  {
    std::lock_guard g(launchers_lock);
    auto it = launchers().find(provider);
    if (it == launchers().end()) return std::optional<ProviderLaunch>{};
    launcher = it->second;
  }
  return launcher(agent_id, model);
}

}  // namespace corvane
