/*
 * Registers the commands and points both provider endpoints at a closed loopback address for each
 * test. serve_openrouter and serve_ollama start a server and move just one provider's base onto
 * it, keeping the other.
 */
#include "providers/fixtures.h"

#include "app/commands.h"
#include "platform/credentials.h"
#include "providers/openrouter.h"
#include "support/secret_service.h"

namespace corvane::test {

// A command that call_command doesn't know gives a failed answer whose text is a JSON string.
Answer run(std::string_view command, Json args) {
  auto answer = call_command(command, std::move(args));
  if (!answer) return {false, "\"not registered\""};
  return *answer;
}

void ProvidersTest::SetUp() {
  ASSERT_TRUE(install_commands());
  // Nothing may reach the real services from a test.
  set_provider_endpoints_for_tests(closed_loopback_base() + "/api/v1", closed_loopback_base());
}

void ProvidersTest::serve_openrouter(LoopbackServer& server) {
  server.start();
  // Only OpenRouter's base moves; Ollama's stays where it was pointed before.
  set_provider_endpoints_for_tests(server.base() + "/api/v1", ollama_base());
}

void ProvidersTest::serve_ollama(LoopbackServer& server) {
  server.start();
  set_provider_endpoints_for_tests(openrouter_api_base(), server.base());
}

void KeyringTest::SetUp() {
  ProvidersTest::SetUp();
  use_private_secret_service();
  platform::delete_credential(kOpenRouterTarget);
  platform::delete_credential(kFormerOpenRouterTarget);
}

}  // namespace corvane::test
