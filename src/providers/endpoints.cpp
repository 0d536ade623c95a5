/*
 * Holds the provider base addresses. Each getter returns the fixed address unless the test setter
 * stored a non-empty override, and one mutex guards the overrides so no read sees a half-written
 * string.
 */
#include "providers/endpoints.h"

#include <mutex>

namespace corvane {
namespace {

constexpr const char* kOpenRouterApi = "https://openrouter.ai/api/v1";
constexpr const char* kOllama = "http://127.0.0.1:11434";

std::mutex lock;
std::string openrouter_override, ollama_override;

}  // namespace

std::string openrouter_api_base() {
  std::lock_guard g(lock);
  return openrouter_override.empty() ? kOpenRouterApi : openrouter_override;
}

std::string ollama_base() {
  std::lock_guard g(lock);
  return ollama_override.empty() ? kOllama : ollama_override;
}

void set_provider_endpoints_for_tests(const std::string& openrouter_api, const std::string& ollama) {
  std::lock_guard g(lock);
  openrouter_override = openrouter_api;
  ollama_override = ollama;
}

}  // namespace corvane
