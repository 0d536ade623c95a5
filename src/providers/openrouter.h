#pragma once
// OpenRouter: the user's key in the system keyring, its check against
// OpenRouter, agent launches on OpenRouter models and the public model list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "providers/http.h"
#include "providers/provider_launch.h"

namespace corvane {

struct OpenRouterStatus {
  bool configured = false;
  bool valid = false;
  std::optional<std::string> hint;
  std::optional<std::string> label;
  std::optional<double> usage;
  std::optional<double> limit;
  std::optional<bool> is_free_tier;
  std::optional<std::string> error;
};
OJson to_json(const OpenRouterStatus& s);

// Keyring entries: "Corvane/<name>", and the one written under the former name.
inline constexpr const char* kOpenRouterTarget = "Corvane/openrouter";
inline constexpr const char* kFormerOpenRouterTarget = "Pelsor/openrouter";

// The entry's text; none when missing or not UTF-8.
std::optional<std::string> read_credential(const std::string& target);
// Stores the secret under "Corvane/<name>". Error: the text for the page.
Result<void> write_credential(const std::string& name, const std::string& secret);

// Read afresh at each use; a key found only under the former name is moved.
std::optional<std::string> read_openrouter_key();
// The trimmed key, or the key-format message.
Result<std::string> check_key_format(const std::string& key);
OpenRouterStatus check_openrouter_key();
Result<OpenRouterStatus> set_openrouter_key(const std::string& key);
void clear_openrouter_key();

// A request with OpenRouter's settings: 15 s overall, the given body limit.
HttpRequest openrouter_agent(std::string url, size_t max_body);

// None: the agent can't run on OpenRouter.
ProviderOutcome openrouter_launch(const std::string& agent_id, const std::string& model);

struct OpenRouterModel {
  std::string id;
  std::string name;
  std::optional<uint64_t> context;
  std::optional<double> prompt_price;      // per million tokens
  std::optional<double> completion_price;  // per million tokens
};
OJson to_json(const OpenRouterModel& m);

// The usable elements of the answer's "data" array, in its order.
std::vector<OpenRouterModel> read_openrouter_models(const Json& data);
// Fetched anew, sorted by id.
Result<std::vector<OpenRouterModel>> fetch_openrouter_models();

}  // namespace corvane
