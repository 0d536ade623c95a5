#pragma once
// Shared set-up of the provider tests: commands registered, the endpoints
// pointed at loopback servers, the keyring private and empty.
#include <gtest/gtest.h>

#include <string>

#include "core/dispatcher.h"
#include "providers/endpoints.h"
#include "support/loopback_server.h"

namespace corvane::test {

// The answer of a command (ok flag and compact JSON text).
Answer run(std::string_view command, Json args = Json::object());

class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { set_provider_endpoints_for_tests("", ""); }
  // Points OpenRouter's API base at server (path "/api/v1") and starts it.
  void serve_openrouter(LoopbackServer& server);
  void serve_ollama(LoopbackServer& server);
};

// The same, with the private keyring started and both OpenRouter entries removed.
class KeyringTest : public ProvidersTest {
 protected:
  void SetUp() override;
};

// A well-formed key: the prefix and 20 bytes in all.
inline const std::string kGoodKey = "sk-or-v1-0123456789abcdef";

}  // namespace corvane::test
