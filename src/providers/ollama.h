#pragma once
// The local Ollama server: where the program is, whether the server answers
// and with which models, starting it, and agent launches on its models.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "providers/provider_launch.h"

namespace corvane {

struct OllamaModel {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> family;
  std::optional<std::string> params;
  std::optional<std::string> quant;
  std::optional<std::string> modified;
};

struct OllamaStatus {
  bool installed = false;
  std::optional<std::string> path;
  bool running = false;
  std::optional<std::string> version;
  std::vector<OllamaModel> models;
};
OJson to_json(const OllamaStatus& s);

// On the fresh PATH, else the per-user install folder.
std::optional<std::filesystem::path> locate_ollama();
// GET of base + path as JSON; none on any failure.
std::optional<Json> ollama_get(const std::string& path);
OllamaStatus probe_ollama();
// The usable elements of "/api/tags"'s "models" array, in its order.
std::vector<OllamaModel> read_ollama_models(const Json& models);
// Starts "ollama serve" detached; returns at once.
Result<void> start_ollama();

// The configuration text with which OpenCode uses the local server.
std::string opencode_ollama_config(const std::string& model);
// None: the agent can't run on local models.
ProviderOutcome ollama_launch(const std::string& agent_id, const std::string& model);

}  // namespace corvane
