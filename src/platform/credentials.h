#pragma once
// Secrets in the system keyring (the Secret Service), one entry per target
// name. Nothing is ever kept in a file of ours: without a keyring, reads find
// nothing and writes fail.
#include <optional>
#include <string>

#include "core/result.h"

namespace corvane::platform {

// The entry's bytes; none when it is missing or the keyring can't be reached.
std::optional<std::string> read_credential(const std::string& target);
// Stores (or replaces) the entry. Error: the keyring's own message.
Result<void> write_credential(const std::string& target, const std::string& user, const std::string& secret);
// Removes the entry; false when there was none or the keyring failed.
bool delete_credential(const std::string& target);
// Whether the keyring service answers on the session bus.
bool keyring_reachable();

}  // namespace corvane::platform
