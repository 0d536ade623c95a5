#include "providers/commands.h"

#include "core/dispatcher.h"
#include "providers/ollama.h"
#include "providers/openrouter.h"
#include "providers/provider_launch.h"

namespace corvane {

void register_provider_commands() {
  set_provider_launcher("openrouter", openrouter_launch);
  set_provider_launcher("ollama", ollama_launch);
  register_command("openrouter_status", [](Call&) -> Result<OJson> { return to_json(check_openrouter_key()); });
  register_command("openrouter_set_key", [](Call& c) -> Result<OJson> {
    auto key = check_key_format(c.text("key"));
    if (!key) return fail(key.error());
    auto status = set_openrouter_key(*key);
    std::fill(key->begin(), key->end(), '\0');
    if (!status) return fail(status.error());
    return to_json(*status);
  });
  register_command("openrouter_clear_key", [](Call&) -> Result<OJson> {
    clear_openrouter_key();
    return OJson(nullptr);
  });
  register_command("openrouter_models", [](Call&) -> Result<OJson> {
    auto models = fetch_openrouter_models();
    if (!models) return fail(models.error());
    OJson list = OJson::array();
    for (const auto& m : *models) list.push_back(to_json(m));
    return list;
  });
  register_command("ollama_status", [](Call&) -> Result<OJson> { return to_json(probe_ollama()); });
  register_command("ollama_start", [](Call&) -> Result<OJson> {
    if (auto started = start_ollama(); !started) return fail(started.error());
    return OJson(nullptr);
  });
}

}  // namespace corvane
