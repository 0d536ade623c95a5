/*
 * Builds the provider command table. Each entry pairs a command name with Mode::Async and
 * Lane::Shared and a handler. The handler calls into the OpenRouter or Ollama code and turns the
 * result into JSON, or into a failure carrying that code's error text.
 */
#include "providers/commands.h"

#include "core/dispatcher.h"
#include "providers/ollama.h"
#include "providers/openrouter.h"
#include "providers/provider_launch.h"

namespace corvane {

Commands provider_commands() {
  return {
      {"openrouter_status", Mode::Async, Lane::Shared,
       [](Call&) -> Result<OJson> { return to_json(check_openrouter_key()); }},
      {"openrouter_set_key", Mode::Async, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto key = check_key_format(c.text("key"));
         if (!key) return fail(key.error());
         auto status = set_openrouter_key(*key);
         // The checked key is zero-filled after set_openrouter_key has used it and before either
         // outcome is returned, so this copy of the secret does not outlive the handler.
         std::fill(key->begin(), key->end(), '\0');
         if (!status) return fail(status.error());
         return to_json(*status);
       }},
      {"openrouter_clear_key", Mode::Async, Lane::Shared,
       [](Call&) -> Result<OJson> {
         clear_openrouter_key();
         // Success carries no data, so the handler answers JSON null.
         return OJson(nullptr);
       }},
      {"openrouter_models", Mode::Async, Lane::Shared,
       [](Call&) -> Result<OJson> {
         auto models = fetch_openrouter_models();
         if (!models) return fail(models.error());
         OJson list = OJson::array();
         for (const auto& m : *models) list.push_back(to_json(m));
         return list;
       }},
      {"ollama_status", Mode::Async, Lane::Shared, [](Call&) -> Result<OJson> { return to_json(probe_ollama()); }},
      {"ollama_start", Mode::Async, Lane::Shared,
       [](Call&) -> Result<OJson> {
         if (auto started = start_ollama(); !started) return fail(started.error());
         return OJson(nullptr);
       }},
  };
}

}  // namespace corvane
