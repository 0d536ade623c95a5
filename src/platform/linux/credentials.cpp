/*
 * Stores, reads and deletes secrets in the desktop keyring through libsecret's blocking password
 * calls, under one fixed schema. Items carry "target" and "user" attributes, but lookup, deletion
 * and the reachability probe match on "target" alone. Values go through the binary variants, so
 * any bytes round-trip unchanged.
 */
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

#include "platform/linux/glib_owned.h"

namespace corvane::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.corvane.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

using ValuePtr = glib::Owned<SecretValue, secret_value_unref>;
using Password = glib::Owned<gchar, secret_password_free>;

}  // namespace

std::optional<std::string> read_credential(const std::string& target) {
  glib::Error e;
  // A lookup error and a missing entry both yield nullopt, so callers cannot tell an unreachable
  // keyring from an absent secret.
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, e.out(), "target", target.c_str(), nullptr));
  if (!value || e) return std::nullopt;
  gsize size = 0;
  const gchar* bytes = secret_value_get(value.get(), &size);
  if (!bytes) return std::nullopt;
  return std::string(bytes, size);
}

Result<void> write_credential(const std::string& target, const std::string& user, const std::string& secret) {
  // libsecret copies the bytes into its own secure memory; ours are wiped
  // whatever the outcome.
  std::string buffer = secret;
  ValuePtr value(secret_value_new(buffer.data(), static_cast<gssize>(buffer.size()), "text/plain"));
  std::fill(buffer.begin(), buffer.end(), '\0');
  glib::Error e;
  // The target string is also the item's label. libsecret updates an item whose attributes (target
  // and user) already match rather than adding a second one.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value.get(),
                                                  nullptr, e.out(), "target", target.c_str(), "user", user.c_str(),
                                                  nullptr);
  if (ok && !e) return {};
  return fail(e && e.get()->message ? e.message() : "the keyring refused the entry");
}

bool delete_credential(const std::string& target) {
  glib::Error e;
  // Returns false when nothing matched as well as on an error.
  gboolean removed = secret_password_clear_sync(schema(), nullptr, e.out(), "target", target.c_str(), nullptr);
  return removed && !e;
}

bool keyring_reachable() {
  // A lookup of an entry nobody stores: the service answers "none", a
  // missing service an error.
  glib::Error e;
  Password found(secret_password_lookup_sync(schema(), nullptr, e.out(), "target", "corvane.keyring-probe", nullptr));
  return !e;
}

}  // namespace corvane::platform
