#pragma once
// What one executable is built as: the version it reports and the update
// server and key it trusts. Each executable links exactly one definition
// (identity.cpp compiled for it), so the update-test builds differ from the
// program only in this unit.
#include <string_view>

#include "context/app_context.h"

namespace corvane {

std::string_view program_version();

// The compiled-in updater settings. Only an update-test build lets
// CORVANE_TEST_UPDATE_ENDPOINT (an https://127.0.0.1 address), _PUBKEY and _CA
// replace them; the program itself holds no code that reads them.
UpdaterConfig updater_config();

}  // namespace corvane
