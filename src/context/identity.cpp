#include "context/identity.h"

#include <cstdlib>
#include <string>

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION names the version this executable reports"
#endif

namespace corvane {

std::string_view program_version() { return CORVANE_VERSION; }

UpdaterConfig updater_config() {
  UpdaterConfig config;
#ifdef CORVANE_UPDATER_TEST_SETTINGS
  auto value = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // A stand-in server on the loopback address, its certificate and a test key.
  if (auto endpoint = value("CORVANE_TEST_UPDATE_ENDPOINT"); endpoint.starts_with("https://127.0.0.1:"))
    config.endpoint = endpoint;
  if (auto key = value("CORVANE_TEST_UPDATE_PUBKEY"); !key.empty()) config.pubkey = key;
  config.ca_file = value("CORVANE_TEST_UPDATE_CA");
#endif
  return config;
}

}  // namespace corvane
